// The query queue and the market queries end to end: the data manager
// logged in at the simulated trading server, queries issued, the requests
// the server received and the callbacks compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dm_query.h"
#include "sim_fixture.h"
#include "zbin_record_writer.h"
#include "zxsim_queries.h"

namespace {

// One decimal digit in each hex digit: 2012-02-14 10:15:30 and three zeros behind. Request lines
// carry it as 20120214101530, without the last three digits.
const zx_dm_time kTime = 0x2012021410153000ULL;

// One result callback as it came.
struct Call {
    std::string what;  // "trades", "guide" ...
    // The status as passed, 0 for success. Failures are compared through ZX_DM_ERROR_CODE, since
    // the value holds more than the code.
    int status;
    std::string key;
    int count;
    // Copies of the records, filled only by the trades callback, so that they can be compared
    // after the callback has returned.
    std::vector<zx_dm_trade> trades;
    // Message texts, or the symbols and list codes of a guide; empty for the other kinds.
    std::vector<std::string> texts;
};

// Gives all callbacks one user pointer type and one common sequence, so the order between
// different kinds of query can be checked. The index is not checked, which is why tests assert the
// size before they read an entry.
struct Calls {
    std::vector<Call> calls;
    size_t size() const { return calls.size(); }
    const Call &operator[](size_t i) const { return calls[i]; }
};

// Joins exchange and security as "MICEX/GAZP", so one comparison covers both names handed back.
void on_trades(void *user, zx_dm_connection *, int status, const char *exchange,
               const char *security, const zx_dm_trade *trades, int count)
{
    Call c{"trades", status, std::string(exchange) + "/" + security, count, {}, {}};
    // With a count of 0, as on a failed query, the range is empty and so is the copy.
    c.trades.assign(trades, trades + count);
    ((Calls *)user)->calls.push_back(c);
}

// Keeps the number of sessions but not their contents; the tests using it look at order, status
// and count.
void on_schedule(void *user, zx_dm_connection *, int status, const char *exchange,
                 const zx_dm_session *, int count)
{
    ((Calls *)user)->calls.push_back({"schedule", status, exchange, count, {}, {}});
}

void on_values(void *user, zx_dm_connection *, int status, const char *portfolio,
               const zx_dm_value_point *, int count)
{
    ((Calls *)user)->calls.push_back({"values", status, portfolio, count, {}, {}});
}

// Stores the first text of each message and turns a null text into "", since a std::string cannot
// be built from a null pointer.
void on_messages(void *user, zx_dm_connection *, int status, const char *channel,
                 const zx_dm_message *m, int count)
{
    Call c{"messages", status, channel, count, {}, {}};
    for (int i = 0; i < count; i++)
        c.texts.push_back(m[i].text1 ? m[i].text1 : "");
    ((Calls *)user)->calls.push_back(c);
}

// Reads the guide whatever the status is, so a failed query must also hand over a guide object,
// with its count at 0.
void on_guide(void *user, zx_dm_connection *, int status, const zx_dm_guide *g)
{
    Call c{"guide", status, "", g->count, {}, {}};
    for (int i = 0; i < g->count; i++)
        c.texts.push_back(g->securities[i].symbol);
    // The three lists follow the symbols, each code marked with its list number from 1: MICEX in
    // lists[0] is stored as "1:MICEX".
    for (int l = 0; l < 3; l++)
        for (int i = 0; i < g->lists[l].count; i++)
            c.texts.push_back(std::to_string(l + 1) + ":" + g->lists[l].pairs[i].code);
    ((Calls *)user)->calls.push_back(c);
}

// A reply for a held connection: the test thread must pump the client
// while the server side ends, so the reply keeps the socket and the end of
// the data follows with shutdown_send.
void answer(const std::shared_ptr<zxsim::Held> &held, zxsim::Reply reply)
{
    // Changes the local copy only, as the reply is taken by value. The order matters: first the
    // data, then the end of sending, without which the client would go on waiting for more.
    reply.end = zxsim::Reply::End::KeepOpen;
    held->connection->send_reply(reply);
    held->connection->shutdown_send();
}

class DmQuery : public SimTest {
protected:
    Calls calls;

