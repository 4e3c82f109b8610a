// Order commands and the message post end to end against the simulated
// trading server: one connection per command, the tag block, the
// "X-Order-NO" header, failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dm_query.h"
#include "sim_fixture.h"
#include "zxsim_queries.h"

namespace {

// One record for each callback call, used for order commands and message posts alike. has_reply is
// kept apart from reply because text() turns NULL into "<null>", so the string alone could not
// tell a missing reply from one with that text.
struct OrderResult {
    int status;
    std::string portfolio, exchange, security;
    int64_t orderno;
    bool has_reply;
    std::string reply;
    int cookie;
};

std::string text(const char *s) { return s ? s : "<null>"; }

// user is the address of the fixture's results vector. The strings are copied here, so tests can
// read them long after the callback has returned.
void on_order(void *user, zx_dm_connection *, int status, const char *portfolio,
              const char *exchange, const char *security, int64_t orderno, const char *reply,
              int cookie)
{
    ((std::vector<OrderResult> *)user)
        ->push_back({status, text(portfolio), text(exchange), text(security), orderno,
                     reply != nullptr, text(reply), cookie});
}

// The recipient goes into the portfolio field, and the fields a post does not have are left empty
// or 0. Tests of posts therefore check portfolio to see the recipient.
void on_post(void *user, zx_dm_connection *, int status, const char *to, const char *reply)
{
    ((std::vector<OrderResult> *)user)
        ->push_back({status, text(to), "", "", 0, reply != nullptr, text(reply), 0});
}

// Completes a held command. The connection is kept open by the reply itself and then closed for
// sending here, and that close is what makes the client report the command. reply is taken by
// value, so changing its end does not alter the caller's copy.
void answer(const std::shared_ptr<zxsim::Held> &held, zxsim::Reply reply)
{
    reply.end = zxsim::Reply::End::KeepOpen;
    held->connection->send_reply(reply);
    held->connection->shutdown_send();
}

class DmCommand : public SimTest {
protected:
    // Grows through the whole test and is not cleared between commands, so indexes and the counts
    // given to wait_results run from the start of the test.
    std::vector<OrderResult> results;

    // Brings the session to the logged-in state that commands require. The routes are set before
    // connect() so that the client's first requests find them.
    void login()
    {
        zxsim::add_login(sim, zxsim::LoginConfig{});
        sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
        // Counted from here rather than from zero because a test may log in more than once. Each
        // login adds two requests, the login and the trades channel, so a first login waits for 2
        // and a later one for two more than were there already.
        const size_t before = sim.requests().size();
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
        // The trades channel's request is read first, so that the tests'
        // own requests come last in the simulator's list.
        ASSERT_TRUE(pump_until([&] { return sim.requests().size() == before + 2; }));
    }
    // number is what the callback reports when the reply has no order number header. The callback
    // travels as a void pointer, so its signature must be the one that dm_command_done_long calls;
    // the compiler cannot check this.
    int send(const char *url, const char *tag, int64_t number = 0, int cookie = 7)
    {
        return dm_command_send(dm, url, tag, dm_command_done_long, "DEMO01", "MICEX", "GAZP",
                               number, (void *)on_order, &results, cookie);
    }
    // Pumps the client until the simulator holds a request and takes that request out, so two
    // calls give two different requests. On a timeout the result is null, which callers must check
    // before use.
    std::shared_ptr<zxsim::Held> next_held(int timeout_ms = 3000)
    {
        std::shared_ptr<zxsim::Held> held;
        pump_until([&] { return (held = sim.take_held(0)) != nullptr; }, timeout_ms);
        return held;
    }
    // Waits for a total of n results, not n new ones, and returns at once when they are already
    // there.
    bool wait_results(size_t n, int timeout_ms = 3000)
    {
        return pump_until([&] { return results.size() >= n; }, timeout_ms);
    }
};

}  // namespace

