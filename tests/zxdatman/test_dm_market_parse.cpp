// The parsers of the market and directory queries, fed with records built
// by the encoder's record writer in pieces as the transport delivers
// decoded data, then closed as the transport closes a query.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dm_market.h"
#include "query_feed.h"
#include "zbin_record_writer.h"

namespace {

// The tests write records with a RecordWriter and hand the text to a Feed, which is built from a
// parser, its completion and failure functions, a callback and the query's key strings. They then
// check what the callback stored in a small recorder struct. A feed that returns 0 only says that
// the bytes were accepted, not that anything was reported. Trades and messages are reported as
// soon as the final end mark is read, while a guide waits for close(). A query closed before its
// end mark becomes a single failure without records. Several tests repeat the same input in
// different piece sizes, because the result must not depend on where the data is cut.
const zx_dm_time kTime = 0x2012021410153000ULL;

// Reduces a full status to its error code, so that a test does not depend on the other bits packed
// into the status.
int code(int value) { return ZX_DM_ERROR_CODE(value); }

struct Trades {
    // Status starts at 1 so that a callback that never ran cannot pass for success, which is 0 in
    // these tests.
    int calls = 0, status = 1;
    std::string exchange, security;
    std::vector<zx_dm_trade> trades;
    static void cb(void *user, zx_dm_connection *, int status, const char *exchange,
                   const char *security, const zx_dm_trade *t, int count)
    {
        Trades *self = (Trades *)user;
        self->calls++;
        self->status = status;
        self->exchange = exchange ? exchange : "";
        self->security = security ? security : "";
        // A failure comes with a count of 0, and the array may then be null, so the pointer is
        // only checked when there are records.
        if (count) {
            EXPECT_NE(t, nullptr);
        }
        // Replaces the earlier contents, so a second report would not show up as extra trades; the
        // calls counter is what reveals it.
        self->trades.assign(t, t + count);
    }
};

// Writes the four mandatory items and leaves the record open. The caller must add end() itself,
// after any optional items, or leave it out to get an unfinished record.
zbin::RecordWriter &trade(zbin::RecordWriter &w, double price, double volume, int64_t tradeno)
{
    return w.timestamp(kTime).decimal(price).decimal(volume).integer(tradeno);
}

}  // namespace

TEST(DmMarketParse, TradesWithOptionalItemsAndBigNumbers)
{
    zbin::RecordWriter w;
    // 4294967297 is 2^32 + 1, which would come out as 1 if the number passed through 32 bits.
    trade(w, 101.25, 10, 4294967297LL).decimal(5000).integer(2).end();  // both optional items
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: read as a floating-point number it
    // would become 9007199254740992.
    trade(w, 99.5, 1, 9007199254740993LL).decimal(7).end();             // open interest only
    trade(w, 1.5, 2, 3).end();                                         // neither
    // Items after the known ones must be skipped up to the end of the record, so that a longer
    // record can still be read: the action stays 1 and the 9 is ignored.
    trade(w, 2, 3, 4).decimal(1).integer(1).string("newer item").integer(9).end();
    // An end with no items before it is the final end mark; the ends above only close their own
    // records.
    w.end();
    // The pieces are the whole text at once, single bytes, and 7 bytes, which cuts records at
    // shifting places. The parser has to leave an incomplete record pending and take it up again
    // with the next piece.
    for (size_t piece : {(size_t)1 << 20, (size_t)1, (size_t)7}) {
        Trades out;
        // There is no completion function here because the parser itself reports at the end mark.
        // The names checked below, MICEX and GAZP, are what Feed supplies when no keys are given.
        Feed f(dm_parse_trade_history, nullptr, dm_trade_history_failed, (void *)Trades::cb, &out);
        ASSERT_EQ(f.feed(w.text(), piece), 0) << piece;
        EXPECT_TRUE(f.pending.empty());
        // Checked before close(), which proves that the end mark alone triggers the report; the
        // same check after close() proves that closing does not repeat it.
        ASSERT_EQ(out.calls, 1);
        f.close();
        EXPECT_EQ(out.calls, 1) << "reported once";
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.exchange, "MICEX");
        EXPECT_EQ(out.security, "GAZP");
        ASSERT_EQ(out.trades.size(), 4u);
        EXPECT_EQ(out.trades[0].time, kTime);
        EXPECT_EQ(out.trades[0].price, 101.25);
        EXPECT_EQ(out.trades[0].tradeno, 4294967297LL);
        EXPECT_EQ(out.trades[0].open_int, 5000);
        EXPECT_EQ(out.trades[0].action, 2);
        EXPECT_EQ(out.trades[1].tradeno, 9007199254740993LL);
        EXPECT_EQ(out.trades[1].open_int, 7);
        // An optional item that is absent reads as 0, not as a value left over from the record
        // before, whose action was 2.
        EXPECT_EQ(out.trades[1].action, 0);
        EXPECT_EQ(out.trades[2].open_int, 0);
        EXPECT_EQ(out.trades[2].action, 0);
        EXPECT_EQ(out.trades[3].action, 1);
    }
}

