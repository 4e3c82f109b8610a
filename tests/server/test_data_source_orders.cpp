// CZxDataSource's order commands in one process: how each reply becomes the
// result a sink gets, then the road from PlaceOrder, MoveOrder, CancelOrder
// and CancelAllOrders through the real data manager to the simulated
// trading server's order book (request lines word for word) and back; and
// the calls that must send nothing.
#include "sim_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "com_ptr.h"
#include "data_source.h"
#include "data_source_orders.h"
#include "order_fixture.h"
#include "order_support.h"
#include "server_test_support.h"

namespace {

// Checks order results as text: each sink records every callback it gets as one line in calls, and
// the tests compare those lines, the request lines the simulator read and the state of its book.
// The first test calls the reply callbacks directly; the OrderTest ones go through a data source
// and must wait for the result to reach the sink. This environment puts the test thread in a
// single-threaded apartment before the first test and leaves it after the last, so COM is ready
// for all of them.
struct ComApartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};
// The pointer exists only so that the registration runs during static initialization, before the
// tests start. googletest owns the environment and deletes it.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

using orders::kDone;
using orders::kWillCancel;
using orders::ReasonOf;
using SinkPtr = comkit::ComPtr<comkit::NoLockObject<orders::ResultSink>>;

// Serves two purposes: a price or stop price that must be refused, and the stop price of a market
// order, where it must do no harm.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sink keeps the address of the counter, so the integer has to outlive it; several sinks may
// share one counter. With nullptr the sink's end is not counted.
SinkPtr MakeSink(int* destroyed = nullptr)
{
    SinkPtr sink;
    EXPECT_EQ(S_OK, comkit::MakeObject(sink));
    sink->destroyed = destroyed;
    return sink;
}

// ---------------------------------------------------------------------------
// Outcomes.