    void login()
    {
        zxsim::add_login(sim, zxsim::LoginConfig{});
        sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    }
    // Looks for a held request without waiting and pumps the client between the looks, as the
    // client must run for its request to reach the server. Returns null after the timeout, so
    // callers assert the result before using it.
    std::shared_ptr<zxsim::Held> next_held(int timeout_ms = 3000)
    {
        std::shared_ptr<zxsim::Held> held;
        pump_until([&] { return (held = sim.take_held(0)) != nullptr; }, timeout_ms);
        return held;
    }
    bool wait_calls(size_t n, int timeout_ms = 3000)
    {
        return pump_until([&] { return calls.size() >= n; }, timeout_ms);
    }
    // The last request the server read for this path.
    zxsim::Request request_for(const std::string &path)
    {
        // Stays a default request if no path matches, so a missing request shows as an empty
        // target. The loop does not stop at a match: the later one replaces the earlier.
        zxsim::Request found;
        for (const auto &r : sim.requests())
            if (r.path == path)
                found = r;
        return found;
    }
    size_t queue_length()
    {
        // Walks the ring until it is back at the head; an empty list gives 0 because the head then
        // points to itself.
        size_t n = 0;
        for (list_node *p = dm->queries.next; p != &dm->queries; p = p->next)
            n++;
        return n;
    }
};

// The trade numbers are 2^32 + 1 and 2^32 + 2, which would be cut to 1 and 2 in 32 bits. The two
// trades also differ in price, amount and open interest, so a swapped pair would be noticed.
std::vector<zxsim::SimTrade> some_trades()
{
    return {{kTime, 101.5, 10, 4294967297LL, 0, 1}, {kTime, 101.75, 3, 4294967298LL, 12, 2}};
}

}  // namespace