TEST(DmMarketParse, ManyRecordsGrowTheArray)
{
    zbin::RecordWriter w;
    // The trade numbers run from 1000 to 1069, so the loop at the end notices records lost,
    // repeated or moved while the array grew.
    for (int i = 0; i < 70; i++)
        trade(w, i, 1, 1000 + i).end();
    w.end();
    Trades out;
    Feed f(dm_parse_trade_history, nullptr, dm_trade_history_failed, (void *)Trades::cb, &out);
    ASSERT_EQ(f.feed(w.text(), 100), 0);
    ASSERT_EQ(out.trades.size(), 70u);
    for (int i = 0; i < 70; i++)
        EXPECT_EQ(out.trades[i].tradeno, 1000 + i);
    // The capacity is larger than the 70 records stored, so code that walks the array must go by
    // the count and not by the capacity.
    EXPECT_EQ(f.q.capacity, 128);
}

TEST(DmMarketParse, CutBeforeTheEndMarkReportsFailureOnce)
{
    zbin::RecordWriter w;
    trade(w, 1, 1, 1).end();
    trade(w, 2, 2, 2).end();
    Trades out;
    Feed f(dm_parse_trade_history, nullptr, dm_trade_history_failed, (void *)Trades::cb, &out);
    // Running out of data is no error for the parser, since more could still arrive. Only close()
    // can tell that the end mark will not come.
    ASSERT_EQ(f.feed(w.text()), 0);
    EXPECT_EQ(out.calls, 0);
    f.close();
    ASSERT_EQ(out.calls, 1);
    EXPECT_EQ(code(out.status), ZX_DM_E_STREAM_ENDED);
    // Both trades were read completely, yet neither is handed out: a partial history must not look
    // like a short one.
    EXPECT_TRUE(out.trades.empty());
}

TEST(DmMarketParse, MalformedAndOversizedRecordsAreRejected)
{
    {
        zbin::RecordWriter w;
        // The first item of a trade is a timestamp, so a string in its place is refused at once
        // instead of being skipped.
        w.string("not a trade").end();
        Trades out;
        Feed f(dm_parse_trade_history, nullptr, dm_trade_history_failed, (void *)Trades::cb, &out);
        EXPECT_EQ(code(f.feed(w.text())), ZX_DM_E_PROTOCOL);
    }
    {
        // A record still incomplete at 1024 bytes: no record is that long.
        zbin::RecordWriter w;
        // The record is deliberately left without end(). The 1100 characters alone exceed the 1024
        // bytes, so the parser must give up instead of waiting for the rest.
        trade(w, 1, 1, 1).string(std::string(1100, 'x'));
        Trades out;
        Feed f(dm_parse_trade_history, nullptr, dm_trade_history_failed, (void *)Trades::cb, &out);
        EXPECT_EQ(code(f.feed(w.text())), ZX_DM_E_PROTOCOL);
    }
}

