// ZxServer's order and own-data requests against the stand-in server
// program: what goes out, which order id texts are refused before anything
// is sent, how each outcome becomes events (dispids, argument types and
// values, row numbering, the empty reply's row), and the owner held by a
// request's sink until its outcome.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "automation_support.h"
#include "bstr.h"
#include "com_ptr.h"
#include "event_recorder.h"
#include "fake_server.h"
#include "logger.h"
#include "zx_server.h"
#include "zx_server_support.h"

using clienttest::EventRecorder;
using clienttest::FakeServerRegistration;
using comkit::Bstr;
using comkit::ComPtr;
using Server = zxcln::ZxServer;

namespace {

// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new zxtest::Apartment);

using Events = std::vector<std::string>;

class ZxServerOrdersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = clienttest::MakeServer();
        ASSERT_TRUE(server);
        events = clienttest::AdviseRecorder(server.get());
        // Drops what was logged while the object was made, because the tests compare the log as a
        // whole and must start from an empty one.
        fake.server->TakeCalls();
    }
    void TearDown() override
    {
        events.Reset();
        server.Reset();
        Utils::CloseLogger();
    }

    FakeServerRegistration fake;
    ComPtr<comkit::Object<Server>> server;
    ComPtr<comkit::Object<EventRecorder>> events;
    Bstr demo{L"DEMO01"}, sber{L"SBER"};
};