// Each callback gets the one reference the method took (here: taken for
// it), calls its sink once and releases it.
TEST(OrderOutcome, RepliesAreJudgedByTheServersOrderNumberThenTextThenStatus)
{
    // Picks the reply function under test. kShort stands for the one that carries neither order
    // number nor cookie, so those two columns are unused in its rows.
    enum Callback { kOne, kPlaced, kShort, kTwo };
    // want is the full line the sink should record: "R", the HRESULT in hex and the text for the
    // first interface; "R2", the HRESULT, the cookie, the order number and the text for the
    // second.
    struct Case {
        const char* name;
        Callback callback;
        int status;
        const char* reply;
        int64_t orderno;
        int cookie;
        std::string want;
    };
    // The replies are passed in as the server's raw bytes, while the sink records text it received
    // as a BSTR; ReasonOf gives the recorded form. Plain ASCII replies look the same in both, so
    // those rows spell them out.
    const std::string done = ReasonOf(kDone), willCancel = ReasonOf(kWillCancel);
    // For a placement a nonzero order number decides first: 1000001 with "Check your limits" gives
    // 00000000. Otherwise a text decides, and only the exact success texts count; without a text,
    // a negative status such as -5 gives 80004005, which is E_FAIL. The number 9007199254740993 is
    // 2^53 + 1, the first whole number a double cannot hold, so it would come back changed if it
    // passed through one.
    const Case cases[] = {
        {"cancel accepted", kOne, 0, kWillCancel, 77, 0, "R 00000000 " + willCancel},
        {"move carried out", kOne, 0, kDone, 77, 0, "R 00000000 " + done},
        // The number of a cancel or move is the caller's: no sign of success.
        {"cancel refused", kOne, 0, "Order not found", 77, 0, "R 80004005 Order not found"},
        {"success text with more behind it", kOne, 0, "\xC7\xE0\xFF\xE2\xEA\xE0 !", 0, 0,
         "R 80004005 " + ReasonOf("\xC7\xE0\xFF\xE2\xEA\xE0 !")},
        {"no text", kOne, 0, nullptr, 77, 0, "R 00000000 <null>"},
        {"no text, failed", kOne, -1, nullptr, 77, 0, "R 80004005 <null>"},
        {"placed", kPlaced, 0, kDone, 1000001, 0, "R 00000000 " + done},
        // An order the server numbered exists, whatever text came along.
        {"placed with another text", kPlaced, 0, "Check your limits", 1000001, 0, "R 00000000 Check your limits"},
        {"placement refused", kPlaced, 0, "Order refused", 0, 0, "R 80004005 Order refused"},
        {"portfolio cancel accepted", kShort, 0, kWillCancel, 0, 0, "R 00000000 " + willCancel},
        {"portfolio cancel refused", kShort, 0, "Order refused", 0, 0, "R 80004005 Order refused"},
        {"portfolio cancel without text", kShort, 0, nullptr, 0, 0, "R 00000000 <null>"},
        // The simulator's (and the real server's) answer to a placement.
        {"placed, second interface", kTwo, 0, kDone, 1000001, 7, "R2 00000000 7 1000001 " + done},
        {"placed with another text, second interface", kTwo, 0, "Check your limits", 9007199254740993LL, -3,
         "R2 00000000 -3 9007199254740993 Check your limits"},
        {"refused, second interface", kTwo, 0, "Order refused", 0, 7, "R2 80004005 7 0 Order refused"},
        {"cancel of all carried out", kTwo, 0, kDone, 0, 0, "R2 00000000 0 0 " + done},
        {"no text, second interface", kTwo, 0, nullptr, 0, 0, "R2 00000000 0 0 <null>"},
        {"no text, failed, second interface", kTwo, -5, nullptr, 0, 0, "R2 80004005 0 0 <null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the sink, so it is still alive when the sink counts its own end.
        int destroyed = 0;
        SinkPtr sink = MakeSink(&destroyed);
        orders::ResultSink* raw = sink.get();
        // Stands for the reference a command method hands to its callback. It is taken through
        // one() even for kTwo, whose callback releases through two(), so both interfaces must
        // share a single reference count.
        raw->one()->AddRef();
        switch (c.callback) {
        case kOne:
            set_result(raw->one(), nullptr, c.status, "DEMO01", "MICEX", "SBER", c.orderno, c.reply, c.cookie);
            break;
        case kPlaced:
            set_result_placed(raw->one(), nullptr, c.status, "DEMO01", "MICEX", "SBER", c.orderno, c.reply,
                              c.cookie);
            break;
        case kShort:
            // Exchange and symbol are null here, and that must not disturb the result: this reply
            // speaks of a whole portfolio.
            set_result_short(raw->one(), nullptr, c.status, "DEMO01", nullptr, nullptr, c.reply);
            break;
        case kTwo:
            set_result2(raw->two(), nullptr, c.status, "DEMO01", "MICEX", "SBER", c.orderno, c.reply, c.cookie);
            break;
        }
        // Comparing the whole list also proves the count: a missing or a second callback fails
        // just as a wrong line does.
        EXPECT_EQ(Lines{c.want}, sink->calls);
        // Two references exist before the callback, the test's and the one added above. If the
        // callback released exactly one, this drops the last and the counter goes from 0 to 1; if
        // it kept its reference, the counter stays at 0.
        sink.Reset();
        EXPECT_EQ(1, destroyed) << "the callback keeps or drops one reference too many";
    }
    // A command sent without a sink has nobody to tell.
    set_result(nullptr, nullptr, 0, "DEMO01", "MICEX", "SBER", 1, kDone, 0);
    // There is no sink to look at, so these calls pass simply by returning; each function has to
    // test its sink pointer before using it.
    set_result_short(nullptr, nullptr, 0, "DEMO01", nullptr, nullptr, kDone);
    set_result2(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, kDone, 0);
}

// ---------------------------------------------------------------------------
// The road through the data manager and the simulator.

TEST_F(OrderTest, AnOrderIsPlacedMovedAndCancelledWithEachOutcomeReported)
{
    // Shared by the five sinks of this test, so one check at the end covers the release of every
    // one.
    int destroyed = 0;
    SinkPtr placed = MakeSink(&destroyed);
    // The codes 1, 2, 1 become action=BUY, type=LIMIT and validity=DAY in the request; then come
    // price 101.5, amount 10 and stop price 0. The cookie 7 travels as ext_order_id and returns in
    // the result beside the new order number.
    ASSERT_EQ(S_OK, source->PlaceOrder(placed->two(), demo03.get(), rih2.get(), 1, 2, 1, 101.5, 10, 0, 7));
    ASSERT_TRUE(WaitCalls(placed, 1));
    EXPECT_EQ(Lines{"R2 00000000 7 1000001 " + ReasonOf(kDone)}, placed->calls);

    SinkPtr moved = MakeSink(&destroyed);
    // A move names the order by portfolio and number alone, with no symbol. The last argument goes
    // out as forced=1.
    ASSERT_EQ(S_OK, source->MoveOrder(moved->one(), demo03.get(), 1000001, 102.25, 1));
    ASSERT_TRUE(WaitCalls(moved, 1));
    EXPECT_EQ(Lines{"R 00000000 " + ReasonOf(kDone)}, moved->calls);
    // The order keeps its place and number and only its price changes: a move done as cancel and
    // new order would leave two entries. 102.25 has an exact binary form, so comparing for
    // equality is sound even after the trip through text.
    ASSERT_EQ(1u, book.orders("DEMO03").size());
    EXPECT_EQ(102.25, book.orders("DEMO03")[0].price);

    SinkPtr cancelled = MakeSink(&destroyed);
    ASSERT_EQ(S_OK, source->CancelOrder(cancelled->one(), demo03.get(), rih2.get(), 1000001));
    ASSERT_TRUE(WaitCalls(cancelled, 1));
    EXPECT_EQ(Lines{"R 00000000 " + ReasonOf(kWillCancel)}, cancelled->calls);
    // A cancelled order stays in the simulator's book with a new state, so index 0 still finds it.
    EXPECT_EQ(zxsim::kOrderCancelled, book.orders("DEMO03")[0].state);

    // Cancelled already: the server's text comes back as the failure.
    SinkPtr again = MakeSink(&destroyed);
    // S_OK says only that the command was sent. The refusal comes later through the sink, as the
    // E_FAIL line below.
    ASSERT_EQ(S_OK, source->CancelOrder(again->one(), demo03.get(), rih2.get(), 1000001));
    ASSERT_TRUE(WaitCalls(again, 1));
    EXPECT_EQ(Lines{"R 80004005 Order not found"}, again->calls);

    // The first interface: a market order, filled at once.
    SinkPtr market = MakeSink(&destroyed);
    // Codes 2, 1, 2 mean SELL, MARKET and GTC. The NaN stop price is no obstacle for a market
    // order and goes out as stop_price=0.000000; the first interface has no cookie, so
    // ext_order_id is 0.
    ASSERT_EQ(S_OK, source->PlaceOrder(market->one(), demo01.get(), sber.get(), 2, 1, 2, 0, 3, kNaN));
    ASSERT_TRUE(WaitCalls(market, 1));
    EXPECT_EQ(Lines{"R 00000000 " + ReasonOf(kDone)}, market->calls);
    EXPECT_EQ(zxsim::kOrderFilled, book.orders("DEMO01")[0].state);

    // The order of the lines is fixed because each command waited for its result before the next
    // was sent. The cancel line appears twice: the second attempt did reach the server, and it was
    // the server that refused it. The exchange is in the requests although the caller never passes
    // it.
    EXPECT_EQ((Lines{
                  Line("/zx2/place-order.php?portfolio=DEMO03&exchange=RTS_FUT&security=RIH2&action=BUY&type=LIMIT"
                       "&validity=DAY&price=101.500000&stop_price=0.000000&amount=10&ext_order_id=7"),
                  Line("/zx2/move-order.php?portfolio=DEMO03&orderno=1000001&price=102.250000&forced=1"),
                  Line("/zx2/cancel-order.php?portfolio=DEMO03&exchange=RTS_FUT&security=RIH2&orderno=1000001"
                       "&ordertype=BASIC"),
                  Line("/zx2/cancel-order.php?portfolio=DEMO03&exchange=RTS_FUT&security=RIH2&orderno=1000001"
                       "&ordertype=BASIC"),
                  Line("/zx2/place-order.php?portfolio=DEMO01&exchange=MICEX&security=SBER&action=SELL&type=MARKET"
                       "&validity=GTC&price=0.000000&stop_price=0.000000&amount=3&ext_order_id=0"),
              }),
              OrderLines());
    // The tests' own references go first; the counter can reach 5 only if nothing else still holds
    // a sink.
    placed.Reset();
    moved.Reset();
    cancelled.Reset();
    again.Reset();
    market.Reset();
    EXPECT_EQ(5, destroyed) << "every sink is released after its one result";
}

// A stop order's price is its stop price; a stop-limit order sends both as
// given. (The simulator takes neither kind: its refusal is the outcome.)
TEST_F(OrderTest, AStopOrderSendsItsStopPriceAsItsPrice)
{
    // One object takes the results of both interfaces, so the two outcomes land in the same list
    // and "R" or "R2" tells them apart.
    SinkPtr sink = MakeSink();
    // Type 3 is a stop order: the given price 100 is dropped, and the stop price 95 is sent as
    // both price and stop_price.
    ASSERT_EQ(S_OK, source->PlaceOrder(sink->one(), demo01.get(), sber.get(), 1, 3, 1, 100, 2, 95));
    // Type 4 is a stop-limit order: 100 stays the price and 95 the stop price. It is sent without
    // waiting for the first order's result.
    ASSERT_EQ(S_OK, source->PlaceOrder(sink->two(), demo01.get(), sber.get(), 2, 4, 2, 100, 2, 95, 12));
    ASSERT_TRUE(WaitCalls(sink, 2));
    // Both commands are under way at once, so the test does not rely on which result comes first.
    // Sorted, "R 8..." precedes "R2 8...", as a space sorts before a digit.
    std::sort(sink->calls.begin(), sink->calls.end());
    EXPECT_EQ((Lines{"R 80004005 Order refused", "R2 80004005 12 0 Order refused"}), sink->calls);
    Lines lines = OrderLines();
    // Sorted for the same reason; the two lines first differ at the action, so BUY comes before
    // SELL.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((Lines{
                  Line("/zx2/place-order.php?portfolio=DEMO01&exchange=MICEX&security=SBER&action=BUY&type=STOP"
                       "&validity=DAY&price=95.000000&stop_price=95.000000&amount=2&ext_order_id=0"),
                  Line("/zx2/place-order.php?portfolio=DEMO01&exchange=MICEX&security=SBER&action=SELL"
                       "&type=STOPLIMIT&validity=GTC&price=100.000000&stop_price=95.000000&amount=2&ext_order_id=12"),
              }),
              lines);
}