TEST_F(DmCommand, ReplyBlockAndOrderNumberHeaderReachTheCallback)
{
    login();
    zxsim::CommandReply reply;
    reply.tag = "place-order";
    reply.before = {"<message>ignored</message>"};
    reply.lines = {"line A", "line B"};
    reply.after = {"after"};
    // Larger than 32 bits can hold (4294967296 is two to the 32nd), so a number cut short on the
    // way would show up here.
    reply.order_no = "4294967297123";
    reply.delivery.chunks = {3};  // lines split across reads
    zxsim::add_command(sim, "GET", "/zx2/place-order.php", reply);
    // The 55 differs from the header's number, which makes it visible which of the two reaches the
    // callback.
    ASSERT_EQ(send("/zx2/place-order.php?portfolio=DEMO01&action=BUY", "<place-order>", 55), 0);
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[0].reply, "line B");
    EXPECT_EQ(results[0].orderno, 4294967297123LL) << "the header replaces the builder's number";
    EXPECT_EQ(results[0].portfolio, "DEMO01");
    EXPECT_EQ(results[0].exchange, "MICEX");
    EXPECT_EQ(results[0].security, "GAZP");
    EXPECT_EQ(results[0].cookie, 7);
    auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The session id is appended with "&" because the command's URL already has a query.
    EXPECT_EQ(requests[2].target, "/zx2/place-order.php?portfolio=DEMO01&action=BUY&SID=sim0001");
    EXPECT_EQ(requests[2].header("User-Agent"), kTestAgent);
    EXPECT_TRUE(list_is_empty(&dm->order_requests));

    // Without a block and without the header: reply NULL, number as given.
    zxsim::CommandReply bare;
    // The block's tag is not the "<cancel-order>" the command asks for, so its line "x" must not
    // become the reply.
    bare.tag = "other";
    bare.lines = {"x"};
    zxsim::add_command(sim, "GET", "/zx2/cancel-order.php", bare);
    ASSERT_EQ(send("/zx2/cancel-order.php?orderno=99", "<cancel-order>", 99, 0), 0);
    ASSERT_TRUE(wait_results(2));
    EXPECT_FALSE(results[1].has_reply);
    EXPECT_EQ(results[1].orderno, 99);
    EXPECT_EQ(dm->state, ZX_DM_STATE_LOGGED_IN);
}

TEST_F(DmCommand, CommandsRunInParallelAndReportAsTheyClose)
{
    login();
    sim.hold("GET", "/zx2/place-order.php");
    ASSERT_EQ(send("/zx2/place-order.php?n=1", "<place-order>", 0, 1), 0);
    ASSERT_EQ(send("/zx2/place-order.php?n=2", "<place-order>", 0, 2), 0);
    auto a = next_held();
    auto b = next_held();
    ASSERT_TRUE(a && b) << "both are sent at once";
    // Each command has its own connection, so the order in which the two arrive is not fixed. The
    // query tells them apart.
    auto first = a->request.query_item("n") == "1" ? a : b;
    auto second = first == a ? b : a;
    zxsim::CommandReply two;
    two.tag = "place-order";
    two.lines = {"two"};
    two.order_no = "2";
    // The command sent last is answered first, so results must follow the order of closing and not
    // the order of sending.
    answer(second, zxsim::command_reply(two));
    ASSERT_TRUE(wait_results(1));
    zxsim::CommandReply one = two;
    one.lines = {"one"};
    one.order_no = "1";
    answer(first, zxsim::command_reply(one));
    ASSERT_TRUE(wait_results(2));
    EXPECT_EQ(results[0].cookie, 2);
    EXPECT_EQ(results[0].reply, "two");
    EXPECT_EQ(results[1].cookie, 1);
    EXPECT_EQ(results[1].orderno, 1);
}