namespace {
struct Values {
    int calls = 0, status = 1;
    std::string key;
    std::vector<zx_dm_value_point> points;
    static void cb(void *user, zx_dm_connection *, int status, const char *portfolio,
                   const zx_dm_value_point *p, int count)
    {
        Values *self = (Values *)user;
        self->calls++;
        self->status = status;
        // The key is copied without a null check, so a feed that uses this recorder has to be
        // given a name.
        self->key = portfolio;
        self->points.assign(p, p + count);
    }
};
struct Sessions {
    int calls = 0, status = 1;
    std::string key;
    std::vector<zx_dm_session> sessions;
    static void cb(void *user, zx_dm_connection *, int status, const char *exchange,
                   const zx_dm_session *s, int count)
    {
        Sessions *self = (Sessions *)user;
        self->calls++;
        self->status = status;
        self->key = exchange;
        self->sessions.assign(s, s + count);
    }
};
}  // namespace

TEST(DmMarketParse, ValuesAndSessions)
{
    zbin::RecordWriter v;
    v.timestamp(2012, 2, 13, 0, 0, 0).decimal(150000.5).end();
    // The additional integer after the value belongs to no known item and must not disturb the
    // point; a negative value is kept with its sign.
    v.timestamp(2012, 2, 14, 0, 0, 0).decimal(-2.25).integer(1).end();
    v.end();
    Values values;
    {
        Feed f(dm_parse_value_history, nullptr, dm_value_history_failed, (void *)Values::cb,
               &values, "DEMO01", nullptr);
        ASSERT_EQ(f.feed(v.text(), 3), 0);
    }
    // Counted after the Feed has gone out of scope, so a second report during its teardown would
    // be noticed too.
    ASSERT_EQ(values.calls, 1);
    EXPECT_EQ(values.key, "DEMO01");
    ASSERT_EQ(values.points.size(), 2u);
    // A time is packed so that its hexadecimal digits read as the date and time: 13 February 2012
    // at midnight is 20120213 followed by eight zeros.
    EXPECT_EQ(values.points[0].time, 0x2012021300000000ULL);
    EXPECT_EQ(values.points[0].value, 150000.5);
    EXPECT_EQ(values.points[1].value, -2.25);

    zbin::RecordWriter s;
    // Only the final end mark is written. An empty schedule is a success with a count of 0, which
    // a caller can tell from a failure by the status.
    s.end();  // no session at all
    Sessions none;
    {
        Feed f(dm_parse_schedule, nullptr, dm_schedule_failed, (void *)Sessions::cb, &none,
               "MICEX", nullptr);
        ASSERT_EQ(f.feed(s.text()), 0);
    }
    EXPECT_EQ(none.calls, 1);
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(none.sessions.empty());

    // The writer still holds the end mark of the empty schedule. Without clear() that mark would
    // come first and end the query before the session.
    s.clear();
    s.timestamp(2012, 2, 14, 10, 0, 0).timestamp(2012, 2, 14, 18, 45, 0).end().end();
    Sessions one;
    {
        Feed f(dm_parse_schedule, nullptr, dm_schedule_failed, (void *)Sessions::cb, &one,
               "MICEX", nullptr);
        ASSERT_EQ(f.feed(s.text(), 1), 0);
    }
    ASSERT_EQ(one.sessions.size(), 1u);
    EXPECT_EQ(one.sessions[0].start, 0x2012021410000000ULL);
    EXPECT_EQ(one.sessions[0].end, 0x2012021418450000ULL);
}

namespace {
struct Messages {
    int calls = 0, status = 1;
    std::string channel;
    // Holds copies of the texts. A null text is stored as an empty string, so the separate flags
    // are needed to tell the two apart.
    struct Msg {
        int64_t msgno;
        zx_dm_time time;
        std::string t1, t2, t3;
        bool null1, null2, null3;
    };
    std::vector<Msg> messages;
    // Appends to the messages instead of replacing them, so a repeated report would also show in
    // their number. The brace initializer depends on the order of the members of Msg.
    static void cb(void *user, zx_dm_connection *, int status, const char *channel,
                   const zx_dm_message *m, int count)
    {
        Messages *self = (Messages *)user;
        self->calls++;
        self->status = status;
        self->channel = channel;
        for (int i = 0; i < count; i++)
            self->messages.push_back({m[i].msgno, m[i].time, m[i].text1 ? m[i].text1 : "",
                                      m[i].text2 ? m[i].text2 : "", m[i].text3 ? m[i].text3 : "",
                                      !m[i].text1, !m[i].text2, !m[i].text3});
    }
};

// Repeats the alphabet until n characters are reached. A lost or doubled stretch shifts the
// letters unless its length is a multiple of 26: losing 500 characters shifts them by 6, which a
// text of one repeated letter would not show apart from its length.
std::string long_text(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        s += (char)('a' + i % 26);
    return s;
}
}  // namespace

