// CZxDataSource's portfolio listeners in one process: the conversions and
// sign rules of the four IZxPortfolio calls (callbacks driven directly),
// then the road from AddPortfolioListener through the real data manager to
// the simulated trading server's portfolio channel and back, with the
// removals, refusals and the ends of records that calls may bring.
#include "order_fixture.h"

#include <cmath>

#include "data_source_portfolio.h"
#include "order_support.h"
#include "server_test_support.h"

namespace {

struct ComApartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

using Sink = comkit::NoLockObject<orders::PortfolioSink>;
using SinkPtr = comkit::ComPtr<Sink>;

SinkPtr MakeSink(int* destroyed = nullptr)
{
    SinkPtr sink;
    EXPECT_EQ(S_OK, comkit::MakeObject(sink));
    sink->destroyed = destroyed;
    return sink;
}

// ---------------------------------------------------------------------------
// The callbacks, without a session: a record listed in an object, as
// AddPortfolioListener makes it.

class PortfolioCallbacks : public ::testing::Test {
protected:
    SourcePtr source;
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    CZxDataSource::PortfolioListener* record = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(S_OK, comkit::MakeObject(source));
        record = new CZxDataSource::PortfolioListener{};
        record->sink = sink.get();
        sink->AddRef();
        record->portfolio = "DEMO01";
        record->listed = true;
        list_add_tail(&record->link, &source->portfolioListeners);
    }
    void TearDown() override
    {
        ForgetAllPortfolioListeners();
        source.Reset();
    }
    static zx_dm_order Order(int64_t id, int state)
    {
        zx_dm_order order = {};
        order.exchange = const_cast<char*>("MICEX");
        order.security = const_cast<char*>("SBER");
        order.orderid = id;
        order.orderno = id;
        order.state = state;
        return order;
    }
};

TEST_F(PortfolioCallbacks, MoneyGoesOutInTheSinksOrder)
{
    zx_dm_money money = {};
    money.leverage = 2;
    money.cash = 1000.5;
    money.comission = 3.25;
    money.saldo = -7;
    money.money4 = 99;
    set_portfolio(record, nullptr, 0, "DEMO01", &money);
    EXPECT_EQ(Lines{"M DEMO01 cash=1000.5 leverage=2 comission=3.25 saldo=-7"}, sink->calls);
}

TEST_F(PortfolioCallbacks, TradesOfSellAndShortSidesAndShortPositionsAreNegative)
{
    zx_dm_portfolio_trade trades[4] = {};
    for (int i = 0; i < 4; ++i) {
        trades[i].security = const_cast<char*>("SBER");
        trades[i].side = i + 1;  // buy, sell, short, cover
        trades[i].volume = 5;
        trades[i].price = 100;
        trades[i].orderno = 10 + i;
        trades[i].tradeno = 20 + i;
    }
    set_portfolio_trades(record, nullptr, 0, "DEMO01", trades, 4);
    EXPECT_EQ((Lines{"T DEMO01 SBER order=10 price=100 amount=5 tradeno=20",
                     "T DEMO01 SBER order=11 price=100 amount=-5 tradeno=21",
                     "T DEMO01 SBER order=12 price=100 amount=-5 tradeno=22",
                     "T DEMO01 SBER order=13 price=100 amount=5 tradeno=23"}),
              sink->calls);

    // Positions: only side 2 is short; side 3 stays positive.
    zx_dm_position positions[3] = {};
    for (int i = 0; i < 3; ++i) {
        positions[i].security = const_cast<char*>("SBER");
        positions[i].side = i + 1;
        positions[i].amount = 4;
        positions[i].planned = 6;
        positions[i].avprice = 99.5;
    }
    sink->calls.clear();
    set_portfolio_opos(record, nullptr, 0, "DEMO01", positions, 3);
    EXPECT_EQ((Lines{"P DEMO01 SBER avprice=99.5 amount=4 planned=6", "P DEMO01 SBER avprice=99.5 amount=-4 planned=-6",
                     "P DEMO01 SBER avprice=99.5 amount=4 planned=6"}),
              sink->calls);
}