TEST_F(DmCommand, FailedCommandAbortsTheConnectionWithoutItsCallback)
{
    // A failed command ends the whole session, so each fault needs a connection of its own.
    for (auto fault : {zxsim::Fault::Forbidden, zxsim::Fault::ServerError}) {
        if (dm)
            zx_dm_close(dm);
        dm = nullptr;
        // Without this, the second round could find the failure code reported in the first.
        status.reports.clear();
        login();
        zxsim::CommandReply reply;
        reply.tag = "place-order";
        reply.lines = {"partial"};
        reply.fault = fault;
        zxsim::add_command(sim, "GET", "/zx2/place-order.php", reply);
        ASSERT_EQ(send("/zx2/place-order.php?x=1", "<place-order>"), 0);
        ASSERT_TRUE(wait_state(ZX_DM_STATE_CLOSED));
        // Only the forbidden answer has its own code; the server error is reported as a protocol
        // error.
        EXPECT_EQ(status.code_of(ZX_DM_STATE_FAILED),
                  fault == zxsim::Fault::Forbidden ? ZX_DM_E_FORBIDDEN : ZX_DM_E_PROTOCOL);
        EXPECT_TRUE(results.empty()) << "an order's outcome is not claimed";
        EXPECT_TRUE(list_is_empty(&dm->order_requests));
    }
}

TEST_F(DmCommand, RefusedBeforeLoginAndFreedSilentlyByTheTeardown)
{
    zxsim::add_login(sim, zxsim::LoginConfig{});
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    // Nothing is pumped between connect() and these two calls, so the login cannot have finished
    // yet. Both are refused through their return value, and the callbacks stay silent.
    EXPECT_EQ(ZX_DM_ERROR_CODE(send("/zx2/place-order.php?x=1", "<place-order>")),
              ZX_DM_E_NOT_CONNECTED);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_post_message(dm, "a", "b", "c", on_post, &results)),
              ZX_DM_E_NOT_CONNECTED);
    ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    sim.hold("GET", "/zx2/place-order.php");
    ASSERT_EQ(send("/zx2/place-order.php?x=1", "<place-order>"), 0);
    auto held = next_held();  // kept open until the teardown has run
    ASSERT_TRUE(held);
    zx_dm_disconnect(dm, nullptr);
    ASSERT_TRUE(wait_state(ZX_DM_STATE_CLOSED));
    EXPECT_TRUE(list_is_empty(&dm->order_requests));
    // Gives a late callback the time to show itself before results is checked.
    pump_for(50);
    EXPECT_TRUE(results.empty());
}

TEST_F(DmCommand, PostMessageSendsAnEncodedFormBody)
{
    login();
    zxsim::CommandReply reply;
    reply.tag = "post-message";
    reply.lines = {"Message sent"};
    zxsim::add_command(sim, "POST", "/zx2/post-message.php", reply);
    ASSERT_EQ(zx_dm_post_message(dm, "support", "abc", "defg", on_post, &results), 0);
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[0].portfolio, "support");
    EXPECT_EQ(results[0].reply, "Message sent");
    zxsim::Request post = sim.requests().back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/zx2/post-message.php?to=support&SID=sim0001");
    // "subject=" and "abc" make 11, "&" 1, "body=" and "defg" 9: 21 in all.
    EXPECT_EQ(post.header("Content-Length"), "21");
    EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.body, "subject=abc&body=defg");

    // Texts that need encoding: the length counts the encoded form.
    ASSERT_EQ(zx_dm_post_message(dm, "a&b c", "x&y=1", "line 1\r\nline 2", on_post, &results), 0);
    ASSERT_TRUE(wait_results(2));
    post = sim.requests().back();
    EXPECT_EQ(post.target, "/zx2/post-message.php?to=a%26b%20c&SID=sim0001");
    // "&", space, CR and LF are escaped while "=" inside a value stays as it is. The encoded body
    // has 43 bytes where the raw texts would give 33, so a length taken before encoding would fail
    // the next check.
    EXPECT_EQ(post.body, "subject=x%26y=1&body=line%201%0D%0Aline%202");
    EXPECT_EQ(post.header("Content-Length"), std::to_string(post.body.size()));
    // The callback gets the recipient as the caller wrote it, not in its encoded form.
    EXPECT_EQ(results[1].portfolio, "a&b c");
}
