// The own-data queries end to end: the request lines the simulated trading
// server reads, the records it serves, refusals and failures as the caller
// sees them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "zbin_record_writer.h"
#include "zxsim_queries.h"

namespace {

// The tests log in to a simulated server, register a canned reply for a query's path, call the
// query function and pump the client until its callback has added an entry to the shared list of
// calls. Replies must be registered before the query that needs them, and a query only works once
// login has completed. Errors reach the caller in two ways: a bad argument or a missing connection
// shows in the return value and nothing is sent, whereas a refusal by the server arrives later
// through the callback.
struct OwnCall {
    int status;
    std::string portfolio;
    int count;
    std::string first;  // exchange/security of the first record
};

// One template serves the four record types, as it only needs their exchange and security fields.
// The user pointer must be the list of calls. The first record is read only when count is not 0,
// so a failure without records is harmless.
template <class Record>
void on_own(void *user, zx_dm_connection *, int status, const char *portfolio, const Record *r,
            int count)
{
    std::string first = count ? std::string(r[0].exchange) + "/" + r[0].security : "";
    ((std::vector<OwnCall> *)user)->push_back({status, portfolio ? portfolio : "<null>", count, first});
}

class DmOwnData : public SimTest {
protected:
    std::vector<OwnCall> calls;

    // Logs in with one more portfolio besides those the login configuration already has. The
    // routes must exist before connect(), since the client starts sending requests at once.
    void login()
    {
        zxsim::LoginConfig config;
        config.portfolios.push_back("MICEX\tA&B 1\t2");  // a code that needs encoding
        zxsim::add_login(sim, config);
        // The client opens a trades channel after login; a stream that stays silent keeps that
        // channel from adding anything to the tests.
        sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    }
    bool wait_calls(size_t n) { return pump_until([&] { return calls.size() >= n; }); }
    // Gives the target of the newest request, so it must be called before anything else is sent,
    // and only after at least one request has been made.
    std::string last_target() { return sim.requests().back().target; }
};

// Builds a reply with a single record. The header, exchange and security are followed by the items
// in the same record, which is closed only after the callback has written its part; a record
// holding just header 14 then finishes the reply.
std::string one_record_reply(const std::function<void(zbin::RecordWriter &)> &items)
{
    zbin::RecordWriter w;
    w.header(1).string("MICEX").string("GAZP");
    items(w);
    w.end().header(14).end();
    return w.text();
}

}  // namespace

TEST_F(DmOwnData, EachQueryAsksForItsPortfolioAndGetsItsRecords)
{
    login();
    const zx_dm_time t = 0x2012021410153000ULL;
    zxsim::add_query(sim, "/zx2/get-portfolio-cp-zbin.php", zxsim::zbin_reply(one_record_reply([&](zbin::RecordWriter &w) { w.decimal(2).decimal(10).decimal(12).timestamp(t).integer(1).integer(2); })));
    zxsim::add_query(sim, "/zx2/get-portfolio-mt-zbin.php", zxsim::zbin_reply(one_record_reply([&](zbin::RecordWriter &w) { w.integer(1).decimal(1).decimal(1).timestamp(t).integer(1).integer(2); })));
    zxsim::add_query(sim, "/zx2/get-portfolio-mo-zbin.php", zxsim::zbin_reply(one_record_reply([&](zbin::RecordWriter &w) { w.integer(1).integer(1).integer(2).integer(6).decimal(1).decimal(0).decimal(1).decimal(0).integer(0).string("").decimal(0).timestamp(t).integer(9).integer(1); })));
    zxsim::add_query(sim, "/zx2/get-portfolio-rp-zbin.php", zxsim::zbin_reply(one_record_reply([&](zbin::RecordWriter &w) { w.decimal(5); })));
    // Wrapping each call in a function object lets one loop run four functions with different
    // callback types. In the third target the ampersand becomes %26 and the space %20, as a bare
    // ampersand would start a new query item.
    struct Case {
        std::function<int()> call;
        std::string target;  // without "&SID=sim0001"
    } cases[] = {
        {[&] { return zx_dm_get_closed_positions(dm, "DEMO01", on_own<zx_dm_closed_position>, &calls); },
         "/zx2/get-portfolio-cp-zbin.php?portfolio=DEMO01"},
        {[&] { return zx_dm_get_my_trades(dm, "DEMO02", on_own<zx_dm_portfolio_trade>, &calls); },
         "/zx2/get-portfolio-mt-zbin.php?portfolio=DEMO02"},
        {[&] { return zx_dm_get_my_orders(dm, "A&B 1", on_own<zx_dm_order>, &calls); },
         "/zx2/get-portfolio-mo-zbin.php?portfolio=A%26B%201"},
        {[&] { return zx_dm_get_my_portfolio_real_pos(dm, "DEMO01", on_own<zx_dm_real_position>, &calls); },
         "/zx2/get-portfolio-rp-zbin.php?portfolio=DEMO01"},
    };
    // Runs parallel to the cases, so both must keep the same order. The third entry is unencoded:
    // encoding is for the request line only.
    const char *portfolios[] = {"DEMO01", "DEMO02", "A&B 1", "DEMO01"};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(cases[i].target);
        ASSERT_EQ(cases[i].call(), 0);
        // Waiting for each answer before the next call keeps last_target() on the query being
        // checked and calls[i] in step with the cases.
        ASSERT_TRUE(wait_calls(i + 1));
        EXPECT_EQ(last_target(), cases[i].target + "&SID=sim0001");
        // A successful query reports a positive status here, not 0.
        EXPECT_GT(calls[i].status, 0);
        EXPECT_EQ(calls[i].portfolio, portfolios[i]) << "handed back as given";
        EXPECT_EQ(calls[i].count, 1);
        EXPECT_EQ(calls[i].first, "MICEX/GAZP");
    }
    // None of the four queries may have put the connection into the failed state along the way.
    EXPECT_EQ(status.code_of(ZX_DM_STATE_FAILED), 0);
}