// Three kinds of query are queued together, and the server holds each request until the test
// answers it. That makes the gap between two queries visible.
TEST_F(DmQuery, QueriesRunOneAtATimeInTheirOrder)
{
    login();
    // The beginning shared by the paths of all three queries, so one hold catches each of them.
    sim.hold("GET", "/zx2/get-");
    ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 10, on_trades, &calls), 0);
    ASSERT_EQ(zx_dm_get_schedule(dm, "MICEX", kTime, 0, on_schedule, &calls), 0);
    ASSERT_EQ(zx_dm_get_guide(dm, on_guide, &calls), 0);
    // Nothing has been pumped yet, so all three are still in the queue, the first one included.
    EXPECT_EQ(queue_length(), 3u);

    auto first = next_held();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->request.path, "/zx2/get-trades-zbin.php");
    // Long enough for a second request to arrive if the client opened queries side by side.
    pump_for(150);
    EXPECT_FALSE(sim.take_held(0)) << "the second query waits for the first";
    answer(first, zxsim::zbin_reply(zxsim::trade_records(some_trades())));

    auto second = next_held();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request.path, "/zx2/get-schedule-zbin.php");
    // The second request is already at the server here, and exactly one callback has run: the
    // first result is delivered before the next query opens.
    ASSERT_EQ(calls.size(), 1u) << "the first reply came before the second query opened";
    pump_for(100);
    EXPECT_FALSE(sim.take_held(0));
    answer(second, zxsim::zbin_reply(zxsim::session_records({{kTime, kTime}})));

    auto third = next_held();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->request.path, "/zx2/get-symbols-zbin.php");
    zxsim::SimGuide guide;
    guide.securities = {{"MICEX", "RU0007661625", "S", "GAZP", "Gazprom", "Gazprom ao"}};
    answer(third, zxsim::zbin_reply(zxsim::guide_records(guide)));

    ASSERT_TRUE(wait_calls(3));
    EXPECT_EQ(calls[0].what, "trades");
    EXPECT_EQ(calls[0].status, 0);
    EXPECT_EQ(calls[0].key, "MICEX/GAZP");
    ASSERT_EQ(calls[0].trades.size(), 2u);
    EXPECT_EQ(calls[0].trades[0].tradeno, 4294967297LL);
    EXPECT_EQ(calls[0].trades[1].open_int, 12);
    EXPECT_EQ(calls[1].what, "schedule");
    EXPECT_EQ(calls[1].count, 1);
    EXPECT_EQ(calls[2].what, "guide");
    EXPECT_EQ(calls[2].status, 0);
    // The guide has one security and no list entries, so its symbol is the only text.
    EXPECT_EQ(calls[2].texts, (std::vector<std::string>{"GAZP"}));
    EXPECT_EQ(queue_length(), 0u);
    // Pumps once more after the queue is empty, so that a callback run twice would be counted.
    pump_for(50);
    EXPECT_EQ(calls.size(), 3u);
    // The four states of the login and nothing after them: running queries does not change the
    // connection state.
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DmQuery, RequestLinesCarryTheCookieLastAndEncodedTexts)
{
    login();
    // Empty but complete replies are enough here, because the test compares the requests and not
    // the data.
    zxsim::add_query(sim, "/zx2/get-trades-zbin.php", zxsim::zbin_reply(zxsim::trade_records({})));
    zxsim::add_query(sim, "/zx2/get-portf-val-zbin.php",
                     zxsim::zbin_reply(zxsim::value_records({{kTime, 1.5}})));
    zxsim::add_query(sim, "/zx2/get-messages-zbin.php", zxsim::zbin_reply(zxsim::message_records({})));
    zxsim::add_query(sim, "/zx2/get-schedule-zbin.php", zxsim::zbin_reply(zxsim::session_records({})));

    // A security text that would add a query item, end the request line and
    // start a header if it went in as given.
    const char *nasty = "A&count=1 HTTP/1.0\r\nX-Evil: 1";
    ASSERT_EQ(zx_dm_get_trades_by_time(dm, "MICEX", nasty, kTime, 0x2012021418000000ULL,
                                       on_trades, &calls),
              0);
    // A start time of 0 leaves the since item out, so the line goes straight from portfolio to
    // count=30.
    ASSERT_EQ(zx_dm_get_portf_hist(dm, "DEMO01", 0, 30, on_values, &calls), 0);
    // The first two are checked before the next round is issued: request_for returns the latest
    // request of a path, and later queries use the same paths.
    ASSERT_TRUE(wait_calls(2));
    auto trades = request_for("/zx2/get-trades-zbin.php");
    EXPECT_EQ(trades.target,
              "/zx2/get-trades-zbin.php?exchange=MICEX&security=A%26count=1%20HTTP/1.0%0D%0AX-Evil:%201"
              "&since=20120214101530&till=20120214180000&SID=sim0001")
        << "'=', '/' and ':' may stay: only '&' starts an item";
    // No header of that name was parsed, so the line break in the text did not end the request
    // line.
    EXPECT_EQ(trades.header("X-Evil"), "");
    // Decoded again, the item is the full text, so encoding lost nothing.
    EXPECT_EQ(trades.query_item("security"), nasty);
    EXPECT_EQ(calls[0].key, std::string("MICEX/") + nasty) << "the callback gets the text as given";
    EXPECT_EQ(request_for("/zx2/get-portf-val-zbin.php").target,
              "/zx2/get-portf-val-zbin.php?interval=1day&portfolio=DEMO01&count=30&SID=sim0001");
    EXPECT_EQ(trades.header("User-Agent"), kTestAgent);
    EXPECT_EQ(trades.header("Host"), "127.0.0.1:" + std::to_string(sim.port()));

    ASSERT_EQ(zx_dm_get_portf_hist(dm, "DEMO01", 0x2012020100000000ULL, 5, on_values, &calls), 0);
    // The start is -4294967296 times 3, that is -12884901888, and must be written in full 64 bits.
    // The negative count goes out with its sign as well.
    ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", -4294967296LL * 3, -20, on_trades, &calls), 0);
    // The start 2^32 would be 0 if cut to 32 bits. The end of 0 is left out of the line, unlike
    // the 9 in the query further down.
    ASSERT_EQ(zx_dm_get_messages(dm, "news", 4294967296LL, 0, on_messages, &calls), 0);
    ASSERT_TRUE(wait_calls(5));
    EXPECT_EQ(request_for("/zx2/get-portf-val-zbin.php").query,
              "interval=1day&portfolio=DEMO01&since=20120201000000&count=5&SID=sim0001");
    EXPECT_EQ(request_for("/zx2/get-trades-zbin.php").query,
              "exchange=MICEX&security=GAZP&from=-12884901888&count=-20&SID=sim0001");
    EXPECT_EQ(request_for("/zx2/get-messages-zbin.php").query,
              "channel=news&from=4294967296&SID=sim0001");

    ASSERT_EQ(zx_dm_get_messages(dm, "a b", 7, 9, on_messages, &calls), 0);
    ASSERT_EQ(zx_dm_get_messages_by_time(dm, "news", kTime, 0, on_messages, &calls), 0);
    ASSERT_EQ(zx_dm_get_schedule(dm, "FORTS", kTime, 0x2012021500000000ULL, on_schedule, &calls), 0);
    ASSERT_TRUE(wait_calls(8));
    // Two of these three queries share the messages path, where request_for would show only the
    // later one, so all targets are collected and searched.
    std::vector<std::string> targets;
    for (const auto &r : sim.requests())
        targets.push_back(r.target);
    auto has = [&](const std::string &t) {
        return std::find(targets.begin(), targets.end(), t) != targets.end();
    };
    EXPECT_TRUE(has("/zx2/get-messages-zbin.php?channel=a%20b&from=7&to=9&SID=sim0001"));
    EXPECT_TRUE(has("/zx2/get-messages-zbin.php?channel=news&since=20120214101530&SID=sim0001"));
    EXPECT_TRUE(has("/zx2/get-schedule-zbin.php?exchange=FORTS&from=20120214101530&to=20120215000000&SID=sim0001"));
}