// Only a symbol sent empty cancels every order of the portfolio, and the
// order number is not sent then.
TEST_F(OrderTest, AnEmptySymbolCancelsEveryOrderOfThePortfolio)
{
    // Two orders are placed so that the cancel can be seen to reach beyond the one whose number is
    // passed.
    SinkPtr sink = MakeSink();
    for (double price : {90.0, 91.0})
        ASSERT_EQ(S_OK, source->PlaceOrder(sink->two(), demo01.get(), sber.get(), 1, 2, 1, price, 1, 0, 0));
    // Both orders must be in the book before the cancel goes out, or it could miss one.
    ASSERT_TRUE(WaitCalls(sink, 2));
    comkit::Bstr empty(L"");
    // The number 1000001 names a single order, but with an empty symbol it has no effect: the
    // request below carries which=ALL and no order number.
    ASSERT_EQ(S_OK, source->CancelOrder(sink->one(), demo01.get(), empty.get(), 1000001));
    ASSERT_TRUE(WaitCalls(sink, 3));
    // Entries 0 and 1 are the two placements, so index 2 is the cancel's single result, however
    // many orders it ended.
    EXPECT_EQ("R 00000000 " + ReasonOf(kWillCancel), sink->calls[2]);
    EXPECT_EQ(Line("/zx2/cancel-portfolio-order.php?portfolio=DEMO01&which=ALL"), OrderLines().back());
    for (const zxsim::SimOrder& order : book.orders("DEMO01"))
        EXPECT_EQ(zxsim::kOrderCancelled, order.state);
}