TEST(DmMarketParse, MessageTextsOfAnyLengthArriveWhole)
{
    // Both texts are longer than the 1024 bytes at which an unfinished trade record is refused,
    // and the second exceeds 65535, so neither that limit nor a 16-bit length may apply to
    // messages.
    const std::string first = long_text(3000), second = long_text(70000);
    zbin::RecordWriter w;
    w.integer(4294967300LL).timestamp(kTime).string(first).string("").string("short").end();
    // The long text sits in the middle of this record, so the parser must resume correctly with
    // the third text, and then skip the trailing integer.
    w.integer(2).timestamp(kTime).string("x").string(second).string("z").integer(5).end();
    w.end();
    for (size_t piece : {(size_t)1 << 20, (size_t)1, (size_t)500}) {
        Messages out;
        {
            Feed f(dm_parse_message_history, dm_message_history_done, dm_message_history_failed,
                   (void *)Messages::cb, &out, "news", nullptr);
            ASSERT_EQ(f.feed(w.text(), piece), 0);
        }
        ASSERT_EQ(out.calls, 1);
        EXPECT_EQ(out.channel, "news");
        ASSERT_EQ(out.messages.size(), 2u);
        EXPECT_EQ(out.messages[0].msgno, 4294967300LL);
        EXPECT_EQ(out.messages[0].time, kTime);
        EXPECT_EQ(out.messages[0].t1, first);
        EXPECT_TRUE(out.messages[0].null2) << "an empty text stays NULL";
        EXPECT_EQ(out.messages[0].t3, "short");
        EXPECT_EQ(out.messages[1].t2, second);
        EXPECT_EQ(out.messages[1].t3, "z");
    }
}

TEST(DmMarketParse, MessageTextPastTheLimitIsRejected)
{
    zbin::RecordWriter w;
    // One character over the limit, and the record is never closed, so the refusal has to come
    // from the length of the text itself.
    w.integer(1).timestamp(kTime).string(std::string(DM_MESSAGE_TEXT_MAX + 1, 'q'));
    Messages out;
    Feed f(dm_parse_message_history, dm_message_history_done, dm_message_history_failed,
           (void *)Messages::cb, &out, "news", nullptr);
    EXPECT_EQ(code(f.feed(w.text(), 8191)), ZX_DM_E_PROTOCOL);
    // The parser hands the error back to whoever feeds it and does not call the user.
    EXPECT_EQ(out.calls, 0);

    // Exactly at the limit is still a message.
    zbin::RecordWriter ok;
    ok.integer(1).timestamp(kTime).string(std::string(DM_MESSAGE_TEXT_MAX, 'q')).string("").string(
        "").end().end();
    Messages fits;
    Feed g(dm_parse_message_history, dm_message_history_done, dm_message_history_failed,
           (void *)Messages::cb, &fits, "news", nullptr);
    EXPECT_EQ(g.feed(ok.text(), 8191), 0);
    // Checked without close(), so the message was reported at the end mark.
    ASSERT_EQ(fits.messages.size(), 1u);
    EXPECT_EQ(fits.messages[0].t1.size(), (size_t)DM_MESSAGE_TEXT_MAX);
}