TEST_F(DmQuery, RefusalsComeBackAtOnceWithoutACallback)
{
    // Before login: not connected, nothing queued.
    zxsim::add_login(sim, zxsim::LoginConfig{});
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    // Called right after connect with nothing pumped in between, so the login cannot have
    // finished.
    int r = zx_dm_get_guide(dm, on_guide, &calls);
    EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_NOT_CONNECTED);
    EXPECT_TRUE(list_is_empty(&dm->queries));
    ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    // Names outside the login lists, also when they could be sent.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_trades(dm, "NYSE", "IBM", 0, 1, on_trades, &calls)),
              ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_trades_by_time(dm, nullptr, "X", 0, 0, on_trades, &calls)),
              ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_portf_hist(dm, "OTHER", 0, 1, on_values, &calls)),
              ZX_DM_E_UNKNOWN_NAME);
    // A missing message channel is a general error and not an unknown name, unlike a missing
    // exchange or portfolio.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_messages(dm, nullptr, 0, 0, on_messages, &calls)),
              ZX_DM_E_GENERAL);
    EXPECT_TRUE(list_is_empty(&dm->queries));
    // Time for a refused query to reach the server or to run its callback; both counts below must
    // stay as they are.
    pump_for(100);
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(sim.requests().size(), 2u) << "login and trades channel only";
}

