// The plain-text reply of order commands, fed as the transport feeds it:
// the tag block, split lines, the order number header text, and the
// completions' callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm_query.h"

namespace {

// What the last callback delivered. calls shows whether one ran at all and how often, and the
// initial status of -99 cannot be mistaken for the success value 0.
struct Result {
    int calls = 0;
    int status = -99;
    std::string portfolio, exchange, security, to;
    bool has_reply = false;
    std::string reply;
    int64_t orderno = 0;
    int cookie = 0;
};

std::string text(const char *s) { return s ? s : "<null>"; }

void on_order(void *user, zx_dm_connection *, int status, const char *portfolio,
              const char *exchange, const char *security, int64_t orderno, const char *reply,
              int cookie)
{
    Result *r = (Result *)user;
    r->calls++;
    r->status = status;
    r->portfolio = text(portfolio);
    r->exchange = text(exchange);
    r->security = text(security);
    r->orderno = orderno;
    r->has_reply = reply != nullptr;
    r->reply = text(reply);
    r->cookie = cookie;
}

// The short callback has no order number or cookie, so it is recorded through on_order with 0 for
// both. The connection is passed as null because on_order ignores it.
void on_command(void *user, zx_dm_connection *, int status, const char *portfolio,
                const char *exchange, const char *security, const char *reply)
{
    on_order(user, nullptr, status, portfolio, exchange, security, 0, reply, 0);
}

void on_post(void *user, zx_dm_connection *, int status, const char *to, const char *reply)
{
    Result *r = (Result *)user;
    r->calls++;
    r->status = status;
    r->to = text(to);
    r->has_reply = reply != nullptr;
    r->reply = text(reply);
}

// A command record as dm_command_open fills it, with texts of its own.
struct Command {
    // Zeroed, so reply starts as NULL and stays so until a line of the block is taken.
    dm_command c{};
    // Passed to every dm_command_take_lines call of one command, since a block may begin in one
    // piece and end in a later one.
    uint32_t flags = 0;
    Result result;

    // callback must have the signature that completion calls, as it is stored without its type.
    // tag is kept as a pointer and not copied, so it must outlive the command; the tests pass
    // literals.
    Command(const char *tag, dm_command_completion completion, void *callback)
    {
        list_init(&c.link);
        c.tag = tag;
        c.completion = completion;
        c.portfolio = strdup("PF1");
        c.exchange = strdup("MICEX");
        c.security = strdup("GAZP");
        c.number = 17;
        c.callback = callback;
        // Points into this same object, so a Command has to stay where it was constructed.
        c.user = &result;
        c.cookie = 7;
    }
    // The completion leaves the texts and the reply to the record, so they are released here. tag
    // is not, because it was never copied.
    ~Command()
    {
        free(c.reply);
        free(c.portfolio);
        free(c.exchange);
        free(c.security);
    }
    // Feeds the pieces as reads of the transport: unconsumed bytes stay at
    // the front of the next delivery. Then the server's close.
    void feed(const std::vector<std::string> &pieces)
    {
        std::string pending;
        for (const std::string &piece : pieces) {
            pending += piece;
            int taken = dm_command_take_lines(nullptr, &c, &flags, pending.data(),
                                              (int)pending.size());
            // A negative count would become a huge size in the erase below and wipe all pending
            // bytes, so it stops the feed here.
            ASSERT_GE(taken, 0);
            pending.erase(0, (size_t)taken);
        }
        // Runs once, after the last piece, as the close would trigger it. With null as its third
        // argument the order number stays the record's 17.
        ASSERT_EQ(c.completion(nullptr, &c, nullptr), 0);
    }
};

}  // namespace

TEST(DmCommandReply, LastLineOfTheTagBlockIsTheReply)
{
    Command cmd("<place-order>", dm_command_done_long, (void *)on_order);
    cmd.feed({"before\r\n<place-order>\r\nline A\r\nline B\r\n</place-order>\r\nafter\r\n"});
    EXPECT_EQ(cmd.result.calls, 1);
    EXPECT_EQ(cmd.result.status, 0);
    EXPECT_EQ(cmd.result.reply, "line B");
    EXPECT_EQ(cmd.result.portfolio, "PF1");
    EXPECT_EQ(cmd.result.exchange, "MICEX");
    EXPECT_EQ(cmd.result.security, "GAZP");
    EXPECT_EQ(cmd.result.orderno, 17);
    EXPECT_EQ(cmd.result.cookie, 7);
}