TEST_F(ZxServerOrdersTest, PlaceOrderSendsItsArgumentsAndTheResultFiresOneEvent)
{
    // S_FALSE counts as success here and fires 30, unlike in cancel and move. A failure fires 31
    // with the reason as a third argument, and a missing reason stays a null string.
    const struct {
        HRESULT hr;
        const wchar_t* reason;
        const char* event;
        const char* values;
    } cases[] = {
        {S_OK, L"done", "30(3 8)=1000001", "7 1000001"},
        {S_FALSE, nullptr, "30(3 8)=1000001", "7 1000001"},
        {E_FAIL, L"Order refused", "31(3 8 8)=1000001", "7 1000001 Order refused"},
        {E_FAIL, nullptr, "31(3 8 8)=1000001", "7 1000001 <null>"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(S_OK, server->PlaceOrder(demo.get(), sber.get(), ZxOrder_Action_Sell, ZxOrder_Type_Limit,
                                           static_cast<ZxOrder_Validity>(1), 101.5, 10, 0.25, 7));
        // The arguments go out in the order they were given: Sell and Limit both show as 2, then
        // validity, price, quantity, stop price position 0.25 and cookie 7.
        EXPECT_EQ((Events{"PlaceOrder DEMO01 SBER 2 2 1 101.5 10 0.25 7"}), fake.server->TakeCalls());
        // Emptying the slot after taking a reference means the next round can find a sink only if
        // its own call delivered one. It also leaves the slot empty for the refused request after
        // the loop.
        ComPtr<IZxResult2> sink = fake.server->placeSink;
        fake.server->placeSink.Reset();
        ASSERT_TRUE(sink);
        Bstr id(L"1000001"), reason(c.reason);
        // The cookie that comes back is the one the events carry.
        EXPECT_EQ(S_OK, sink->SetResult2(c.hr, 7, id.get(), reason.get()));
        // The second outcome differs in cookie and result, so an event from it would show up in
        // the comparison below. It is still answered with S_OK.
        EXPECT_EQ(S_OK, sink->SetResult2(S_OK, 8, id.get(), nullptr)) << "one outcome per request";
        EXPECT_EQ((Events{c.event}), events->Take()) << std::hex << c.hr;
        EXPECT_EQ((Events{c.values}), events->TakeValues());
    }
    // A failure from the server program comes back to the caller unchanged.
    fake.server->requestResult = E_FAIL;
    EXPECT_EQ(E_FAIL, server->PlaceOrder(demo.get(), sber.get(), ZxOrder_Action_Buy, ZxOrder_Type_Market,
                                         static_cast<ZxOrder_Validity>(1), 0, 1, 0, 1));
    EXPECT_FALSE(fake.server->placeSink);
}

// A text read only in part, or wrapped around, would name another order than
// the user's: only a whole number in range goes out.
TEST_F(ZxServerOrdersTest, OrderIdsAreWholeDecimalNumbersInRangeOrRefusedBeforeAnythingIsSent)
{
    // There is no terminator. The length has to be passed along, since a bare pointer would read
    // as "1" at the first null.
    const wchar_t embeddedNul[] = {L'1', 0, L'2'};
    // The limit is 2^63 - 1: 9223372036854775807 passes and one more is refused. Reduced modulo
    // 2^64, the longest number would turn into the valid order 123. Leading zeros are accepted and
    // dropped on the way out, so "007" is sent as 7.
    const struct {
        Bstr text;
        const char* number;  // null: refused
    } cases[] = {
        {Bstr(L"123"), "123"},
        {Bstr(L"007"), "7"},
        {Bstr(L"0"), "0"},
        {Bstr(L"9223372036854775807"), "9223372036854775807"},
        {Bstr(L"9223372036854775808"), nullptr},
        {Bstr(L"18446744073709551739"), nullptr},  // 2^64 + 123
        {Bstr(L"123abc"), nullptr},
        {Bstr(L" 123"), nullptr},
        {Bstr(L"123 "), nullptr},
        {Bstr(L"-5"), nullptr},
        {Bstr(L"+5"), nullptr},
        {Bstr(L""), nullptr},
        {Bstr(), nullptr},
    };
    Bstr withNul;
    withNul.Attach(SysAllocStringLen(embeddedNul, 3));
    Bstr rts(L"RIH2");
    // The argument shown labels failures and is also the text expected in the events. A failing
    // ASSERT leaves just this lambda, so the loop goes on with the next text.
    auto check = [&](BSTR text, const char* number, const std::string& shown) {
        // Both methods must refuse the text, and the empty log shows that neither call got as far
        // as the server program.
        if (!number) {
            EXPECT_EQ(E_INVALIDARG, server->CancelOrder(demo.get(), rts.get(), text)) << shown;
            EXPECT_EQ(E_INVALIDARG, server->MoveOrder(demo.get(), text, 10.5)) << shown;
            EXPECT_TRUE(fake.server->TakeCalls().empty()) << shown;
            return;
        }
        ASSERT_EQ(S_OK, server->CancelOrder(demo.get(), rts.get(), text)) << shown;
        ASSERT_EQ(S_OK, server->MoveOrder(demo.get(), text, 10.5)) << shown;
        // The number sent is the parsed one, and a move goes out with its forced flag at 0.
        EXPECT_EQ((Events{"CancelOrder DEMO01 RIH2 " + std::string(number),
                          "MoveOrder DEMO01 " + std::string(number) + " 10.5 forced 0"}),
                  fake.server->TakeCalls());
        // The events carry the text as the caller wrote it.
        fake.server->cancelSink->SetResult(S_OK, nullptr);
        fake.server->moveSink->SetResult(S_OK, nullptr);
        // For "007" the log above holds 7 while both events hold "007", so the original text has
        // to be kept with the request until its outcome.
        EXPECT_EQ((Events{"38(8)=" + shown, "40(8)=" + shown}), events->Take());
    };
    // The null string and the empty one are separate cases, both refused. The null one gets a
    // label of its own instead of being converted.
    for (const auto& c : cases)
        check(c.text.get(), c.number, c.text.IsNull() ? "<null>" : c.text.ToNarrow());
    check(withNul.get(), nullptr, "1<NUL>2");
}

// S_FALSE passes the SUCCEEDED macro, yet it must fire the failure events 39 and 41. A test of the
// sign alone would report such an order as cancelled or moved.
TEST_F(ZxServerOrdersTest, CancelAndMoveSucceedOnlyOnExactlySOk)
{
    Bstr id(L"1000001"), reason(L"Order not found");
    const struct {
        HRESULT hr;
        const char* cancel;
        const char* move;
    } cases[] = {
        {S_OK, "38(8)=1000001", "40(8)=1000001"},
        {S_FALSE, "39(8)=1000001", "41(8)=1000001"},
        {E_FAIL, "39(8)=1000001", "41(8)=1000001"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(S_OK, server->CancelOrder(demo.get(), sber.get(), id.get()));
        ASSERT_EQ(S_OK, server->MoveOrder(demo.get(), id.get(), 99));
        // Both requests are open together, each with its own sink. The events follow the order of
        // the answers, cancel before move.
        ComPtr<IZxResult> cancel = fake.server->cancelSink, move = fake.server->moveSink;
        EXPECT_EQ(S_OK, cancel->SetResult(c.hr, reason.get()));
        EXPECT_EQ(S_OK, move->SetResult(c.hr, reason.get()));
        EXPECT_EQ(S_OK, cancel->SetResult(S_OK, nullptr)) << "one outcome per request";
        // The events have a single string argument, the order id; the reason given to the sink
        // does not appear in them.
        EXPECT_EQ((Events{c.cancel, c.move}), events->Take()) << std::hex << c.hr;
    }
}

// An empty symbol would cancel every order of the portfolio; a null one is
// the server program's to refuse.
TEST_F(ZxServerOrdersTest, CancelOrderRefusesAnEmptySymbolAndPassesANullOneOn)
{
    // This is a real string of length zero, not a null pointer. The two are told apart: the first
    // is refused here, the second is sent on.
    Bstr empty(L""), id(L"5");
    EXPECT_EQ(E_INVALIDARG, server->CancelOrder(demo.get(), empty.get(), id.get()));
    EXPECT_TRUE(fake.server->TakeCalls().empty());
    EXPECT_EQ(S_OK, server->CancelOrder(demo.get(), nullptr, id.get()));
    EXPECT_EQ((Events{"CancelOrder DEMO01 (null) 5"}), fake.server->TakeCalls());
    // The refusal of a null symbol is the server program's own result, handed back as it is.
    fake.server->requestResult = E_POINTER;
    EXPECT_EQ(E_POINTER, server->CancelOrder(demo.get(), nullptr, id.get()));
}

TEST_F(ZxServerOrdersTest, CancelAllOrdersGoesWithoutASinkAndFiresNothing)
{
    EXPECT_EQ(S_OK, server->CancelAllOrders());
    // The second call fails but is logged all the same, which is why two entries are expected
    // below.
    fake.server->requestResult = E_FAIL;
    EXPECT_EQ(E_FAIL, server->CancelAllOrders());
    EXPECT_EQ((Events{"CancelAllOrders", "CancelAllOrders"}), fake.server->TakeCalls());
    EXPECT_TRUE(events->Take().empty());
}

// Own orders: one row per record with the call's portfolio, numbers as text.
TEST_F(ZxServerOrdersTest, OwnOrdersFireNumberedRowsWithTheReplysPortfolio)
{
    ASSERT_EQ(S_OK, server->GetMyOrders(1, demo.get()));
    EXPECT_EQ((Events{"GetMyOrders 1 DEMO01"}), fake.server->TakeCalls());
    Bstr other(L"OTHER"), gazp(L"GAZP");
    ZxOrder orders[2];
    ZeroMemory(orders, sizeof orders);
    // The record names OTHER while the reply names DEMO01, and the row must show the latter. The
    // order number exceeds 32 bits, so it travels as a string. The 7 after -5 has no column in the
    // row.
    orders[0] = {1, 2, 2, 1, 101.25, 10, 0.5, 3, 40953.25, 9000000001LL, -5, 7, -2, 0, sber.get(), other.get()};
    orders[1] = {4, 1, 1, 2, 0, 5, 0, 5, 40953.5, 12, 0, 0, 0, 0, gazp.get(), demo.get()};
    ComPtr<IZxMyOrdersSink> sink = fake.server->ordersSink;
    EXPECT_EQ(S_OK, sink->SetMyOrders(orders, 2, demo.get()));
    // Parentheses are needed here: they ask for two copies of the same text, one per record.
    EXPECT_EQ(Events(2, "35(3 3 8 8 3 3 3 3 5 5 5 5 7 8 8 3)=DEMO01"), events->Take());
    // A row starts with its index and the row count, then portfolio and symbol. The date 40953.25
    // is printed with six significant digits, hence 40953.2.
    EXPECT_EQ((Events{"0 2 DEMO01 SBER 1 2 2 1 101.25 10 0.5 3 40953.2 9000000001 -5 -2",
                      "1 2 DEMO01 GAZP 4 1 1 2 0 5 0 5 40953.5 12 0 0"}),
              events->TakeValues());
    EXPECT_EQ(S_OK, sink->SetMyOrders(orders, 2, demo.get()));
    EXPECT_TRUE(events->Take().empty()) << "one reply per request";

    ASSERT_EQ(S_OK, server->GetMyTrades(demo.get()));
    ASSERT_EQ(S_OK, server->GetMyClosePos(demo.get()));
    ASSERT_EQ(S_OK, server->GetMyOpenPos(demo.get()));
    EXPECT_EQ((Events{"GetMyTrades DEMO01", "GetMyClosePos DEMO01", "GetMyOpenPos DEMO01"}),
              fake.server->TakeCalls());
    // The records differ in layout: a trade has the symbol before the portfolio, the other two the
    // portfolio first. The rows below put the portfolio first for all three.
    ZxMyTrade trade = {40953.25, 99.5, 4, -5, 3, 8000000002LL, sber.get(), other.get()};
    ZxClosePos closed = {other.get(), gazp.get(), 2, 10.5, 12.25, 40953.5, 601, 0};
    ZxOpenPos open = {demo.get(), sber.get(), 100.5, -3, 2};
    EXPECT_EQ(S_OK, fake.server->myTradesSink->SetMyTrades(&trade, 1));
    EXPECT_EQ(S_OK, fake.server->closePosSink->SetMyClosePos(&closed, 1));
    EXPECT_EQ(S_OK, fake.server->openPosSink->SetMyOpenPos(&open, 1));
    // These take portfolio and symbol from the record.
    EXPECT_EQ((Events{"34(3 3 8 8 7 5 5 8 3 8)=OTHER", "37(3 3 8 8 5 5 5 7 8 8)=OTHER", "36(3 3 8 8 5 5 5)=DEMO01"}),
              events->Take());
    EXPECT_EQ((Events{"0 1 OTHER SBER 40953.2 99.5 4 -5 3 8000000002", "0 1 OTHER GAZP 2 10.5 12.25 40953.5 601 0",
                      "0 1 DEMO01 SBER 100.5 -3 2"}),
              events->TakeValues());
}

// An empty reply still answers its request: one row of row count 0 with
// the portfolio, so that "none" is told from "lost".
TEST_F(ZxServerOrdersTest, EmptyOwnDataRepliesFireOneZeroRowNamingThePortfolio)
{
    Bstr spot(L"SPOT");
    ASSERT_EQ(S_OK, server->GetMyOrders(0, demo.get()));
    // Orders have two ways to come back empty, a call of their own and a count of 0 with a null
    // array. Both must give the same kind of row.
    ASSERT_EQ(S_OK, fake.server->ordersSink->SetMyOrdersEmpty(1, demo.get()));
    ASSERT_EQ(S_OK, server->GetMyOrders(0, spot.get()));
    ASSERT_EQ(S_OK, fake.server->ordersSink->SetMyOrders(nullptr, 0, spot.get()));
    ASSERT_EQ(S_OK, server->GetMyTrades(demo.get()));
    // This reply carries no portfolio, so the DEMO01 in its row has to come from the request,
    // remembered by the sink.
    ASSERT_EQ(S_OK, fake.server->myTradesSink->SetMyTrades(nullptr, 0));
    ASSERT_EQ(S_OK, server->GetMyClosePos(spot.get()));
    // A negative count is treated as empty, and the null array is not read.
    ASSERT_EQ(S_OK, fake.server->closePosSink->SetMyClosePos(nullptr, -1));
    ASSERT_EQ(S_OK, server->GetMyOpenPos(demo.get()));
    ASSERT_EQ(S_OK, fake.server->openPosSink->SetMyOpenPos(nullptr, 0));
    EXPECT_EQ((Events{"35(3 3 8 8 3 3 3 3 5 5 5 5 7 8 8 3)=DEMO01", "35(3 3 8 8 3 3 3 3 5 5 5 5 7 8 8 3)=SPOT",
                      "34(3 3 8 8 7 5 5 8 3 8)=DEMO01", "37(3 3 8 8 5 5 5 7 8 8)=SPOT", "36(3 3 8 8 5 5 5)=DEMO01"}),
              events->Take());
    // Index and count are both 0. Numeric columns are 0, while string columns other than the
    // portfolio are null, not empty.
    EXPECT_EQ((Events{"0 0 DEMO01 <null> 0 0 0 0 0 0 0 0 0 <null> <null> 0",
                      "0 0 SPOT <null> 0 0 0 0 0 0 0 0 0 <null> <null> 0",
                      "0 0 DEMO01 <null> 0 0 0 <null> 0 <null>", "0 0 SPOT <null> 0 0 0 0 <null> <null>",
                      "0 0 DEMO01 <null> 0 0 0"}),
              events->TakeValues());
}

// The user lets go of the object before the outcome: the request's sink
// keeps it alive, the outcome still reaches the advised sinks, and the
// object ends right after (heap checking faults a sink that reached a freed
// object).
TEST_F(ZxServerOrdersTest, ARequestKeepsItsObjectUntilTheOutcomeAndNoLonger)
{
    Bstr id(L"1000001");
    ASSERT_EQ(S_OK, server->PlaceOrder(demo.get(), sber.get(), ZxOrder_Action_Buy, ZxOrder_Type_Limit,
                                       static_cast<ZxOrder_Validity>(1), 100, 1, 0, 3));
    ASSERT_EQ(S_OK, server->CancelOrder(demo.get(), sber.get(), id.get()));
    ASSERT_EQ(S_OK, server->GetMyTrades(demo.get()));
    // Three requests are now open. The fourth fails, and a reference left over from it would keep
    // the object alive past the third outcome below.
    fake.server->requestResult = E_FAIL;
    EXPECT_EQ(E_FAIL, server->GetMyOrders(0, demo.get())) << "a refused request holds nothing";
    fake.server->TakeCalls();
    server.Reset();
    EXPECT_EQ(0u, fake.server->Count("RemoveConnectionListener")) << "the requests still hold the object";

    EXPECT_EQ(S_OK, fake.server->placeSink->SetResult2(S_OK, 3, id.get(), nullptr));
    EXPECT_EQ(S_OK, fake.server->cancelSink->SetResult(S_OK, nullptr));
    EXPECT_EQ(0u, fake.server->Count("RemoveConnectionListener"));
    EXPECT_EQ(S_OK, fake.server->myTradesSink->SetMyTrades(nullptr, 0));
    EXPECT_EQ((Events{"30(3 8)=1000001", "38(8)=1000001", "34(3 3 8 8 7 5 5 8 3 8)=DEMO01"}), events->Take());
    EXPECT_EQ((Events{"RemoveConnectionListener"}), fake.server->TakeCalls()) << "ended after the last outcome";
    // The sink outlives its object here. A repeated outcome must return S_OK without touching the
    // owner it has given up.
    EXPECT_EQ(S_OK, fake.server->placeSink->SetResult2(E_FAIL, 3, id.get(), nullptr));
    EXPECT_TRUE(events->Take().empty());
}

}  // namespace