// The record crosses the process whole: zero bytes where nothing is set,
// and no pointer the proxy would follow.
TEST(PortfolioOrderRecord, IsZeroedWithNullTextsAndTheCookiesLow32Bits)
{
    zx_dm_order order = {};
    order.security = const_cast<char*>("SBER");
    order.orderid = 0x100000001LL;
    order.orderno = 77;
    order.state = 6;
    order.action = 2;
    order.type = 2;
    order.validity = 1;
    order.price = 101.5;
    order.amount = 10;
    order.filled = 4;
    order.status_mask = 3;
    order.cookie = 0x1234567800000009LL;
    order.datetime = 0;
    ZxOrder out;
    memset(&out, 0xA5, sizeof out);
    ConvertPortfolioOrder(order, &out);
    ZxOrder want;
    memset(&want, 0, sizeof want);
    want.state = 6;
    want.action = 2;
    want.type = 2;
    want.validity = 1;
    want.price = 101.5;
    want.amount = 10;
    want.filled = 4;
    want.datetime = out.datetime;  // the packed-time conversion's own tests cover it
    want.orderid = 0x100000001LL;
    want.orderno = 77;
    want.status_mask = 3;
    want.cookie = 9;
    EXPECT_EQ(0, memcmp(&want, &out, sizeof out));
    EXPECT_EQ(nullptr, out.symbol);
    EXPECT_EQ(nullptr, out.portfolio);
}

// A failed call takes the record out of the list (Remove no longer finds
// it) but the rest of the update and later updates still reach the sink,
// until the session ends.
TEST_F(PortfolioCallbacks, AFailedCallUnlistsTheRecordOnceAndTheUpdateGoesOn)
{
    sink->answer = E_FAIL;
    const zx_dm_order orders[2] = {Order(1, 6), Order(2, 6)};
    set_portfolio_orders(record, nullptr, 0, "DEMO01", orders, 2);
    EXPECT_EQ(2u, sink->Of('O').size());
    EXPECT_TRUE(list_is_empty(&source->portfolioListeners));
    set_portfolio_orders(record, nullptr, 0, "DEMO01", orders, 1);  // unlisted twice: harmless
    EXPECT_EQ(3u, sink->Of('O').size());

    comkit::Bstr demo01(L"DEMO01");
    EXPECT_EQ(S_OK, source->RemovePortfolioListener(sink.get(), demo01.get()));
    sink.Reset();
    EXPECT_EQ(0, destroyed) << "the record still holds its sink";
    ForgetAllPortfolioListeners();
    EXPECT_EQ(1, destroyed) << "the session's end releases an unlisted record's sink";
}

// A sink that removes itself during its own update: the record lives until
// the update ends, the rest of it is not sent, and the sink is released.
TEST_F(PortfolioCallbacks, ASinkRemovingItselfDuringAnUpdateEndsItSafely)
{
    comkit::Bstr demo01(L"DEMO01");
    Sink* raw = sink.get();
    sink->during = [&] { EXPECT_EQ(S_OK, source->RemovePortfolioListener(raw, demo01.get())); };
    const zx_dm_order orders[2] = {Order(1, 6), Order(2, 6)};
    sink.Reset();
    set_portfolio_orders(record, nullptr, 0, "DEMO01", orders, 2);
    EXPECT_EQ(1, destroyed);
    EXPECT_TRUE(list_is_empty(&source->portfolioListeners));
}

// ---------------------------------------------------------------------------
// The road through the data manager and the simulator.

class PortfolioTest : public OrderTest {
protected:
    comkit::Bstr nope{L"NOPE"};

    bool WaitKind(const SinkPtr& sink, char kind, size_t count)
    {
        return pump_until([&] { return sink->Of(kind).size() >= count; });
    }
    // The portfolio-channel requests the simulator received.
    Lines ChannelLines()
    {
        Lines lines;
        for (const zxsim::Request& request : sim.requests())
            if (request.path == "/zx2/portfolio-zbin")
                lines.push_back(request.method + " " + request.target + " " + request.version);
        return lines;
    }
};