// Orders in two portfolios show that one request covers both.
TEST_F(OrderTest, CancelAllOrdersCancelsEveryPortfolioWithOrWithoutASink)
{
    SinkPtr sink = MakeSink();
    ASSERT_EQ(S_OK, source->PlaceOrder(sink->two(), demo01.get(), sber.get(), 1, 2, 1, 90, 1, 0, 1));
    ASSERT_EQ(S_OK, source->PlaceOrder(sink->two(), demo03.get(), rih2.get(), 1, 2, 1, 90, 1, 0, 2));
    ASSERT_TRUE(WaitCalls(sink, 2));
    ASSERT_EQ(S_OK, source->CancelAllOrders(sink->two()));
    ASSERT_TRUE(WaitCalls(sink, 3));
    // Cookie and order number are both 0, since this result belongs to no single order.
    EXPECT_EQ("R2 00000000 0 0 " + ReasonOf(kDone), sink->calls[2]);
    EXPECT_EQ(zxsim::kOrderCancelled, book.orders("DEMO01")[0].state);
    EXPECT_EQ(zxsim::kOrderCancelled, book.orders("DEMO03")[0].state);

    ASSERT_EQ(S_OK, source->CancelAllOrders(nullptr));
    // Without a sink no result can be waited for, so the request lines are watched instead: two
    // placements and two cancels make 4.
    ASSERT_TRUE(pump_until([&] { return OrderLines().size() == 4; }));
    // Gives a stray callback time to arrive before the count is checked to be still 3.
    pump_for(50);
    EXPECT_EQ(3u, sink->calls.size());
    const Lines lines = OrderLines();
    // Skips the two placements. The request names no portfolio: it has no parameters of its own,
    // so "?" is followed directly by the session id.
    EXPECT_EQ(Lines(2, "GET /zx2/cancel-user-orders.php?&SID=sim0001 HTTP/1.0"), Lines(lines.begin() + 2, lines.end()));
}