TEST(DmMarketParse, MessageCutInsideATextReportsFailure)
{
    // The completion frees the texts of the record being read.
    zbin::RecordWriter w;
    w.integer(1).timestamp(kTime).string("whole").string("").string("").end();
    w.integer(2).timestamp(kTime).string(long_text(5000));
    // Taking 2000 bytes off the end lands inside the 5000-character text, leaving the second
    // message with a text that has been started but not finished.
    std::string data = w.text().substr(0, w.text().size() - 2000);
    Messages out;
    {
        Feed f(dm_parse_message_history, dm_message_history_done, dm_message_history_failed,
               (void *)Messages::cb, &out, "news", nullptr);
        ASSERT_EQ(f.feed(data, 1000), 0);
        f.close();
    }
    ASSERT_EQ(out.calls, 1);
    EXPECT_EQ(code(out.status), ZX_DM_E_STREAM_ENDED);
    // The first message was complete, but it is withheld together with the cut one.
    EXPECT_TRUE(out.messages.empty());
}

namespace {
// Records a guide both as raw structures, for the numbers and flags, and as owned strings, for
// comparing texts after the callback has returned.
struct Guide {
    int calls = 0, status = 1;
    bool null_guide = false;
    std::vector<std::pair<std::string, std::string>> lists[3];
    std::vector<zx_dm_security> raw;
    std::vector<std::vector<std::string>> texts;
    static void cb(void *user, zx_dm_connection *, int status, const zx_dm_guide *g)
    {
        Guide *self = (Guide *)user;
        self->calls++;
        self->status = status;
        self->null_guide = g == nullptr;
        if (!g)
            return;
        for (int l = 0; l < 3; l++)
            for (int i = 0; i < g->lists[l].count; i++)
                self->lists[l].push_back({g->lists[l].pairs[i].code, g->lists[l].pairs[i].name});
        for (int i = 0; i < g->count; i++) {
            const zx_dm_security &s = g->securities[i];
            self->raw.push_back(s);
            // The tests index this list by position, so the order matters: extra_text must stay at
            // index 6.
            self->texts.push_back({s.exchange, s.code2, s.sectype, s.symbol, s.short_name,
                                   s.long_name, s.extra_text});
        }
    }
};

// Writes the mandatory items of a security and leaves the record open, so that the caller can add
// the optional pair before end(). The fixed integers 2, 10 and 3 come back as decimals, lot_size
// and int3.
zbin::RecordWriter &security(zbin::RecordWriter &w, const std::string &symbol, int flag1,
                             int flag2)
{
    return w.string("MICEX")
        .string("RU000" + symbol)
        .string("S")
        .string(symbol)
        .string(symbol + " ao")
        .string("Long name of " + symbol)
        .integer(flag1)
        .integer(2)
        .integer(10)
        .integer(3)
        .integer(flag2)
        .timestamp(2012, 12, 21, 0, 0, 0)
        .decimal(0.0)
        .decimal(1.5);
}
}  // namespace

TEST(DmMarketParse, GuideSectionsComeWholeAtClose)
{
    zbin::RecordWriter w;
    // A section opens with a record holding only its type and closes with an empty end. Type 4
    // carries the securities and comes first here, so the sections need not arrive in ascending
    // order.
    w.header(4).end();
    security(w, "GAZP", 0, 1).end();                                 // no optional pair
    security(w, "SBER", 1, 0).string("extra").decimal(0.01).end();   // with it
    security(w, "LKOH", 1, 1).string("e2").decimal(0.5).integer(9).end();  // and more
    w.end();
    w.header(1).end();
    w.string("MICEX").string("Moscow exchange").end();
    w.string("FORTS").string("Futures").string("appended").end();
    w.end();
    w.header(3).end().end();  // an empty section
    for (size_t piece : {(size_t)1 << 20, (size_t)1, (size_t)13}) {
        Guide out;
        Feed f(dm_parse_guide, dm_guide_done, dm_guide_failed, (void *)Guide::cb, &out, nullptr,
               nullptr);
        ASSERT_EQ(f.feed(w.text(), piece), 0);
        // A guide has no mark for its overall end, only one for each section, so the parser cannot
        // know that nothing more follows until the query is closed.
        EXPECT_EQ(out.calls, 0) << "only at close";
        f.close();
        ASSERT_EQ(out.calls, 1);
        EXPECT_EQ(out.status, 0);
        ASSERT_EQ(out.lists[0].size(), 2u);
        EXPECT_EQ(out.lists[0][1], (std::pair<std::string, std::string>("FORTS", "Futures")));
        EXPECT_TRUE(out.lists[1].empty());
        EXPECT_TRUE(out.lists[2].empty());
        ASSERT_EQ(out.raw.size(), 3u);
        EXPECT_EQ(out.texts[0],
                  (std::vector<std::string>{"MICEX", "RU000GAZP", "S", "GAZP", "GAZP ao",
                                            "Long name of GAZP", ""}));
        // The flags arrive as integers and are turned into letters: flag1 gives S for 0 and A for
        // 1, while flag2 gives M for 1 and stays 0 for 0.
        EXPECT_EQ(out.raw[0].flag1, 'S');
        EXPECT_EQ(out.raw[0].flag2, 'M');
        EXPECT_EQ(out.raw[0].step, 0);
        EXPECT_EQ(out.raw[0].decimals, 2);
        EXPECT_EQ(out.raw[0].lot_size, 10);
        EXPECT_EQ(out.raw[0].int3, 3);
        EXPECT_EQ(out.raw[0].expiry, 0x2012122100000000ULL);
        EXPECT_EQ(out.raw[0].punkt, 1.5);
        EXPECT_EQ(out.raw[1].flag1, 'A');
        EXPECT_EQ(out.raw[1].flag2, 0);
        EXPECT_EQ(out.texts[1][6], "extra");
        // With the optional pair present, its decimal becomes the step: 0.01 here and 0.5 for the
        // third security. Without the pair the step is 0.
        EXPECT_EQ(out.raw[1].step, 0.01);
        EXPECT_EQ(out.raw[2].step, 0.5);
    }
}