// One rule for every request and adder: a missing exchange or portfolio is
// an unknown name, as one outside the login lists is, and a missing
// callback is refused (an entry without one would be dropped unheard).
TEST_F(DmQuery, MissingNamesAreUnknownAndMissingCallbacksRefused)
{
    login();
    const int unknown = ZX_DM_E_UNKNOWN_NAME, general = ZX_DM_E_GENERAL;
    // The orders and quote listeners of the first group lack the callback as well as the exchange
    // and must still return the unknown name, which fixes the order of the checks: the name first,
    // then the callback.
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"trades", [&] { return zx_dm_get_trades(dm, nullptr, "GAZP", 0, 1, on_trades, &calls); }, unknown},
        {"portfolio history", [&] { return zx_dm_get_portf_hist(dm, nullptr, 0, 1, on_values, &calls); }, unknown},
        {"schedule", [&] { return zx_dm_get_schedule(dm, nullptr, kTime, 0, on_schedule, &calls); }, unknown},
        {"trades listener", [&] { return zx_dm_add_trades_listener(dm, nullptr, "GAZP", on_trades, &calls); }, unknown},
        {"orders listener", [&] { return zx_dm_add_orders_listener(dm, nullptr, "GAZP", nullptr, &calls); }, unknown},
        {"quote listener", [&] { return zx_dm_add_quote_listener(dm, nullptr, "GAZP", nullptr, &calls); }, unknown},

        {"trades", [&] { return zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 1, nullptr, &calls); }, general},
        {"trades by time", [&] { return zx_dm_get_trades_by_time(dm, "MICEX", "GAZP", kTime, 0, nullptr, &calls); }, general},
        {"portfolio history", [&] { return zx_dm_get_portf_hist(dm, "DEMO01", 0, 1, nullptr, &calls); }, general},
        {"guide", [&] { return zx_dm_get_guide(dm, nullptr, &calls); }, general},
        {"schedule", [&] { return zx_dm_get_schedule(dm, "MICEX", kTime, 0, nullptr, &calls); }, general},
        {"messages", [&] { return zx_dm_get_messages(dm, "news", 1, 0, nullptr, &calls); }, general},
        {"messages by time", [&] { return zx_dm_get_messages_by_time(dm, "news", kTime, 0, nullptr, &calls); }, general},
        {"post", [&] { return zx_dm_post_message(dm, "admin", "s", "b", nullptr, &calls); }, general},
        {"command", [&] { return dm_command_send(dm, "/zx2/x.php?", "<x>", dm_command_done_short, "DEMO01",
                                                 "MICEX", "GAZP", 0, nullptr, &calls, 0); }, general},
        {"trades listener", [&] { return zx_dm_add_trades_listener(dm, "MICEX", "GAZP", nullptr, &calls); }, general},
        {"orders listener", [&] { return zx_dm_add_orders_listener(dm, "MICEX", "GAZP", nullptr, &calls); }, general},
        {"quote listener", [&] { return zx_dm_add_quote_listener(dm, "MICEX", "GAZP", nullptr, &calls); }, general},
        {"messages listener", [&] { return zx_dm_add_messages_listener(dm, "news", nullptr, &calls); }, general},
        {"info listener", [&] { return zx_dm_add_info_listener(dm, nullptr, &calls); }, general},
        {"exchanges", [&] { return zx_dm_get_exchanges(dm, nullptr, &calls); }, general},
        {"news channels", [&] { return zx_dm_get_news_channels(dm, nullptr, &calls); }, general},
        {"accounts", [&] { return zx_dm_get_user_accounts(dm, nullptr, &calls); }, general},
    };
    for (const Case &c : cases) {
        int r = c.call();
        // Checked apart from the code, because callers recognise a refusal by a negative result.
        EXPECT_LT(r, 0) << c.what;
        EXPECT_EQ(ZX_DM_ERROR_CODE(r), c.code) << c.what;
    }
    // A refused call must leave nothing behind: no queued query or command, no listener entry, and
    // no channel object created ahead of the check.
    EXPECT_TRUE(list_is_empty(&dm->queries));
    EXPECT_TRUE(list_is_empty(&dm->order_requests));
    EXPECT_TRUE(list_is_empty(&dm->info_listeners));
    EXPECT_TRUE(list_is_empty(&dm->trades.subscriptions));
    EXPECT_EQ(dm->orders.channel, nullptr);
    EXPECT_EQ(dm->quotes.channel, nullptr);
    EXPECT_EQ(dm->messages.channel, nullptr);
    pump_for(100);
    EXPECT_EQ(sim.requests().size(), 2u) << "login and trades channel only";
    EXPECT_EQ(calls.size(), 0u);
}