// Refused calls: nothing reaches the trading server, the sink is released
// and never called, and error information comes exactly with E_POINTER and
// E_FAIL.
TEST_F(OrderTest, RefusedCallsSendNothingAndReleaseTheSink)
{
    using Call = std::function<HRESULT(CZxDataSource*, orders::ResultSink*)>;
    // The explicit length keeps embedded NULs, which a length taken from the terminator would cut
    // off: "SBER", NUL and "X" make 6 characters. A NUL alone has length 1 but reads as an empty
    // string in C, and an empty symbol means cancel everything.
    auto bstr = [](const wchar_t* text, UINT length) { return SysAllocStringLen(text, length); };
    const BSTR nulInSymbol = bstr(L"SBER\0X", 6), nulInPortfolio = bstr(L"DEMO01\0X", 8), nulOnly = bstr(L"\0", 1);
    // 0xD800 is half of a surrogate pair and has no valid conversion on its own. The full-width
    // literal is split in two because B and E are hex digits and would otherwise be read as part
    // of the escape.
    const BSTR loneSurrogate = bstr(L"SB\xD800R", 4), fullWidth = bstr(L"\xFF33" L"BER", 4);
    const BSTR unknown = bstr(L"NOSUCH", 6), nope = bstr(L"NOPE", 4);
    // The two sides of the length limit for a portfolio: 63 characters are still looked up and not
    // found (E_FAIL), 64 are turned down before the lookup (E_INVALIDARG).
    const BSTR long63 = bstr(std::wstring(63, L'P').c_str(), 63), long64 = bstr(std::wstring(64, L'P').c_str(), 64);
    // The portfolios differ in what a move may do: demo03 gets as far as the price check, while
    // demo01, a MICEX one, gives E_NOTIMPL.
    const BSTR p = demo01.get(), s = sber.get(), rts = demo03.get();
    // In a code page that lacks it, the full-width letter must not be
    // "best fitted" into SBER; as UTF-8 it names no symbol.
    const HRESULT fullWidthResult = GetACP() == CP_UTF8 ? E_FAIL : E_INVALIDARG;
    // Follows the same choice as the result above: where the letter converts, the symbol lookup
    // fails and leaves a text; where it does not, the call ends earlier and leaves none.
    const char* const fullWidthError =
        GetACP() == CP_UTF8 ? "CZxDataSource::PlaceOrder: Sorry, but this security symbol not found.." : "(none)";
    // Shared by the cases that get past the checks of pointers, text and symbol and are refused
    // only by the data manager's own call.
    const std::string placeFailed = "CZxDataSource::PlaceOrder: Oops, zx_dm_place_order call failed, return status < 0..";
    const std::string cancelFailed =
        "CZxDataSource::CancelOrder: Oops, zx_dm_cancel_portfolio_order call failed, return status < 0..";
    struct Case {
        const char* name;
        Call call;
        HRESULT hr;
        std::string error;
    };
    // The rows follow the stages of a call: null pointers give E_POINTER, text that holds a NUL or
    // cannot be converted gives E_INVALIDARG, and failed lookups and refused values give E_FAIL.
    // Each row spoils one argument and keeps the others usable, so the result can be traced to
    // that argument.
    const Case cases[] = {
        {"place, null sink", [&](CZxDataSource* d, orders::ResultSink*) { return d->PlaceOrder(static_cast<IZxResult*>(nullptr), p, s, 1, 2, 1, 1, 1, 0); },
         E_POINTER, "CZxDataSource::PlaceOrder: Result sink is null pointer.."},
        {"place, null portfolio", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), nullptr, s, 1, 2, 1, 1, 1, 0); },
         E_POINTER, "CZxDataSource::PlaceOrder: Portfolio is null pointer bstr.."},
        {"place 2, null symbol", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->two(), p, nullptr, 1, 2, 1, 1, 1, 0, 0); },
         E_POINTER, "CZxDataSource::PlaceOrder: Symbol is null pointer bstr.."},
        {"place, unknown symbol", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), p, unknown, 1, 2, 1, 1, 1, 0); },
         E_FAIL, "CZxDataSource::PlaceOrder: Sorry, but this security symbol not found.."},
        {"place, NUL in symbol", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), p, nulInSymbol, 1, 2, 1, 1, 1, 0); },
         E_INVALIDARG, "(none)"},
        {"place 2, NUL in portfolio", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->two(), nulInPortfolio, s, 1, 2, 1, 1, 1, 0, 0); },
         E_INVALIDARG, "(none)"},
        {"place, unconvertible symbol", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), p, loneSurrogate, 1, 2, 1, 1, 1, 0); },
         E_INVALIDARG, "(none)"},
        {"place, full-width symbol", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), p, fullWidth, 1, 2, 1, 1, 1, 0); },
         fullWidthResult, fullWidthError},
        {"place, portfolio outside the accounts", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), nope, s, 1, 2, 1, 1, 1, 0); },
         E_FAIL, placeFailed},
        {"place, action outside its table", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), p, s, 9, 2, 1, 1, 1, 0); },
         E_FAIL, placeFailed},
        {"place 2, NaN price", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->two(), p, s, 1, 2, 1, kNaN, 1, 0, 0); },
         E_FAIL, placeFailed},
        {"place, infinite amount", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), p, s, 1, 2, 1, 1, INFINITY, 0); },
         E_FAIL, placeFailed},
        {"place, stop order with NaN stop", [&](CZxDataSource* d, orders::ResultSink* k) { return d->PlaceOrder(k->one(), p, s, 1, 3, 1, 1, 1, kNaN); },
         E_FAIL, placeFailed},
        {"cancel, null sink", [&](CZxDataSource* d, orders::ResultSink*) { return d->CancelOrder(nullptr, p, s, 1); },
         E_POINTER, "CZxDataSource::CancelOrder: Result sink is null pointer.."},
        {"cancel, null portfolio", [&](CZxDataSource* d, orders::ResultSink* k) { return d->CancelOrder(k->one(), nullptr, s, 1); },
         E_POINTER, "CZxDataSource::CancelOrder: Portfolio is null pointer bstr.."},
        {"cancel, null symbol", [&](CZxDataSource* d, orders::ResultSink* k) { return d->CancelOrder(k->one(), p, nullptr, 1); },
         E_POINTER, "CZxDataSource::CancelOrder: Symbol is null pointer bstr.."},
        {"cancel, unknown symbol", [&](CZxDataSource* d, orders::ResultSink* k) { return d->CancelOrder(k->one(), p, unknown, 1); },
         E_FAIL, "CZxDataSource::CancelOrder: Sorry, but this security symbol not found.."},
        // Neither may become the cancel of every order of the portfolio.
        {"cancel, symbol of a NUL alone", [&](CZxDataSource* d, orders::ResultSink* k) { return d->CancelOrder(k->one(), p, nulOnly, 1); },
         E_INVALIDARG, "(none)"},
        {"cancel, unconvertible symbol", [&](CZxDataSource* d, orders::ResultSink* k) { return d->CancelOrder(k->one(), p, loneSurrogate, 1); },
         E_INVALIDARG, "(none)"},
        {"cancel, portfolio outside the accounts", [&](CZxDataSource* d, orders::ResultSink* k) { return d->CancelOrder(k->one(), nope, s, 1); },
         E_FAIL, cancelFailed},
        {"cancel all of a portfolio outside the accounts", [&](CZxDataSource* d, orders::ResultSink* k) { comkit::Bstr e(L""); return d->CancelOrder(k->one(), nope, e.get(), 1); },
         E_FAIL, cancelFailed},
        {"move, null sink", [&](CZxDataSource* d, orders::ResultSink*) { return d->MoveOrder(nullptr, rts, 1, 1, 0); },
         E_POINTER, "CZxDataSource::MoveOrder: Result sink is null pointer.."},
        {"move, null portfolio", [&](CZxDataSource* d, orders::ResultSink* k) { return d->MoveOrder(k->one(), nullptr, 1, 1, 0); },
         E_POINTER, "CZxDataSource::MoveOrder: Portfolio is null pointer bstr.."},
        {"move, unknown portfolio", [&](CZxDataSource* d, orders::ResultSink* k) { return d->MoveOrder(k->one(), nope, 1, 1, 0); },
         E_FAIL, "CZxDataSource::MoveOrder: Sorry, but this portfolio not found.."},
        {"move, 63-character portfolio", [&](CZxDataSource* d, orders::ResultSink* k) { return d->MoveOrder(k->one(), long63, 1, 1, 0); },
         E_FAIL, "CZxDataSource::MoveOrder: Sorry, but this portfolio not found.."},
        {"move, 64-character portfolio", [&](CZxDataSource* d, orders::ResultSink* k) { return d->MoveOrder(k->one(), long64, 1, 1, 0); },
         E_INVALIDARG, "(none)"},
        {"move, NUL in portfolio", [&](CZxDataSource* d, orders::ResultSink* k) { return d->MoveOrder(k->one(), nulInPortfolio, 1, 1, 0); },
         E_INVALIDARG, "(none)"},
        {"move, portfolio of MICEX", [&](CZxDataSource* d, orders::ResultSink* k) { return d->MoveOrder(k->one(), p, 1, 1, 0); },
         E_NOTIMPL, "(none)"},
        {"move, NaN price", [&](CZxDataSource* d, orders::ResultSink* k) { return d->MoveOrder(k->one(), rts, 1, kNaN, 0); },
         E_FAIL, "CZxDataSource::MoveOrder: Oops, zx_dm_cancel_portfolio_order call failed, return status < 0.."},
    };
    // Compared again after the loop, so a request sent by any of the cases shows up.
    const Lines sent = OrderLines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        SinkPtr sink = MakeSink(&destroyed);
        // Error information belongs to the thread and outlasts the call. Without clearing it, a
        // case expecting "(none)" could read the text left by the one before.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.hr, c.call(source.get(), sink.get()));
        // Read before messages are pumped, while the call just made is the last thing that could
        // have set it.
        EXPECT_EQ(c.error, servertest::ErrorText());
        // A wrongly sent command would answer only later; pumping gives such a callback the chance
        // to show itself.
        pump_for(20);
        EXPECT_TRUE(sink->calls.empty());
        // The refused call may have taken a reference on its way, but must have given it back: the
        // test's own has to be the last.
        sink.Reset();
        EXPECT_EQ(1, destroyed);
    }
    EXPECT_EQ(sent, OrderLines());
    // These are plain BSTRs with no owner object. They are freed only here because the cases use
    // them up to the end of the loop; p, s and rts belong to the fixture's strings and are not
    // freed.
    for (BSTR text : {nulInSymbol, nulInPortfolio, nulOnly, loneSurrogate, fullWidth, unknown, nope, long63, long64})
        SysFreeString(text);
}