// A portfolio outside the login's accounts is never sent to the server.
TEST_F(DmOwnData, RefusedBeforeAnythingIsSent)
{
    login();
    // The channel's own request has to be counted before the number is noted, or it would arrive
    // later and look like a refused query that was sent after all.
    pump_for(100);  // the trades channel opens
    const size_t requests = sim.requests().size();
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"unknown portfolio", [&] { return zx_dm_get_my_orders(dm, "NOPE", on_own<zx_dm_order>, &calls); }, ZX_DM_E_UNKNOWN_NAME},
        {"portfolio with a query item", [&] { return zx_dm_get_my_trades(dm, "DEMO01&x=1", on_own<zx_dm_portfolio_trade>, &calls); }, ZX_DM_E_UNKNOWN_NAME},
        {"no portfolio", [&] { return zx_dm_get_closed_positions(dm, nullptr, on_own<zx_dm_closed_position>, &calls); }, ZX_DM_E_UNKNOWN_NAME},
        {"no callback", [&] { return zx_dm_get_my_portfolio_real_pos(dm, "DEMO01", nullptr, nullptr); }, ZX_DM_E_GENERAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZX_DM_ERROR_CODE(c.call()), c.code);
    }
    // Gives a request sent by mistake time to reach the server before the numbers are compared.
    pump_for(50);
    EXPECT_EQ(sim.requests().size(), requests);
    EXPECT_TRUE(calls.empty());
    // DEMO01 is a valid portfolio, so the refusal that follows can only come from the missing
    // connection.
    zx_dm_disconnect(dm, nullptr);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_my_orders(dm, "DEMO01", on_own<zx_dm_order>, &calls)),
              ZX_DM_E_NOT_CONNECTED);
}

// The caller tells a failed query from an empty one by its status.
TEST_F(DmOwnData, AFailedQueryIsNotAnEmptyOne)
{
    login();
    zxsim::add_query(sim, "/zx2/get-portfolio-mo-zbin.php", zxsim::zbin_reply("", zxsim::Fault::Forbidden));
    // Returns 0 because the request was accepted for sending; the refusal is not known until the
    // server answers.
    ASSERT_EQ(zx_dm_get_my_orders(dm, "DEMO01", on_own<zx_dm_order>, &calls), 0);
    ASSERT_TRUE(wait_calls(1));
    EXPECT_EQ(ZX_DM_ERROR_CODE(calls[0].status), ZX_DM_E_FORBIDDEN);
    EXPECT_EQ(calls[0].count, 0);
    EXPECT_EQ(calls[0].portfolio, "DEMO01");
    // The refusal is also announced as a connection state, in addition to the query's own
    // callback.
    EXPECT_TRUE(wait_state(ZX_DM_STATE_FAILED));
}