TEST_F(PortfolioTest, PlacedMovedCancelledAndFilledOrdersReachTheListener)
{
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    ASSERT_EQ(S_OK, source->AddPortfolioListener(sink.get(), demo03.get()));
    ASSERT_TRUE(WaitKind(sink, 'M', 1));

    comkit::ComPtr<comkit::NoLockObject<orders::ResultSink>> results;
    ASSERT_EQ(S_OK, comkit::MakeObject(results));
    ASSERT_EQ(S_OK, source->PlaceOrder(results->two(), demo03.get(), rih2.get(), 1, 2, 1, 101.5, 10, 0, 7));
    ASSERT_TRUE(WaitKind(sink, 'O', 1));
    ASSERT_EQ(S_OK, source->MoveOrder(results->one(), demo03.get(), 1000001, 102.25, 1));
    ASSERT_TRUE(WaitKind(sink, 'O', 2));
    ASSERT_EQ(S_OK, source->CancelOrder(results->one(), demo03.get(), rih2.get(), 1000001));
    ASSERT_TRUE(WaitKind(sink, 'O', 3));
    // A market sale fills at once: order, trade, position and money follow.
    ASSERT_EQ(S_OK, source->PlaceOrder(results->one(), demo03.get(), rih2.get(), 2, 1, 1, 0, 3, 0));
    ASSERT_TRUE(WaitKind(sink, 'M', 2));
    const std::string placed = " id=1000001 no=1000001 state=";
    const std::string limit = " action=1 type=2 validity=1 price=";
    const std::string rest = " amount=10 stop=0 filled=0 mask=0 cookie=7 reserved=0 members=null";
    const std::string sale = "O DEMO03 RIH2 id=1000002 no=1000002 state=";
    EXPECT_EQ((Lines{
                  "M DEMO03 cash=1e+06 leverage=1 comission=0 saldo=1e+06",
                  "O DEMO03 RIH2" + placed + "1" + limit + "101.5" + rest,
                  "O DEMO03 RIH2" + placed + "1" + limit + "102.25" + rest,
                  "O DEMO03 RIH2" + placed + "4" + limit + "102.25" + rest,
                  sale + "1 action=2 type=1 validity=1 price=0 amount=3 stop=0 filled=0 mask=0 cookie=0 reserved=0"
                         " members=null",
                  sale + "5 action=2 type=1 validity=1 price=0 amount=3 stop=0 filled=3 mask=0 cookie=0 reserved=0"
                         " members=null",
                  "T DEMO03 RIH2 order=1000002 price=100 amount=-3 tradeno=5000001",
                  "P DEMO03 RIH2 avprice=100 amount=-3 planned=0",
                  "M DEMO03 cash=1.0003e+06 leverage=1 comission=0 saldo=1.0003e+06",
              }),
              sink->calls);
    EXPECT_EQ((Lines{"GET /zx2/portfolio-zbin?portfolio=DEMO03&SID=sim0001 HTTP/1.0"}), ChannelLines());

    // The removal ends the channel and releases the sink.
    ASSERT_EQ(S_OK, source->RemovePortfolioListener(sink.get(), demo03.get()));
    EXPECT_TRUE(pump_until([&] { return !book.is_open("DEMO03"); }));
    EXPECT_TRUE(list_is_empty(&source->portfolioListeners));
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

// Only the user's own accounts get a channel; nothing is kept or sent for
// a refused call.
TEST_F(PortfolioTest, RefusedAdditionsOpenNothingAndKeepNoReference)
{
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    comkit::Bstr withNul, empty(L"");
    withNul.Attach(SysAllocStringLen(L"DEMO01\0X", 8));
    struct Case {
        const char* name;
        IZxPortfolio* sink;
        BSTR portfolio;
        HRESULT want;
        std::string error;
    };
    const Case cases[] = {
        {"null sink", nullptr, demo01.get(), E_POINTER, "CZxDataSource::AddPortfolioListener: Portfolio sink is null ptr.."},
        {"null portfolio", sink.get(), nullptr, E_POINTER,
         "CZxDataSource::AddPortfolioListener: Portfolio name is null ptr bstr.."},
        {"not an account", sink.get(), nope.get(), E_FAIL,
         "CZxDataSource::AddPortfolioListener: Sorry, but this portfolio not found.."},
        {"empty", sink.get(), empty.get(), E_FAIL,
         "CZxDataSource::AddPortfolioListener: Sorry, but this portfolio not found.."},
        {"NUL inside", sink.get(), withNul.get(), E_INVALIDARG, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.want, source->AddPortfolioListener(c.sink, c.portfolio));
        EXPECT_EQ(c.error, servertest::ErrorText());
    }
    pump_until([] { return false; }, 100);
    EXPECT_EQ(Lines{}, ChannelLines());
    EXPECT_TRUE(list_is_empty(&source->portfolioListeners));
    EXPECT_EQ(E_POINTER, source->RemovePortfolioListener(nullptr, demo01.get()));
    EXPECT_EQ(E_POINTER, source->RemovePortfolioListener(sink.get(), nullptr));

    // Without a session.
    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    EXPECT_EQ(E_FAIL, source->AddPortfolioListener(sink.get(), demo01.get()));
    EXPECT_EQ("CZxDataSource::AddPortfolioListener: dm pointer is null, data manager not connected..",
              servertest::ErrorText());
    EXPECT_EQ(S_OK, source->RemovePortfolioListener(sink.get(), demo01.get()));
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

// Each addition is a registration of its own: updates come once per
// registration, and each removal takes one away.
TEST_F(PortfolioTest, TwoAdditionsOfOneSinkGetEveryUpdateTwice)
{
    SinkPtr sink = MakeSink();
    ASSERT_EQ(S_OK, source->AddPortfolioListener(sink.get(), demo01.get()));
    ASSERT_EQ(S_OK, source->AddPortfolioListener(sink.get(), demo01.get()));
    ASSERT_TRUE(WaitKind(sink, 'M', 2));
    EXPECT_EQ(2u, ChannelLines().size());
    ASSERT_EQ(S_OK, source->RemovePortfolioListener(sink.get(), demo01.get()));
    comkit::ComPtr<comkit::NoLockObject<orders::ResultSink>> results;
    ASSERT_EQ(S_OK, comkit::MakeObject(results));
    sink->calls.clear();
    ASSERT_EQ(S_OK, source->PlaceOrder(results->one(), demo01.get(), sber.get(), 1, 2, 1, 90, 1, 0));
    ASSERT_TRUE(WaitKind(sink, 'O', 1));
    pump_until([] { return false; }, 200);
    EXPECT_EQ(1u, sink->Of('O').size()) << "one registration is left";
}

// A removal naming another portfolio than the sink's registration finds
// nothing: the record the data manager still calls with stays alive and
// keeps getting updates; the right name then removes it.
TEST_F(PortfolioTest, ARemovalUnderAnotherPortfolioLeavesTheRegistration)
{
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    ASSERT_EQ(S_OK, source->AddPortfolioListener(sink.get(), demo01.get()));
    ASSERT_TRUE(WaitKind(sink, 'M', 1));
    ASSERT_EQ(S_OK, source->RemovePortfolioListener(sink.get(), demo03.get()));
    EXPECT_FALSE(list_is_empty(&source->portfolioListeners));

    comkit::ComPtr<comkit::NoLockObject<orders::ResultSink>> results;
    ASSERT_EQ(S_OK, comkit::MakeObject(results));
    ASSERT_EQ(S_OK, source->PlaceOrder(results->one(), demo01.get(), sber.get(), 1, 2, 1, 90, 1, 0));
    ASSERT_TRUE(WaitKind(sink, 'O', 1));

    ASSERT_EQ(S_OK, source->RemovePortfolioListener(sink.get(), demo01.get()));
    EXPECT_TRUE(pump_until([&] { return !book.is_open("DEMO01"); }));
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

// An object that goes away during a session ends its registrations: the
// data manager must not call with its freed records afterwards.
TEST_F(PortfolioTest, AnObjectReleasedDuringASessionEndsItsRegistrations)
{
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    ASSERT_EQ(S_OK, source->AddPortfolioListener(sink.get(), demo01.get()));
    ASSERT_TRUE(WaitKind(sink, 'M', 1));
    source.Reset();
    EXPECT_TRUE(pump_until([&] { return !book.is_open("DEMO01"); }));

    ASSERT_EQ(S_OK, comkit::MakeObject(source));
    comkit::ComPtr<comkit::NoLockObject<orders::ResultSink>> results;
    ASSERT_EQ(S_OK, comkit::MakeObject(results));
    ASSERT_EQ(S_OK, source->PlaceOrder(results->one(), demo01.get(), sber.get(), 1, 2, 1, 90, 1, 0));
    ASSERT_TRUE(WaitCalls(results, 1));
    pump_until([] { return false; }, 200);
    EXPECT_EQ(1u, sink->calls.size());
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

// The session's end drops every record, listed or not, with its sink.
TEST_F(PortfolioTest, TheSessionsEndReleasesEverySink)
{
    int destroyed = 0;
    SinkPtr listed = MakeSink(&destroyed), failing = MakeSink(&destroyed);
    failing->answer = E_FAIL;
    ASSERT_EQ(S_OK, source->AddPortfolioListener(listed.get(), demo01.get()));
    ASSERT_EQ(S_OK, source->AddPortfolioListener(failing.get(), demo03.get()));
    ASSERT_TRUE(WaitKind(listed, 'M', 1));
    ASSERT_TRUE(WaitKind(failing, 'M', 1));
    listed.Reset();
    failing.Reset();
    EXPECT_EQ(0, destroyed);
    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    EXPECT_EQ(2, destroyed);
}

}  // namespace