TEST(DmCommandReply, LinesSplitAcrossReadsAreTakenWhole)
{
    // Split inside a line, inside the tag, and between CR and LF (which must
    // not make an empty reply line).
    Command cmd("<place-order>", dm_command_done_long, (void *)on_order);
    // "Order 12" has no line end yet, so it waits and is joined with "3 accepted" from the next
    // piece.
    cmd.feed({"<place-", "order>\r", "\nOrder 12", "3 accepted\r", "\n</place-order>\r\n"});
    EXPECT_EQ(cmd.result.reply, "Order 123 accepted");

    Command lf("<cancel-order>", dm_command_done_long, (void *)on_order);
    // A bare LF ends a line as well, and the empty lines in between neither close the block nor
    // stop "second" from replacing "first".
    lf.feed({"<cancel-order>\nfirst\n\n\nsecond\n</cancel-order>\n"});
    EXPECT_EQ(lf.result.reply, "second");
}

TEST(DmCommandReply, NoBlockGivesNullReply)
{
    Command cmd("<place-order>", dm_command_done_long, (void *)on_order);
    cmd.feed({"<other>\r\nline\r\n</other>\r\n", "plain text\r\n"});
    // The callback still runs once when no block was found; only its reply is NULL.
    EXPECT_EQ(cmd.result.calls, 1);
    EXPECT_FALSE(cmd.result.has_reply);
    EXPECT_EQ(cmd.result.orderno, 17);
}

TEST(DmCommandReply, AnyClosingTagEndsTheBlockAndTheTagMatchesWholeLinesOnly)
{
    Command cmd("<move-order>", dm_command_done_long, (void *)on_order);
    // "</x>" closes the block although its name differs. The later tag has a space in front, so it
    // does not open a new block and "nor this" is left out.
    cmd.feed({"<move-order>\r\nkept\r\n</x>\r\nnot kept\r\n <move-order>\r\nnor this\r\n"});
    EXPECT_EQ(cmd.result.reply, "kept");
}

TEST(DmCommandReply, PieceWithoutLineEndWaits)
{
    Command cmd("<t>", dm_command_done_short, (void *)on_command);
    const char data[] = "<t>\r\nabc";
    // The tag's 3 characters and its CR LF are taken, 5 bytes, while "abc" stays with the caller.
    EXPECT_EQ(dm_command_take_lines(nullptr, &cmd.c, &cmd.flags, data, (int)strlen(data)), 5);
    // The rest is offered again without a line end, so nothing is taken and no partial text shows
    // up as the reply.
    EXPECT_EQ(dm_command_take_lines(nullptr, &cmd.c, &cmd.flags, "abc", 3), 0);
    EXPECT_EQ(cmd.c.reply, nullptr);
}

TEST(DmCommandReply, ShortAndPostCompletionsCallTheirCallbacks)
{
    Command cmd("<cancel-portfolio-order>", dm_command_done_short, (void *)on_command);
    cmd.feed({"<cancel-portfolio-order>\r\ndone\r\n</cancel-portfolio-order>\r\n"});
    EXPECT_EQ(cmd.result.calls, 1);
    EXPECT_EQ(cmd.result.reply, "done");
    EXPECT_EQ(cmd.result.portfolio, "PF1");

    Command post("<post-message>", dm_post_done, (void *)on_post);
    post.feed({"<post-message>\r\nsent\r\n</post-message>\r\n"});
    EXPECT_EQ(post.result.calls, 1);
    // dm_post_done hands over the record's portfolio as the recipient, so a post keeps its
    // addressee in that field.
    EXPECT_EQ(post.result.to, "PF1");
    EXPECT_EQ(post.result.reply, "sent");
}

TEST(DmCommandReply, OrderNumberText)
{
    // Where ok is 0 the value is 5, the number v starts with, so a refused text must leave the
    // output untouched. 9007199254740993 is two to the 53rd plus one, which a double cannot hold
    // exactly. One above INT64_MAX is refused rather than clamped, while leading spaces and
    // trailing characters, as in "77x", are accepted.
    struct Case {
        const char *text;
        int ok;
        int64_t value;
    } cases[] = {
        {"4294967297", 1, 4294967297LL},
        {"  9007199254740993", 1, 9007199254740993LL},
        {"-12", 1, -12},
        {"9223372036854775807", 1, INT64_MAX},
        {"-9223372036854775808", 1, INT64_MIN},
        {"9223372036854775808", 0, 5},
        {"abc", 0, 5},
        {"", 0, 5},
        {"-", 0, 5},
        {"77x", 1, 77},
    };
    for (const Case &c : cases) {
        // Set anew for each case, so a value from the case before cannot pass for an untouched
        // one.
        int64_t v = 5;
        EXPECT_EQ(dm_parse_int64_text(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}