TEST(DmMarketParse, GuideCutOffIsNotASuccess)
{
    zbin::RecordWriter w;
    w.header(1).end();
    w.string("MICEX").string("Moscow exchange").end();
    w.string("FORTS").string("Futures").end();
    const std::string whole = w.text();
    // Ends inside a section (no closing end mark), and inside a record.
    for (const std::string &data : {whole, whole.substr(0, whole.size() - 5)}) {
        Guide out;
        Feed f(dm_parse_guide, dm_guide_done, dm_guide_failed, (void *)Guide::cb, &out, nullptr,
               nullptr);
        ASSERT_EQ(f.feed(data), 0);
        f.close();
        ASSERT_EQ(out.calls, 1);
        EXPECT_EQ(code(out.status), ZX_DM_E_STREAM_ENDED);
        EXPECT_FALSE(out.null_guide) << "callers get an empty guide, never NULL";
        // Even the complete MICEX entry is dropped, because its section was never closed.
        EXPECT_TRUE(out.lists[0].empty());
    }
    // A failure reported by the transport (request failed, connection ended).
    Guide failed;
    {
        Feed f(dm_parse_guide, dm_guide_done, dm_guide_failed, (void *)Guide::cb, &failed,
               nullptr, nullptr);
        ASSERT_EQ(f.feed(whole), 0);
        // Calls the failure function directly, in place of close(). The error code sits above bit
        // 20, with a detail of 5 below it; shifting as unsigned keeps a shift into the sign bit
        // well defined.
        f.q.failure(nullptr, &f.q, (int)((unsigned)ZX_DM_E_NOT_CONNECTED << 20 | 5));
    }
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(code(failed.status), ZX_DM_E_NOT_CONNECTED);
}

TEST(DmMarketParse, GuideGrammarErrors)
{
    struct Case {
        const char *what;
        zbin::RecordWriter w;
    } cases[3];
    cases[0].what = "section type 5";
    cases[0].w.header(5).end();
    cases[1].what = "item outside a section";
    cases[1].w.string("MICEX").string("x").end();
    cases[2].what = "code longer than 63";
    // With 64 characters the code is just one over the limit, inside an otherwise valid section,
    // so only the length can cause the refusal.
    cases[2].w.header(2).end().string(std::string(64, 'c')).string("x").end();
    for (auto &c : cases) {
        Guide out;
        Feed f(dm_parse_guide, dm_guide_done, dm_guide_failed, (void *)Guide::cb, &out, nullptr,
               nullptr);
        EXPECT_EQ(code(f.feed(c.w.text())), ZX_DM_E_PROTOCOL) << c.what;
    }
}
