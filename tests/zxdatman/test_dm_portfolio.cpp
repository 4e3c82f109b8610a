// The portfolio channel and the order commands end to end against the
// simulated trading server's order book: first data, placements, moves,
// cancels and fills arriving as portfolio records; the ping, the server's
// end of a channel, replays and removal; every builder's request line word
// for word; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dm_portfolio.h"
#include "sim_fixture.h"
#include "zxsim_portfolio.h"
#include "zxsim_queries.h"

namespace {

// One answered command. on_order and on_command both append here, so a test counts answers by the
// vector's size whatever kind of command it sent. The reply is kept as a std::string and stays
// readable after the callback's own pointer has gone.
struct OrderResult {
    int status;
    int64_t orderno;
    std::string reply;
    int cookie;
};

// The user pointer must be the fixture's vector of OrderResult; the cast has no check. A null
// reply is stored as "<null>", because building a std::string from a null pointer is undefined,
// and the text then shows up in a failed comparison.
void on_order(void *user, zx_dm_connection *, int status, const char *, const char *,
              const char *, int64_t orderno, const char *reply, int cookie)
{
    ((std::vector<OrderResult> *)user)->push_back({status, orderno, reply ? reply : "<null>", cookie});
}

// This callback type has no order number and no cookie, so both are stored as 0 and say nothing
// about the command.
void on_command(void *user, zx_dm_connection *, int status, const char *, const char *,
                const char *, const char *reply)
{
    ((std::vector<OrderResult> *)user)->push_back({status, 0, reply ? reply : "<null>", 0});
}

// What the portfolio listeners were handed.
struct Book {
    // Arrival order across all the callbacks; the vectors below keep order only within one kind.
    // Trades and deals leave nothing but their count here.
    std::vector<std::string> calls;  // "money", "orders:N", ...
    // Grows over the whole test: the tests clear calls but not the records, so back() is the
    // newest record and index 0 the first one ever delivered.
    std::vector<zx_dm_order> orders;
    std::vector<zx_dm_position> positions;
    std::vector<zx_dm_money> money;
    // Optional action run inside the callback, for tests that change the listeners while records
    // are being delivered.
    std::function<void(zx_dm_connection *)> during;
    // Callbacks store their records first and call this last, and the name is pushed before the
    // hook runs. A hook can therefore read both the records and calls.back() for the callback it
    // is in.
    void note(const std::string &what, zx_dm_connection *dm)
    {
        calls.push_back(what);
        if (during)
            during(dm);
    }
};

void on_money(void *u, zx_dm_connection *dm, int, const char *p, const zx_dm_money *m)
{
    // EXPECT and not ASSERT: a failed ASSERT would return from the callback with nothing recorded,
    // and the waiting test would report a timeout instead of the wrong name.
    EXPECT_STREQ(p, "DEMO01");
    ((Book *)u)->money.push_back(*m);
    ((Book *)u)->note("money", dm);
}
// A count of 0 inserts nothing but is still noted as "orders:0", which is how a test sees that an
// empty table was delivered.
void on_orders(void *u, zx_dm_connection *dm, int, const char *, const zx_dm_order *o, int n)
{
    ((Book *)u)->orders.insert(((Book *)u)->orders.end(), o, o + n);
    ((Book *)u)->note("orders:" + std::to_string(n), dm);
}
// The array is ignored; only the number of trades is checked by these tests.
void on_trades(void *u, zx_dm_connection *dm, int, const char *, const zx_dm_portfolio_trade *, int n)
{
    ((Book *)u)->note("trades:" + std::to_string(n), dm);
}
// Keeps the positions as well as the count, since side, amount and average price are compared
// after a fill.
void on_positions(void *u, zx_dm_connection *dm, int, const char *, const zx_dm_position *p, int n)
{
    ((Book *)u)->positions.insert(((Book *)u)->positions.end(), p, p + n);
    ((Book *)u)->note("positions:" + std::to_string(n), dm);
}
void on_deals(void *u, zx_dm_connection *dm, int, const char *, const zx_dm_closed_position *, int n)
{
    ((Book *)u)->note("deals:" + std::to_string(n), dm);
}

// Puts order and counts into one comparable string: {"money", "orders:0"} gives "money orders:0",
// and an empty vector gives "". A failed comparison then prints the whole sequence.
std::string joined(const std::vector<std::string> &v)
{
    std::string out;
    for (const std::string &s : v)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

class DmPortfolio : public SimTest {
protected:
    // Built on the simulated server of the base class, which is constructed before this member and
    // destroyed after it.
    zxsim::Portfolios book{sim};
    // Shared by both command callbacks and not cleared by the tests, so the counts given to
    // wait_results run from the start of the test.
    std::vector<OrderResult> results;
    Book seen;

    // The routes and the portfolio must be in place before connect. The 1000 is the opening cash
    // that the first money record and the later sums start from. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void login()
    {
        zxsim::add_login(sim, zxsim::LoginConfig{});
        sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
        book.add("DEMO01", 1000);
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    }
    // One Book serves as the user pointer of the five callbacks; the null pairs are the kinds of
    // record these tests do not listen to. The key selects the channel, so two keys on DEMO01 give
    // two channels, and into sends the records to a second Book.
    int listen(void *key = nullptr, int revalue = 0, Book *into = nullptr)
    {
        Book *b = into ? into : &seen;
        return zx_dm_add_portfolio_listener(dm, "DEMO01", on_money, b, on_orders, b, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr,
                                            on_trades, b, on_positions, b, on_deals, b, revalue,
                                            key);
    }
    // Repeats the callbacks, user pointers and key given to listen. A listener added with its own
    // Book must be removed with that same Book.
    int unlisten(void *key = nullptr, Book *from = nullptr)
    {
        Book *b = from ? from : &seen;
        return zx_dm_remove_portfolio_listener(dm, "DEMO01", on_money, b, on_orders, b, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr,
                                               on_trades, b, on_positions, b, on_deals, b, key);
    }
    // True once at least n calls are in, counted from the last clear. More than n also passes, so
    // tests that need the exact number compare joined(seen.calls) afterwards.
    bool wait_calls(size_t n) { return pump_until([&] { return seen.calls.size() >= n; }); }
    bool wait_results(size_t n) { return pump_until([&] { return results.size() >= n; }); }
    // Short form for the common order: by default a buy (1), valid for the day, without condition
    // or stop price, with cookie 7. Type 1 goes out as MARKET and type 2 as LIMIT.
    int place(int type, double price, double amount, int action = 1)
    {
        return zx_dm_place_order(dm, "DEMO01", "MICEX", "GAZP", action, type, 1, 0, price,
                                 zx_dm_no_value(), amount, nullptr, nullptr, 0, on_order,
                                 &results, 7);
    }
    // Valid only once the server has read a request, since back() on an empty vector is undefined.
    // The tests wait for the command's answer first, which also makes that command the newest
    // request.
    std::string last_target() { return sim.requests().back().target; }
};

}  // namespace

// Follows one order through its life. Each step waits twice, for the command's answer and for the
// record on the portfolio channel, because the two arrive through different requests and neither
// stands for the other.
TEST_F(DmPortfolio, OrdersPlacedMovedAndCancelledArriveAsRecords)
{
    login();
    ASSERT_EQ(listen(), 0);
    ASSERT_TRUE(wait_calls(4));
    // The first data of an empty book is four calls. A positions listener is registered too, but
    // the empty position table brings no call, so waiting for five would time out.
    EXPECT_EQ(joined(seen.calls), "money orders:0 trades:0 deals:0");
    EXPECT_EQ(seen.money[0].cash, 1000);
    EXPECT_TRUE(sim.log().contains("GET /zx2/portfolio-zbin?portfolio=DEMO01&SID=sim0001 HTTP/1.0"));

    // Restarts the count for wait_calls. The results are not cleared, so wait_results goes on with
    // 1, 2, 3 and 4 through the test.
    seen.calls.clear();
    ASSERT_EQ(place(2, 101.5, 10), 0);
    ASSERT_TRUE(wait_results(1));
    ASSERT_TRUE(wait_calls(1));
    // The stop price was passed as "no value" and is written as 0.000000, not left out. Prices
    // carry six decimals, the amount 10 none, and the cookie travels as ext_order_id.
    EXPECT_EQ(last_target(), "/zx2/place-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP"
                             "&action=BUY&type=LIMIT&validity=DAY&price=101.500000"
                             "&stop_price=0.000000&amount=10&ext_order_id=7&SID=sim0001");
    // Taken from the server's own book, so the number in the callback and the one in the channel
    // record are both compared with the source and not just with each other.
    const int64_t orderno = book.orders("DEMO01").at(0).orderno;
    EXPECT_EQ(results[0].orderno, orderno) << "the number comes from X-Order-NO";
    EXPECT_EQ(results[0].reply, zxsim::kReplyDone);
    EXPECT_EQ(results[0].cookie, 7);
    EXPECT_EQ(seen.orders.back().orderno, orderno);
    EXPECT_EQ(seen.orders.back().state, zxsim::kOrderActive);
    EXPECT_EQ(seen.orders.back().cookie, 7);

    // The new price 102.25 has an exact binary form, so the record can be compared with EXPECT_EQ
    // after its way through text and back.
    ASSERT_EQ(zx_dm_move_order(dm, "DEMO01", orderno, 102.25, 0, on_order, &results), 0);
    ASSERT_TRUE(wait_results(2));
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(last_target(), "/zx2/move-order.php?portfolio=DEMO01&orderno=" +
                                 std::to_string(orderno) + "&price=102.250000&forced=0&SID=sim0001");
    EXPECT_EQ(results[1].reply, zxsim::kReplyDone);
    EXPECT_EQ(seen.orders.back().price, 102.25);

    // The answer only says that the order will be cancelled. The cancelled state itself arrives as
    // the third record on the channel, so both waits are needed before the state is compared.
    ASSERT_EQ(zx_dm_cancel_order(dm, "DEMO01", "MICEX", "GAZP", 0, orderno, on_order, &results), 0);
    ASSERT_TRUE(wait_results(3));
    ASSERT_TRUE(wait_calls(3));
    EXPECT_EQ(results[2].reply, zxsim::kReplyWillCancel);
    EXPECT_EQ(results[2].orderno, orderno);
    EXPECT_EQ(seen.orders.back().state, zxsim::kOrderCancelled);
    EXPECT_EQ(book.orders("DEMO01").at(0).state, zxsim::kOrderCancelled);

    // A cancel of an order that is no longer live: the server's text.
    ASSERT_EQ(zx_dm_cancel_order(dm, "DEMO01", "MICEX", "GAZP", 0, orderno, on_order, &results), 0);
    // Only the answer is awaited here. The refusal reaches the callback as reply text, and the
    // connection stays logged in.
    ASSERT_TRUE(wait_results(4));
    EXPECT_EQ(results[3].reply, "Order not found");
    EXPECT_EQ(dm->state, ZX_DM_STATE_LOGGED_IN);
}

// A market order that fills at once, then a second one that reduces the position, with the cash
// and the position sizes worked out from the last price of 50.
TEST_F(DmPortfolio, AFillBringsOrderTradePositionAndMoney)
{
    login();
    // A market order carries no price of its own, so the last price must be set before it is
    // placed; the average price checked below is this 50.
    book.set_last("MICEX", "GAZP", 50);
    ASSERT_EQ(listen(), 0);
    ASSERT_TRUE(wait_calls(4));
    seen.calls.clear();
    ASSERT_EQ(place(1, 0, 3, 2), 0);  // sell 3 at market
    ASSERT_TRUE(wait_calls(5));
    // Two order records come for one placement, the second in the filled state, followed by the
    // trade, the position and the money. The string fixes that order as well as the counts.
    EXPECT_EQ(joined(seen.calls), "orders:1 orders:1 trades:1 positions:1 money");
    EXPECT_EQ(seen.orders.back().state, zxsim::kOrderFilled);
    ASSERT_EQ(seen.positions.size(), 1u);
    // A short position is told by side 2 with a positive amount: selling 3 from nothing gives side
    // 2 and amount 3, not -3.
    EXPECT_EQ(seen.positions[0].side, 2);
    EXPECT_EQ(seen.positions[0].amount, 3);
    EXPECT_EQ(seen.positions[0].avprice, 50);
    // Opening cash 1000 plus 3 sold at 50 makes 1150.
    EXPECT_EQ(seen.money.back().cash, 1150);

    // A second add with the same key and only a positions callback: the
    // table at once, the other listeners kept.
    Book replayed;
    // The null key is the one listen() used, so this joins the existing channel. Nothing is pumped
    // before the check below, so the replay has to happen inside this call.
    ASSERT_EQ(zx_dm_add_portfolio_listener(dm, "DEMO01", nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, on_positions, &replayed, nullptr,
                                           nullptr, 0, nullptr),
              0);
    EXPECT_EQ(joined(replayed.calls), "positions:1");
    seen.calls.clear();
    // Buys 1 back against the short 3. The position record now goes to the new listener, which
    // leaves four calls for the first Book where the earlier fill brought five.
    ASSERT_EQ(place(1, 0, 1, 1), 0);
    // Waits for both Books in one condition, since the calls of one say nothing about whether the
    // other has been served.
    ASSERT_TRUE(pump_until([&] { return replayed.calls.size() >= 2 && seen.calls.size() >= 4; }));
    EXPECT_EQ(joined(seen.calls), "orders:1 orders:1 trades:1 money");
    // The short 3 less the 1 bought leaves 2.
    EXPECT_EQ(replayed.positions.back().amount, 2);
}

TEST_F(DmPortfolio, PingGoesOnThePortfolioChannel)
{
    login();
    ASSERT_EQ(listen(), 0);
    ASSERT_TRUE(wait_calls(4));
    // No call of the test triggers the ping, so the client is simply pumped, for up to 4000 ms,
    // until the server has read a command on the channel.
    ASSERT_TRUE(pump_until([&] { return !book.commands("DEMO01").empty(); }, 4000));
    EXPECT_EQ(book.commands("DEMO01")[0], "PING 1");
    // Gives the ping's answer time to arrive. Without this the count would be compared before the
    // client had read anything, and the check would prove nothing.
    pump_for(50);
    EXPECT_EQ(seen.calls.size(), 4u) << "the ping's answer changes nothing";
    EXPECT_EQ(dm->state, ZX_DM_STATE_LOGGED_IN);
}

TEST_F(DmPortfolio, ServerEndingTheChannelFailsTheConnection)
{
    login();
    ASSERT_EQ(listen(), 0);
    ASSERT_TRUE(wait_calls(4));
    // Ends the channel from the server's side; the client has asked for nothing and must notice by
    // itself.
    ASSERT_TRUE(book.close("DEMO01"));
    ASSERT_TRUE(wait_state(ZX_DM_STATE_CLOSED));
    // The failure is reported on the way to the closed state, so it is looked up among the
    // recorded reports after the wait for CLOSED.
    EXPECT_EQ(status.code_of(ZX_DM_STATE_FAILED), ZX_DM_E_STREAM_ENDED)
        << "its listeners would otherwise wait for updates that never come";
    EXPECT_TRUE(list_is_empty(&dm->portfolio_channels));
}

TEST_F(DmPortfolio, LastRemovalClosesTheChannelAndTeardownFreesTheRest)
{
    login();
    // Only the addresses serve as keys; the values are not read and need no initialising.
    int key_a, key_b;
    ASSERT_EQ(listen(&key_a), 0);
    ASSERT_EQ(listen(&key_b), 0);
    // Both channels feed the same Book, and each delivers its own first data: 2 times 4 calls.
    ASSERT_TRUE(wait_calls(8));
    EXPECT_EQ(book.opened("DEMO01"), 2) << "one channel per key";
    EXPECT_EQ(unlisten(&key_a), 0);
    // Removing what is already gone returns 0 like a real removal, so a caller may remove twice.
    EXPECT_EQ(unlisten(&key_a), 0) << "no such channel any more";
    ASSERT_FALSE(list_is_empty(&dm->portfolio_channels));
    list_node *left = dm->portfolio_channels.next;
    // The list is a ring through its head, so a first node whose next is the head is the only one.
    EXPECT_EQ(left->next, &dm->portfolio_channels) << "one channel left";
    // The link is embedded in the channel, and list_entry steps back from it to the whole object.
    // The key shows that the right one of the two was removed.
    EXPECT_EQ(list_entry(left, dm_portfolio_channel, link)->key, &key_b);
    // Disconnects with key_b's channel still open, so that the teardown and not a removal has to
    // empty the list.
    zx_dm_disconnect(dm, nullptr);
    ASSERT_TRUE(wait_state(ZX_DM_STATE_CLOSED));
    EXPECT_TRUE(list_is_empty(&dm->portfolio_channels));
}

// Two channels of one portfolio are two subscriptions at the server: each
// gets every change, whichever of them opened last, and the end of one
// leaves the other served.
TEST_F(DmPortfolio, EachChannelOfAPortfolioGetsEveryChange)
{
    login();
    // A separate Book for the second channel, so that the calls of the two can be told apart.
    Book later;
    int key_a, key_b;
    ASSERT_EQ(listen(&key_a), 0);
    ASSERT_TRUE(wait_calls(4));
    ASSERT_EQ(listen(&key_b, 0, &later), 0);
    ASSERT_TRUE(pump_until([&] { return later.calls.size() >= 4; }));
    // Drops the first data of both channels; from here on each entry stands for a change made by
    // an order.
    seen.calls.clear();
    later.calls.clear();
    ASSERT_EQ(place(2, 101.5, 10), 0);
    ASSERT_TRUE(pump_until([&] { return !seen.calls.empty() && !later.calls.empty(); }));

    // Removes the channel that was opened last. The order placed next must still reach the first
    // one.
    EXPECT_EQ(unlisten(&key_b, &later), 0);
    ASSERT_EQ(place(2, 101, 5), 0);
    ASSERT_TRUE(wait_calls(2));
    // Leaves time for a stray record to reach the removed listener, which would turn its single
    // "orders:1" into two.
    pump_for(50);
    EXPECT_EQ(joined(seen.calls), "orders:1 orders:1");
    EXPECT_EQ(joined(later.calls), "orders:1");
    EXPECT_EQ(dm->state, ZX_DM_STATE_LOGGED_IN);
}

// The listener takes itself off the channel in the middle of the first data, while the rest of
// that data is still waiting to be handed out.
TEST_F(DmPortfolio, ListenerRemovingItselfDuringTheFold)
{
    login();
    seen.during = [&](zx_dm_connection *c) {
        // "orders:0" is the second of the four first calls, so the calls for trades and deals are
        // still to come when the removal happens.
        if (seen.calls.back() == "orders:0") {
            seen.during = nullptr;
            zx_dm_remove_portfolio_listener(c, "DEMO01", on_money, &seen, on_orders, &seen,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            on_trades, &seen, on_positions, &seen, on_deals,
                                            &seen, nullptr);
        }
    };
    ASSERT_EQ(listen(), 0);
    ASSERT_TRUE(wait_calls(2));
    // Time for "trades:0" and "deals:0" to turn up if the removal were ignored; the string below
    // shows that they do not.
    pump_for(50);
    EXPECT_EQ(joined(seen.calls), "money orders:0");
    EXPECT_TRUE(list_is_empty(&dm->portfolio_channels));
    EXPECT_EQ(dm->state, ZX_DM_STATE_LOGGED_IN);
}

TEST_F(DmPortfolio, AddingIsRefusedWithoutLoginOrForAnUnknownPortfolio)
{
    // The steps of login() are written out because the first refusal must be seen between connect
    // and the logged-in state, which login() would wait past.
    zxsim::add_login(sim, zxsim::LoginConfig{});
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    // connect has returned 0, but nothing has been pumped, so the login is still open. The
    // returned value holds more than the code, hence the macro around it.
    EXPECT_EQ(ZX_DM_ERROR_CODE(listen()), ZX_DM_E_NOT_CONNECTED);
    ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_portfolio_listener(
                  dm, "NOPE", on_money, &seen, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, 0, nullptr)),
              ZX_DM_E_UNKNOWN_NAME);
    // A null portfolio gets the same code as a name outside the login list, so callers have one
    // case to handle.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_portfolio_listener(
                  dm, nullptr, on_money, &seen, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, 0, nullptr)),
              ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_portfolio_listener(
                  dm, "DEMO01", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, 0, nullptr)),
              ZX_DM_E_GENERAL)
        << "no listener at all";
    EXPECT_TRUE(list_is_empty(&dm->portfolio_channels));
}