TEST_F(OrderTest, WithoutASessionNothingIsSent)
{
    // Passing null pointers takes the session away. The function is static and so is not tied to
    // the one source object used here; the loop below then runs with no data manager connected.
    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    comkit::Bstr empty(L"");
    struct Case {
        const char* name;
        std::function<HRESULT(orders::ResultSink*)> call;
        HRESULT hr;
        const char* error;
    };
    // Most commands fail with the same texts as a refusal by the data manager; only MoveOrder
    // reports the missing connection itself. CancelAllOrders without a sink returns S_OK even now,
    // so that result is no sign that a request went out.
    const Case cases[] = {
        {"place", [&](orders::ResultSink* k) { return source->PlaceOrder(k->one(), demo01.get(), sber.get(), 1, 2, 1, 1, 1, 0); },
         E_FAIL, "CZxDataSource::PlaceOrder: Oops, zx_dm_place_order call failed, return status < 0.."},
        {"place 2", [&](orders::ResultSink* k) { return source->PlaceOrder(k->two(), demo01.get(), sber.get(), 1, 2, 1, 1, 1, 0, 3); },
         E_FAIL, "CZxDataSource::PlaceOrder: Oops, zx_dm_place_order call failed, return status < 0.."},
        {"cancel", [&](orders::ResultSink* k) { return source->CancelOrder(k->one(), demo01.get(), sber.get(), 5); },
         E_FAIL, "CZxDataSource::CancelOrder: Oops, zx_dm_cancel_portfolio_order call failed, return status < 0.."},
        {"cancel all of a portfolio", [&](orders::ResultSink* k) { return source->CancelOrder(k->one(), demo01.get(), empty.get(), 5); },
         E_FAIL, "CZxDataSource::CancelOrder: Oops, zx_dm_cancel_portfolio_order call failed, return status < 0.."},
        {"move", [&](orders::ResultSink* k) { return source->MoveOrder(k->one(), demo03.get(), 5, 1, 0); },
         E_FAIL, "CZxDataSource::MoveOrder: Oops, zx_dm is null ptr, data manager not connected.."},
        {"cancel all", [&](orders::ResultSink* k) { return source->CancelAllOrders(k->two()); },
         E_FAIL, "CZxDataSource::CancelAllOrders: Oops, zx_dm_cancel_all_orders call failed, return status < 0.."},
        {"cancel all without a sink", [&](orders::ResultSink*) { return source->CancelAllOrders(nullptr); }, S_OK,
         "(none)"},
    };
    const Lines sent = OrderLines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        SinkPtr sink = MakeSink(&destroyed);
        // Cleared for each case, as the last row expects no text and follows one that leaves some.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.hr, c.call(sink.get()));
        EXPECT_EQ(c.error, servertest::ErrorText());
        EXPECT_TRUE(sink->calls.empty());
        // Every failing path must give back what it took from the sink. In the last row the sink
        // is never passed, so the test's reference is the only one.
        sink.Reset();
        EXPECT_EQ(1, destroyed);
    }
    EXPECT_EQ(sent, OrderLines());
}

}  // namespace