TEST_F(DmQuery, ReplyCutBeforeItsEndMarkReportsFailureAndTheNextQueryRuns)
{
    login();
    sim.hold("GET", "/zx2/get-");
    ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 10, on_trades, &calls), 0);
    ASSERT_EQ(zx_dm_get_guide(dm, on_guide, &calls), 0);
    auto first = next_held();
    ASSERT_TRUE(first);
    // The trades are sent but the reply stops short of its end mark. The callback below gets a
    // count of 0 and not the part that did arrive.
    answer(first, zxsim::zbin_reply(zxsim::trade_records(some_trades()), zxsim::Fault::CutBeforeEnd));
    // That the next request reaches the server also shows that the first query has ended, so its
    // callback can be checked without another wait.
    auto second = next_held();
    ASSERT_TRUE(second) << "the next query starts";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "trades");
    EXPECT_EQ(ZX_DM_ERROR_CODE(calls[0].status), ZX_DM_E_STREAM_ENDED);
    EXPECT_EQ(calls[0].count, 0);
    EXPECT_TRUE(calls[0].trades.empty());
    EXPECT_EQ(dm->state, ZX_DM_STATE_LOGGED_IN) << "a cut reply is no connection failure";

    // A directory cut inside a section is not a success either.
    zxsim::SimGuide guide;
    guide.securities = {{"MICEX", "c", "S", "GAZP", "g", "G"}, {"MICEX", "c", "S", "SBER", "s", "S"}};
    // The guide is gathered over several sections, so a cut could leave it half filled; the
    // callback must report the failure with a count of 0.
    answer(second, zxsim::zbin_reply(zxsim::guide_records(guide), zxsim::Fault::CutBeforeEnd));
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(calls[1].what, "guide");
    EXPECT_EQ(ZX_DM_ERROR_CODE(calls[1].status), ZX_DM_E_STREAM_ENDED);
    EXPECT_EQ(calls[1].count, 0);
    EXPECT_FALSE(status.has(ZX_DM_STATE_FAILED));
}

// A refused or failed request is treated more strictly than a cut reply: it ends the connection.
// The failed query gets the cause, and the ones queued behind it are told that there is no
// connection.
TEST_F(DmQuery, FailedQueryAbortsTheConnectionAndEveryQueryReportsOnce)
{
    struct Case {
        zxsim::Fault fault;
        int code;
    } cases[] = {{zxsim::Fault::Forbidden, ZX_DM_E_FORBIDDEN},
                 {zxsim::Fault::ServerError, ZX_DM_E_PROTOCOL}};
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.fault);
        // Each round counts from zero, so the calls and state reports of the round before are
        // dropped.
        calls.calls.clear();
        status.reports.clear();
        if (dm)
            zx_dm_close(dm);
        // The object is gone after the close, so the pointer is cleared before login() connects
        // anew.
        dm = nullptr;
        sim.log().clear();
        login();
        sim.hold("GET", "/zx2/get-");
        ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 10, on_trades, &calls), 0);
        ASSERT_EQ(zx_dm_get_guide(dm, on_guide, &calls), 0);
        ASSERT_EQ(zx_dm_get_schedule(dm, "MICEX", kTime, 0, on_schedule, &calls), 0);
        auto first = next_held();
        ASSERT_TRUE(first);
        // The fault goes into the first of three queued queries, so two are waiting behind it when
        // the connection ends.
        answer(first, zxsim::zbin_reply(zxsim::trade_records(some_trades()), c.fault));
        ASSERT_TRUE(wait_state(ZX_DM_STATE_CLOSED));
        // The same code reaches the state listener here and the failed query's own callback below.
        EXPECT_EQ(status.code_of(ZX_DM_STATE_FAILED), c.code);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].what, "trades");
        EXPECT_EQ(ZX_DM_ERROR_CODE(calls[0].status), c.code);
        EXPECT_EQ(calls[1].what, "guide");
        EXPECT_EQ(ZX_DM_ERROR_CODE(calls[1].status), ZX_DM_E_NOT_CONNECTED);
        EXPECT_EQ(calls[1].count, 0);
        EXPECT_EQ(calls[2].what, "schedule");
        EXPECT_EQ(ZX_DM_ERROR_CODE(calls[2].status), ZX_DM_E_NOT_CONNECTED);
        EXPECT_TRUE(list_is_empty(&dm->queries));
        // A while longer after the close: no further request may arrive, and no query may report a
        // second time.
        pump_for(100);
        EXPECT_FALSE(sim.take_held(0)) << "no query behind the failed one was opened";
        EXPECT_EQ(calls.size(), 3u);
    }
}