// Every builder's request line, word for word, against a server that
// answers every command.
TEST_F(DmPortfolio, RequestLinesOfEveryBuilder)
{
    login();
    // One canned answer for every command, so that the cases need no valid order in the server's
    // book.
    zxsim::CommandReply any;
    any.tag = "any";
    // The paths are beginnings: "/zx2/place" also answers place-order.php, place-basket-order.php
    // and the others that start so.
    for (const char *path : {"/zx2/place", "/zx2/cancel", "/zx2/close", "/zx2/move"})
        zxsim::add_command(sim, "GET", path, any);
    zx_dm_trailing_order macd;
    // Fields not set below must be zero, as the expected line shows with flags=0.
    memset(&macd, 0, sizeof macd);
    // The struct holds char pointers, so the literals are cast; they must not be written through.
    macd.exchange = (char *)"MICEX";
    macd.security = (char *)"GAZP";
    macd.action = 4;
    macd.type = 11;
    macd.amount = 2;
    macd.cond = 1;
    macd.interval = 9;
    macd.nintervals = 12;
    macd.order_type = 1;
    macd.price_shift = 3;
    // Sent as targetval=55.500000. The two copies below set "no value" instead, and their lines
    // have no targetval item at all.
    macd.targetval = 55.5;
    // Becomes target=SIGNAL, N=12, M=26 and K=9: the first number is a code written as a word, the
    // others go out as they are.
    macd.params.macd = {1, 12, 26, 9};
    // Still holds the MACD numbers in its parameters, yet its expected line stops after
    // mark_order_id: the type decides which parameters are sent.
    zx_dm_trailing_order momentum = macd;
    momentum.type = 10;
    momentum.targetval = zx_dm_no_value();
    zx_dm_trailing_order ma = macd;
    ma.type = 8;
    ma.targetval = zx_dm_no_value();
    // The codes turn into words such as LOW, BID and EMA, while 0.5 and 1.5 go out as vshift and
    // hshift with six decimals.
    ma.params.ma = {7, 2, 1, 0, 0.5, 1.5};
    // The values after the zeros are SELL (2), LIMIT (2), STRANGLE (3), the value 10.5 and the
    // amount 4; the zeros leave no trace in the line.
    zx_dm_spread_order spread = {(char *)"FORTS", (char *)"RIH2", (char *)"RIM2", 0, 0, 0, 2, 2, 3,
                                 10.5, 4};
    // Several cases use numbers that a narrower type would spoil: order number 4294967297 is 2^32
    // + 1 and would become 1 in 32 bits, and mark 4000000000 would turn negative as a signed int.
    // "A&B C" must arrive as A%26B%20C.
    struct Case {
        std::function<int()> call;
        std::string target;  // without "&SID=sim0001"
    } cases[] = {
        {[&] { return zx_dm_place_order(dm, "DEMO01", "MICEX", "GAZP", 1, 2, 1, 2, 101.5, zx_dm_no_value(), 10, "MICEX", "SBER", 99.125, on_order, &results, 7); },
         "/zx2/place-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&action=BUY&type=LIMIT&validity=DAY&price=101.500000&stop_price=0.000000&amount=10&cond=RAISE&cond_exchange=MICEX&cond_security=SBER&cond_price=99.125000&ext_order_id=7"},
        {[&] { return zx_dm_place_order(dm, "DEMO01", "MICEX", "A&B C", 2, 1, 2, 0, 0, 1, 1, nullptr, nullptr, 0, on_order, &results, -3); },
         "/zx2/place-order.php?portfolio=DEMO01&exchange=MICEX&security=A%26B%20C&action=SELL&type=MARKET&validity=GTC&price=0.000000&stop_price=1.000000&amount=1&ext_order_id=-3"},
        {[&] { return zx_dm_place_super_order(dm, "DEMO01", "MICEX", "GAZP", 3, 4, 1, 0, 1.5, 2.5, 3, nullptr, nullptr, 0, 1, on_order, &results); },
         "/zx2/place-super-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&action=SELLSHORT&type=STOPLIMIT&validity=DAY&price=1.500000&stop_price=2.500000&amount=3&forced=1"},
        {[&] { return zx_dm_place_super_order(dm, "DEMO01", "MICEX", "GAZP", 5, 6, 2, 1, 1, zx_dm_no_value(), 3, "FORTS", "RIH2", 4, 0, on_order, &results); },
         "/zx2/place-super-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&action=CLOSEALL&type=INTELMARKET&validity=GTC&price=1.000000&stop_price=0.000000&amount=3&cond=FALL&cond_exchange=FORTS&cond_security=RIH2&cond_price=4.000000"},
        {[&] { return zx_dm_cancel_super_order(dm, "DEMO01", "MICEX", "GAZP", 1, "SELL", on_command, &results); },
         "/zx2/cancel-super-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&forced=1&action=SELL"},
        {[&] { return zx_dm_place_takestop_order(dm, "DEMO01", "GAZP", "MICEX", 5, 2, 120, 90, zx_dm_no_value(), 1, on_order, &results, 8); },
         "/zx2/place-takestop-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&action=SELL&validity=DAY&stop_price=90.000000&price_take=120.000000&price_limit=0.000000&amount=5&mark_order_id=8"},
        {[&] { return zx_dm_place_basket_order(dm, "DEMO01", "MICEX", "blue chips", 1, 2, on_order, &results, 4000000000u); },
         "/zx2/place-basket-order.php?portfolio=DEMO01&basket=blue%20chips&action=BUY&amount=2&mark_orderid=4000000000"},
        {[&] { return zx_dm_place_trailing_order(dm, "DEMO01", &macd, on_order, &results, 6); },
         "/zx2/place-trailing-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&action=CLOSESHORT&type=MACD&flags=0&amount=2&cond=FALL&interval=day&nintervals=12&order_type=1&price_shift=3&mark_order_id=6&targetval=55.500000&target=SIGNAL&N=12&M=26&K=9"},
        {[&] { return zx_dm_place_trailing_order(dm, "DEMO01", &momentum, on_order, &results, 6); },
         "/zx2/place-trailing-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&action=CLOSESHORT&type=MOMENTUM&flags=0&amount=2&cond=FALL&interval=day&nintervals=12&order_type=1&price_shift=3&mark_order_id=6"},
        {[&] { return zx_dm_place_trailing_order(dm, "DEMO01", &ma, on_order, &results, 6); },
         "/zx2/place-trailing-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&action=CLOSESHORT&type=MA&flags=0&amount=2&cond=FALL&interval=day&nintervals=12&order_type=1&price_shift=3&mark_order_id=6&target=LOW&value=BID&vshift=0.500000&hshift=1.500000&sum=EMA"},
        {[&] { return zx_dm_place_spread_order(dm, "DEMO01", &spread, on_order, &results, 5); },
         "/zx2/place-spread-order.php?portfolio=DEMO01&exchange=FORTS&security1=RIH2&security2=RIM2&action=SELL&type=LIMIT&spread=STRANGLE&value=10.500000&amount=4&mark_orderid=5"},
        {[&] { return zx_dm_place_expiry_order(dm, "DEMO01", "FORTS", "RIH2", 2, on_order, &results, 1); },
         "/zx2/place-expiry-order.php?portfolio=DEMO01&exchange=FORTS&security=RIH2&amount=2&mark_orderid=1"},
        {[&] { return zx_dm_cancel_order(dm, "DEMO01", "MICEX", "GAZP", 2, 4294967297LL, on_order, &results); },
         "/zx2/cancel-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&orderno=4294967297&ordertype=TRAILING"},
        {[&] { return zx_dm_cancel_trailing_order(dm, "DEMO01", "MICEX", "GAZP", 11, on_order, &results); },
         "/zx2/cancel-trailing-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&orderno=11"},
        {[&] { return zx_dm_close_trailing_order(dm, "DEMO01", "MICEX", "GAZP", 12, on_order, &results); },
         "/zx2/close-trailing-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&orderno=12"},
        {[&] { return zx_dm_cancel_spread_order(dm, "DEMO01", "MICEX", "GAZP", 13, on_order, &results); },
         "/zx2/cancel-spread-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&orderno=13"},
        {[&] { return zx_dm_cancel_expiry_order(dm, "DEMO01", "MICEX", "GAZP", 14, on_order, &results); },
         "/zx2/cancel-expiry-order.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&orderno=14"},
        {[&] { return zx_dm_move_order(dm, "DEMO01", -2, 0.5, 1, on_order, &results); },
         "/zx2/move-order.php?portfolio=DEMO01&orderno=-2&price=0.500000&forced=1"},
        {[&] { return zx_dm_place_portfolio_order(dm, "DEMO01", 2, 0, 1, 1, on_command, &results); },
         "/zx2/place-portfolio-order.php?portfolio=DEMO01"},
        {[&] { return zx_dm_place_portfolio_order(dm, "DEMO01", 2, 2, 1.5, 1, on_command, &results); },
         "/zx2/place-portfolio-order.php?portfolio=DEMO01&validity=GTC&cond=RAISE&cond_value=1.500000&cond_metric=PERCENT"},
        {[&] { return zx_dm_cancel_portfolio_order(dm, "DEMO01", 1, on_command, &results); },
         "/zx2/cancel-portfolio-order.php?portfolio=DEMO01&which=LAST"},
        {[&] { return zx_dm_cancel_all_orders(dm, on_order, &results); },
         "/zx2/cancel-user-orders.php?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // The answers pile up over the cases, so each one waits for one more than there were
        // before its own call.
        size_t before = results.size();
        ASSERT_EQ(c.call(), 0);
        ASSERT_TRUE(wait_results(before + 1));
        // The session item is added with "&" in every case, also where no item stands before it,
        // so the cancel of all orders ends in "?&SID=sim0001".
        EXPECT_EQ(last_target(), c.target + "&SID=sim0001");
    }
}

// Everything refused is refused before anything is sent.
TEST_F(DmPortfolio, RefusedCommandsSendNothing)
{
    zxsim::add_login(sim, zxsim::LoginConfig{});
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    // Sent before the login has finished, yet the code is that of the unknown name: the name is
    // checked ahead of the connection state.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_cancel_order(dm, "NOPE", "MICEX", "GAZP", 0, 1, on_order,
                                                  &results)),
              ZX_DM_E_UNKNOWN_NAME)
        << "an unknown portfolio is told before the login";
    ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    pump_for(100);  // the trades channel opens
    // Taken after the trades channel has opened; a request of its own arriving later would look
    // like one sent by a refused command.
    const size_t requests = sim.requests().size();
    const double inf = INFINITY;
    std::string long_text(400, '&');  // 1200 bytes once encoded
    zx_dm_trailing_order bad_type;
    memset(&bad_type, 0, sizeof bad_type);
    bad_type.exchange = (char *)"MICEX";
    bad_type.security = (char *)"GAZP";
    // One above 11, which the request line test sends as MACD.
    bad_type.type = 12;
    zx_dm_trailing_order bad_target = bad_type;
    bad_target.type = 7;
    bad_target.params.price.target = 9;
    // Some cases break two rules and so fix the order of the checks: trailing type 12 is sent for
    // the unknown portfolio "NOPE" and must return the general code, so the type is looked at
    // before the name.
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;  // a code, or the plain value -1 of the takestop check
    } cases[] = {
        {"action outside its table", [&] { return zx_dm_place_order(dm, "DEMO01", "MICEX", "GAZP", 6, 2, 1, 0, 1, 0, 1, nullptr, nullptr, 0, on_order, &results, 0); }, ZX_DM_E_GENERAL},
        {"negative type", [&] { return zx_dm_place_order(dm, "DEMO01", "MICEX", "GAZP", 1, -1, 1, 0, 1, 0, 1, nullptr, nullptr, 0, on_order, &results, 0); }, ZX_DM_E_GENERAL},
        {"NaN price", [&] { return place(2, NAN, 1); }, ZX_DM_E_GENERAL},
        {"infinite amount", [&] { return place(2, 1, inf); }, ZX_DM_E_GENERAL},
        {"security too long for the line", [&] { return zx_dm_place_order(dm, "DEMO01", "MICEX", long_text.c_str(), 1, 2, 1, 0, 1, 0, 1, nullptr, nullptr, 0, on_order, &results, 0); }, ZX_DM_E_GENERAL},
        {"condition without its security", [&] { return zx_dm_place_order(dm, "DEMO01", "MICEX", "GAZP", 1, 2, 1, 1, 1, 0, 1, "MICEX", nullptr, 0, on_order, &results, 0); }, ZX_DM_E_GENERAL},
        {"no callback", [&] { return zx_dm_place_order(dm, "DEMO01", "MICEX", "GAZP", 1, 2, 1, 0, 1, 0, 1, nullptr, nullptr, 0, nullptr, nullptr, 0); }, ZX_DM_E_GENERAL},
        {"no exchange", [&] { return zx_dm_place_order(dm, "DEMO01", nullptr, "GAZP", 1, 2, 1, 0, 1, 0, 1, nullptr, nullptr, 0, on_order, &results, 0); }, ZX_DM_E_UNKNOWN_NAME},
        {"no portfolio", [&] { return zx_dm_move_order(dm, nullptr, 1, 1, 0, on_order, &results); }, ZX_DM_E_UNKNOWN_NAME},
        {"empty security of one cancel", [&] { return zx_dm_cancel_order(dm, "DEMO01", "MICEX", "", 0, 1, on_order, &results); }, ZX_DM_E_GENERAL},
        {"order kind outside its table", [&] { return zx_dm_cancel_order(dm, "DEMO01", "MICEX", "GAZP", 5, 1, on_order, &results); }, ZX_DM_E_GENERAL},
        {"super order with cond and forced", [&] { return zx_dm_place_super_order(dm, "DEMO01", "MICEX", "GAZP", 1, 2, 1, 1, 1, 0, 1, "MICEX", "SBER", 1, 1, on_order, &results); }, ZX_DM_E_GENERAL},
        {"takestop without its take price", [&] { return zx_dm_place_takestop_order(dm, "DEMO01", "GAZP", "MICEX", 1, 1, 0, 90, 0, 1, on_order, &results, 0); }, -1},
        {"trailing type 12", [&] { return zx_dm_place_trailing_order(dm, "NOPE", &bad_type, on_order, &results, 0); }, ZX_DM_E_GENERAL},
        {"trailing target outside its table", [&] { return zx_dm_place_trailing_order(dm, "DEMO01", &bad_target, on_order, &results, 0); }, ZX_DM_E_GENERAL},
        {"infinite move price", [&] { return zx_dm_move_order(dm, "DEMO01", 1, -inf, 0, on_order, &results); }, ZX_DM_E_GENERAL},
        {"which outside its table", [&] { return zx_dm_cancel_portfolio_order(dm, "DEMO01", 3, on_command, &results); }, ZX_DM_E_GENERAL},
        {"cancel all without callback", [&] { return zx_dm_cancel_all_orders(dm, nullptr, nullptr); }, ZX_DM_E_GENERAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int r = c.call();
        // The takestop check returns a bare -1 and not a packed error, so it is compared as it is,
        // without the macro that takes the code out.
        if (std::string(c.what).find("takestop") == 0)
            EXPECT_EQ(r, -1);
        else
            EXPECT_EQ(ZX_DM_ERROR_CODE(r), c.result);
    }
    // A command that was queued in spite of its error result would reach the server in this time
    // and raise the request count.
    pump_for(50);
    EXPECT_EQ(sim.requests().size(), requests);
    // A refusal is told by the return value alone; the callback is not run as well.
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(list_is_empty(&dm->order_requests));
    // A closing connection refuses what it would take while logged in.
    zx_dm_disconnect(dm, nullptr);
    // Nothing is pumped after the disconnect, so the refusal has to hold from the moment that call
    // returns.
    EXPECT_EQ(ZX_DM_ERROR_CODE(place(2, 1, 1)), ZX_DM_E_NOT_CONNECTED);
    EXPECT_EQ(ZX_DM_ERROR_CODE(listen()), ZX_DM_E_NOT_CONNECTED);
}