TEST_F(DmQuery, DisconnectReportsEveryQueuedQuery)
{
    login();
    sim.hold("GET", "/zx2/get-");
    ASSERT_EQ(zx_dm_get_guide(dm, on_guide, &calls), 0);
    ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 10, on_trades, &calls), 0);
    // Waits until the first query is at the server, so the disconnect meets one running and one
    // waiting query. The held request is not answered.
    auto first = next_held();
    ASSERT_TRUE(first);
    zx_dm_disconnect(dm, nullptr);
    ASSERT_TRUE(wait_state(ZX_DM_STATE_CLOSED));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "guide");
    EXPECT_EQ(ZX_DM_ERROR_CODE(calls[0].status), ZX_DM_E_NOT_CONNECTED);
    EXPECT_EQ(calls[1].what, "trades");
    EXPECT_EQ(ZX_DM_ERROR_CODE(calls[1].status), ZX_DM_E_NOT_CONNECTED);
    // The login states and then -2 for closed, with no failure between them: an asked-for
    // disconnect is not reported as an error.
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4, -2}));
    // Closing a live connection reports its queries as well.
    calls.calls.clear();
    zx_dm_close(dm);
    dm = nullptr;
    status.reports.clear();
    login();
    // Nothing is pumped between this call and the close, so the callback counted below has to run
    // inside zx_dm_close.
    ASSERT_EQ(zx_dm_get_guide(dm, on_guide, &calls), 0);
    zx_dm_close(dm);
    dm = nullptr;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_LT(calls[0].status, 0);
}

// Records must be put together again however the data is cut up on its way.
TEST_F(DmQuery, SplitRecordsAndLongMessagesArriveWhole)
{
    login();
    std::string text(3000, 'm');
    // A repeating alphabet instead of one letter: a piece lost, doubled or out of place shifts the
    // letters, which 3000 equal characters would mostly hide.
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (char)('a' + i % 26);
    // Pieces of size 1, so a record is split at every point it can be, inside numbers too.
    zxsim::Delivery bytewise{{1}, 0, 0};
    zxsim::add_query(sim, "/zx2/get-trades-zbin.php",
                     zxsim::zbin_reply(zxsim::trade_records(some_trades()), zxsim::Fault::None,
                                       bytewise));
    zxsim::add_query(sim, "/zx2/get-messages-zbin.php",
                     zxsim::zbin_reply(zxsim::message_records({{4294967299LL, kTime, text, "", "x"}}),
                                       zxsim::Fault::None, zxsim::Delivery{{700}, 2, 0}));
    ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 2, on_trades, &calls), 0);
    ASSERT_EQ(zx_dm_get_messages(dm, "news", 1, 0, on_messages, &calls), 0);
    // Sending in small pieces takes longer, hence 5000 ms in place of the usual 3000.
    ASSERT_TRUE(wait_calls(2, 5000));
    ASSERT_EQ(calls[0].trades.size(), 2u);
    EXPECT_EQ(calls[0].trades[0].tradeno, 4294967297LL);
    EXPECT_EQ(calls[0].trades[1].tradeno, 4294967298LL);
    EXPECT_EQ(calls[0].trades[0].price, 101.5);
    EXPECT_EQ(calls[1].status, 0);
    ASSERT_EQ(calls[1].texts.size(), 1u);
    // Compares all 3000 characters, so the length and each joint between the pieces are covered.
    EXPECT_EQ(calls[1].texts[0], text);
}

TEST_F(DmQuery, GuideSectionsInAnyOrderComeInOneCallbackAtClose)
{
    login();
    zxsim::SimGuide guide;
    guide.securities = {{"MICEX", "c", "S", "GAZP", "g", "G"}};
    // Two lists are filled and the third stays empty, which must be accepted and add no entry.
    guide.lists[0] = {{"MICEX", "Moscow"}, {"FORTS", "Futures"}};
    guide.lists[1] = {{"S", "Shares"}};
    zxsim::add_query(sim, "/zx2/get-symbols-zbin.php", zxsim::zbin_reply(zxsim::guide_records(guide)));
    ASSERT_EQ(zx_dm_get_guide(dm, on_guide, &calls), 0);
    ASSERT_TRUE(wait_calls(1));
    EXPECT_EQ(calls[0].status, 0);
    // Symbols first, then the lists in their order, all in a single call; the empty third list
    // leaves no "3:" text.
    EXPECT_EQ(calls[0].texts,
              (std::vector<std::string>{"GAZP", "1:MICEX", "1:FORTS", "2:S"}));
    // The guide has no items of its own, so the session item follows the question mark directly
    // with its "&".
    EXPECT_EQ(request_for("/zx2/get-symbols-zbin.php").target,
              "/zx2/get-symbols-zbin.php?&SID=sim0001");
}

// A complete reply of the wrong kind is a protocol error and ends the connection, whereas a reply
// that is merely cut short leaves it logged in.
TEST_F(DmQuery, MalformedReplyAbortsWithProtocolError)
{
    login();
    zbin::RecordWriter w;
    // A string where a trade record is expected, closed by a regular end mark, so the fault lies
    // in the type and not in missing data.
    w.string("not a trade").end();
    zxsim::add_query(sim, "/zx2/get-trades-zbin.php", zxsim::zbin_reply(w.text()));
    ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 2, on_trades, &calls), 0);
    ASSERT_TRUE(wait_state(ZX_DM_STATE_CLOSED));
    EXPECT_EQ(status.code_of(ZX_DM_STATE_FAILED), ZX_DM_E_PROTOCOL);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(ZX_DM_ERROR_CODE(calls[0].status), ZX_DM_E_PROTOCOL);
}

namespace {
// Runs a hook inside the trades callback, then records the call.
struct Hooked {
    // Where the call is recorded; the Hooked object itself is the user pointer of the query and
    // has to outlive it.
    Calls *calls;
    std::function<void(zx_dm_connection *)> hook;
    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // the user pointer.
    static void cb(void *user, zx_dm_connection *dm, int status, const char *exchange,
                   const char *security, const zx_dm_trade *trades, int count)
    {
        Hooked *self = (Hooked *)user;
        // Recorded before the hook runs, so a call caused by the hook stands behind this one in
        // the sequence.
        on_trades(self->calls, dm, status, exchange, security, trades, count);
        // Calling an empty std::function would throw, so a missing hook is skipped.
        if (self->hook)
            self->hook(dm);
    }
};
}  // namespace

TEST_F(DmQuery, CallbacksMayIssueQueriesOrEndTheConnection)
{
    login();
    zxsim::add_query(sim, "/zx2/get-trades-zbin.php", zxsim::zbin_reply(zxsim::trade_records(some_trades())));
    zxsim::add_query(sim, "/zx2/get-schedule-zbin.php", zxsim::zbin_reply(zxsim::session_records({})));
    // The last query of the queue starts another from its callback: it runs
    // at once and is not opened twice.
    Hooked chain{&calls, [&](zx_dm_connection *d) {
                     EXPECT_EQ(zx_dm_get_schedule(d, "MICEX", kTime, 0, on_schedule, &calls), 0);
                 }};
    ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 2, Hooked::cb, &chain), 0);
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(calls[1].what, "schedule");
    EXPECT_EQ(calls[1].status, 0);
    pump_for(100);
    // Login, trades channel, the trades query and one schedule query; a fifth would mean that the
    // chained query was opened twice.
    EXPECT_EQ(sim.requests().size(), 4u);

    // A callback that ends the connection while its reply is being parsed:
    // the running query is freed once its parser returns, the one behind it
    // reports.
    Hooked abort_it{&calls, [](zx_dm_connection *d) {
                        // Builds a result the way the library packs it: the code from bit 20
                        // upwards and 1 in the low bits. The shift is done unsigned and the result
                        // cast back to int.
                        dm_abort(d, (int)((unsigned)ZX_DM_E_GENERAL << 20 | 1), NULL);
                    }};
    ASSERT_EQ(zx_dm_get_trades(dm, "MICEX", "GAZP", 0, 2, Hooked::cb, &abort_it), 0);
    // Waits behind the query whose callback aborts, so it never gets its turn and no reply is set
    // up for its path.
    ASSERT_EQ(zx_dm_get_guide(dm, on_guide, &calls), 0);
    ASSERT_TRUE(wait_state(ZX_DM_STATE_CLOSED));
    // The two calls of the first half plus one for each query here: the aborted connection does
    // not report the trades query again.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].what, "trades");
    // The data had already been handed over with success when the hook ended the connection, so
    // its status stays 0.
    EXPECT_EQ(calls[2].status, 0);
    EXPECT_EQ(calls[3].what, "guide");
    EXPECT_EQ(ZX_DM_ERROR_CODE(calls[3].status), ZX_DM_E_NOT_CONNECTED);
    EXPECT_TRUE(list_is_empty(&dm->queries));
}
