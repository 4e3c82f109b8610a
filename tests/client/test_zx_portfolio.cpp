// Portfolio tracking of the automation object ZxServer against the stand-in
// server program: ListenPortfolio and CancelPortfolio in every phase of a
// tracker (waiting for its snapshot, registering, registered), the events
// its reports become, and the planned positions computed from sequences of
// order and position reports.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "automation_support.h"
#include "bstr.h"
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

// The initializer runs before main, so the environment is registered before googletest starts the
// tests. Googletest owns the object from here on and deletes it itself; the pointer is kept only
// so that the call can stand at namespace scope.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new zxtest::Apartment);

using Events = std::vector<std::string>;

// An order record as the server program sends it: symbol and portfolio
// only in a snapshot's records (the live channel passes them as arguments).
ZxOrder MakeOrder(LONGLONG id, LONG state, LONG action, double filled, double amount = 10, DATE datetime = 0)
{
    ZxOrder order;
    // Zeroing comes first because not every field is set below: symbol and portfolio stay null,
    // and a caller that builds a snapshot has to fill in the symbol itself.
    ZeroMemory(&order, sizeof order);
    order.state = state, order.action = action, order.type = ZxOrder_Type_Limit, order.validity = 0;
    order.price = 50, order.amount = amount, order.filled = filled, order.datetime = datetime;
    order.orderid = id, order.orderno = 1000 + id, order.status_mask = 0, order.cookie = 7;
    return order;
}

// Each test starts with the connection up and one ZxServer object that has a recorder advised on
// it. The planned-position switch is on by default, so a test that never calls SetPlanned gets the
// snapshot request first and the registration only after the reply.
class PortfolioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The connection goes up before the object is made, so the object knows it is connected
        // from the start and ListenPortfolio can register at once.
        fake.server->Up();
        server = clienttest::MakeServer();
        events = clienttest::AdviseRecorder(server.get());
        Drain();
    }
    void TearDown() override
    {
        // A test may already have released the object; resetting the empty pointer again does no
        // harm. The logger is shared by the whole process and is closed only once the object is
        // gone.
        server.Reset();
        Utils::CloseLogger();
    }

    void Drain()
    {
        // The recorder keeps event kinds and argument values in two separate queues, and Fired
        // pairs them by index. Emptying only one would match later events with the values of
        // earlier ones.
        events->Take();
        events->TakeValues();
        fake.server->TakeCalls();
    }

    // The switch takes effect at connect.
    void SetPlanned(Server* object, bool on)
    {
        Bstr params(on ? L"CalcPlannedPos=yes" : L"CalcPlannedPos=no");
        ASSERT_EQ(S_OK, object->ConfigureClient(params.get()));
        Bstr host(L"127.0.0.1"), login(L"demo"), password(L"pw");
        ASSERT_EQ(S_OK, object->connect(host.get(), 4001, login.get(), password.get()));
        // A failed ASSERT leaves only this helper, not the calling test. A successful call also
        // leaves a connect entry in the server's call list, which the caller must drain before it
        // compares calls.
        ASSERT_EQ(on, object->PlannedPositions());
    }

    // The server program's one reply to the latest snapshot request, after
    // which it releases the sink; no records: the empty reply.
    HRESULT AnswerSnapshot(const std::vector<ZxOrder>& orders, const wchar_t* portfolio = L"MAIN")
    {
        ComPtr<IZxMyOrdersSink> sink;
        std::swap(sink, fake.server->ordersSink);
        EXPECT_TRUE(sink);
        if (!sink)
            return E_UNEXPECTED;
        Bstr text(portfolio);
        // The copy is shallow: the symbol pointers still belong to the caller, whose strings must
        // live until the call returns.
        std::vector<ZxOrder> records = orders;
        // The leading 1 repeats the number that the request carried, as in "GetMyOrders 1 MAIN".
        return records.empty() ? sink->SetMyOrdersEmpty(1, text.get())
                               : sink->SetMyOrders(records.data(), static_cast<LONG>(records.size()), text.get());
    }

    void PushOrder(const wchar_t* symbol, ZxOrder order)
    {
        Bstr text(symbol);
        // The symbol travels as an argument and the record's own symbol stays null, unlike in a
        // snapshot. The order was taken by value, so the callee gets the address of a private
        // copy.
        fake.server->PushPortfolio("MAIN",
                                   [&](IZxPortfolio* l, BSTR p) { l->SetPortfolioOrder(p, text.get(), &order); });
    }
    void PushPosition(const wchar_t* symbol, double amount, double planned)
    {
        Bstr text(symbol);
        fake.server->PushPortfolio("MAIN", [&](IZxPortfolio* l, BSTR p) {
            l->SetPortfolioOpenPos(p, text.get(), 100, amount, planned);
        });
    }

    FakeServerRegistration fake;
    ComPtr<comkit::Object<Server>> server;
    ComPtr<comkit::Object<EventRecorder>> events;
    Bstr main_{L"MAIN"}, spot_{L"SPOT"};
};

TEST_F(PortfolioTest, WithTheSwitchOffTheTrackerRegistersAtOnceAndPassesEveryReportOn)
{
    SetPlanned(server.get(), false);
    Drain();
    EXPECT_EQ(E_INVALIDARG, server->ListenPortfolio(nullptr));
    EXPECT_EQ(E_INVALIDARG, server->CancelPortfolio(nullptr));
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    // Both calls answered S_OK but only one registration went out: listening twice to the same
    // portfolio is not an error and has no second effect.
    EXPECT_EQ((Events{"AddPortfolioListener MAIN"}), fake.server->TakeCalls());

    Bstr gazp(L"GAZP");
    ZxOrder order = MakeOrder(-3, ZxOrder_State_Partial, ZxOrder_Action_Sell, 4);
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. Had the order
    // number passed through a double on its way to the event, the text below would end in 2
    // instead of 3.
    order.orderno = 9007199254740993LL, order.status_mask = 5;
    fake.server->PushPortfolio("MAIN", [&](IZxPortfolio* l, BSTR p) {
        EXPECT_EQ(S_OK, l->SetPortfolio(p, 1000.5, 2, 3, 4));
        EXPECT_EQ(S_OK, l->SetPortfolioTrade(p, gazp.get(), -5, 101.5, 10, 45000.5, 77));
        EXPECT_EQ(S_OK, l->SetPortfolioOrder(p, gazp.get(), &order));
        EXPECT_EQ(S_OK, l->SetPortfolioOpenPos(p, gazp.get(), 100, -10, 7));
    });
    // Each text is the event's dispatch id, the VARTYPEs of its arguments and its first string
    // argument. In "10(8 8 5 5 5)=MAIN", 8 is a string and 5 a double. The 64-bit trade and order
    // numbers appear as 8 because they travel as strings.
    EXPECT_EQ((Events{"7(8 5 5 5 5)=MAIN", "8(8 8 8 5 5 7 8)=MAIN", "9(8 8 3 3 3 3 5 5 5 5 7 8 8 3 3)=MAIN",
                      "10(8 8 5 5 5)=MAIN"}),
              events->Take());
    EXPECT_EQ((Events{"MAIN 1000.5 2 3 4", "MAIN GAZP -5 101.5 10 45000.5 77",
                      "MAIN GAZP 6 2 2 0 50 10 0 4 0 -3 9007199254740993 5 7", "MAIN GAZP 100 -10 0"}),
              events->TakeValues())
        << "numbers as decimal text; no planned value with the switch off";

    // Refused without a connection: nothing stays, a later call registers.
    fake.server->Down(L"gone");
    EXPECT_EQ(S_OK, server->CancelPortfolio(main_.get()));
    Drain();
    EXPECT_EQ(E_FAIL, server->ListenPortfolio(spot_.get()));
    fake.server->Up();
    ASSERT_EQ(S_OK, server->ListenPortfolio(spot_.get()));
    // The first entry is the refused attempt, the second the repeated one. Had the refusal left a
    // tracker behind, the second ListenPortfolio would have answered S_OK without calling the
    // server.
    EXPECT_EQ((Events{"AddPortfolioListener SPOT", "AddPortfolioListener SPOT"}), fake.server->TakeCalls());
}

TEST_F(PortfolioTest, WithTheSwitchOnTheSnapshotComesBeforeTheRegistration)
{
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get())) << "already listened to while it waits";
    // Only the snapshot request has gone out; the registration must wait, since live reports have
    // to be added to the quantities that the snapshot supplies.
    EXPECT_EQ((Events{"GetMyOrders 1 MAIN"}), fake.server->TakeCalls());
    EXPECT_EQ(S_OK, AnswerSnapshot({}));
    EXPECT_EQ((Events{"AddPortfolioListener MAIN"}), fake.server->TakeCalls());
    EXPECT_TRUE(events->Take().empty()) << "the snapshot fires nothing";

    // A refused request leaves no tracker: the next call asks again.
    fake.server->requestResult = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, server->ListenPortfolio(spot_.get()));
    fake.server->requestResult = S_OK;
    ASSERT_EQ(S_OK, server->ListenPortfolio(spot_.get()));
    // A refused registration after the snapshot ends the tracker too.
    fake.server->Down(L"gone");
    // The registration happens inside the sink call, so its failure comes back to the server
    // program as the result of the snapshot reply.
    EXPECT_EQ(E_FAIL, AnswerSnapshot({}, L"SPOT"));
    fake.server->Up();
    ASSERT_EQ(S_OK, server->ListenPortfolio(spot_.get()));
    // The four entries are the refused request, the repeated one, the registration that failed
    // after its reply, and the new request that only a forgotten tracker allows.
    EXPECT_EQ((Events{"GetMyOrders 1 SPOT", "GetMyOrders 1 SPOT", "AddPortfolioListener SPOT", "GetMyOrders 1 SPOT"}),
              fake.server->TakeCalls());
}

TEST_F(PortfolioTest, CancelFindsTheTrackerInEveryPhaseAndNothingFiresAfterIt)
{
    Bstr gazp(L"GAZP");
    const std::vector<ZxOrder> snapshot = {MakeOrder(1, ZxOrder_State_Open, ZxOrder_Action_Buy, 2)};

    // Waiting for the snapshot: the late reply subscribes nothing.
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    EXPECT_EQ(S_OK, server->CancelPortfolio(main_.get()));
    EXPECT_EQ(S_OK, AnswerSnapshot(snapshot));
    EXPECT_EQ((Events{"GetMyOrders 1 MAIN"}), fake.server->TakeCalls());

    // Registering: a handler cancels while the server program registers it.
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    // The callback runs inside AddPortfolioListener, while AnswerSnapshot is still on the stack.
    // The registration is completed first and then undone, hence Add before Remove in the expected
    // calls.
    fake.server->duringAdd = [&] { server->CancelPortfolio(main_.get()); };
    EXPECT_EQ(S_OK, AnswerSnapshot(snapshot));
    // Without clearing the callback, the registration in the next phase would be cancelled as
    // well.
    fake.server->duringAdd = nullptr;
    EXPECT_EQ((Events{"GetMyOrders 1 MAIN", "AddPortfolioListener MAIN", "RemovePortfolioListener MAIN"}),
              fake.server->TakeCalls());
    EXPECT_TRUE(fake.server->portfolioListeners["MAIN"].empty());

    // Registered: a report already under way reaches a tracker that fires nothing.
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    EXPECT_EQ(S_OK, AnswerSnapshot(snapshot));
    ASSERT_EQ(1u, fake.server->portfolioListeners["MAIN"].size());
    // Cancelling drops the server's reference, so the test keeps one of its own to be able to call
    // the listener afterwards.
    const ComPtr<IZxPortfolio> late = fake.server->portfolioListeners["MAIN"][0];
    EXPECT_EQ(S_OK, server->CancelPortfolio(main_.get()));
    EXPECT_EQ(S_OK, server->CancelPortfolio(main_.get()));
    EXPECT_EQ((Events{"GetMyOrders 1 MAIN", "AddPortfolioListener MAIN", "RemovePortfolioListener MAIN"}),
              fake.server->TakeCalls());
    // State and fills differ from the snapshot's order 1 (open, 2 filled). A plain repetition
    // would fire nothing anyway, so only a changed report shows that the cancel is what silences
    // the tracker.
    ZxOrder order = MakeOrder(1, ZxOrder_State_Partial, ZxOrder_Action_Buy, 3);
    EXPECT_EQ(S_OK, late->SetPortfolio(main_.get(), 1, 1, 1, 1));
    EXPECT_EQ(S_OK, late->SetPortfolioOrder(main_.get(), gazp.get(), &order));
    EXPECT_EQ(S_OK, late->SetPortfolioTrade(main_.get(), gazp.get(), 1, 1, 1, 1, 1));
    EXPECT_EQ(S_OK, late->SetPortfolioOpenPos(main_.get(), gazp.get(), 1, 1, 1));
    EXPECT_TRUE(events->Take().empty());
}

TEST_F(PortfolioTest, DisconnectAndTheOwnersEndEndItsTrackers)
{
    ASSERT_EQ(S_OK, server->ListenPortfolio(spot_.get()));
    EXPECT_EQ(S_OK, AnswerSnapshot({}, L"SPOT"));
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    Drain();
    // At this point SPOT is registered and MAIN still waits for its snapshot. Registrations are
    // removed before the server program is told to disconnect.
    EXPECT_EQ(S_OK, server->disconnect());
    EXPECT_EQ(S_OK, AnswerSnapshot({}));
    EXPECT_EQ((Events{"RemovePortfolioListener SPOT", "disconnect"}), fake.server->TakeCalls())
        << "the waiting tracker was never registered";

    ASSERT_EQ(S_OK, server->ListenPortfolio(spot_.get()));
    EXPECT_EQ(S_OK, AnswerSnapshot({}, L"SPOT"));
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    const ComPtr<IZxPortfolio> late = fake.server->portfolioListeners["SPOT"][0];
    Drain();
    // This releases the object with one tracker registered and one waiting. Both sinks outlive it,
    // one held by the test and one by the server, and must answer without reaching the object.
    server.Reset();
    EXPECT_EQ(S_OK, AnswerSnapshot({}));
    EXPECT_EQ(S_OK, late->SetPortfolio(spot_.get(), 1, 1, 1, 1));
    EXPECT_TRUE(events->Take().empty());
    EXPECT_EQ((Events{"RemovePortfolioListener SPOT", "RemoveConnectionListener"}), fake.server->TakeCalls());
}

// A handler that releases the object on the UpdatePosition of an order
// report: the UpdateOrder that would follow reaches nothing of it.
TEST_F(PortfolioTest, HandlerMayReleaseTheOwnerBetweenTheTwoEventsOfAnOrder)
{
    ASSERT_EQ(S_OK, server->ListenPortfolio(main_.get()));
    EXPECT_EQ(S_OK, AnswerSnapshot({}));
    // An order report fires UpdatePosition only when the known position is above 0. Without this
    // report the handler would run on UpdateOrder, and the gap between the two events would go
    // untested.
    PushPosition(L"GAZP", 10, 0);
    events->Take();
    events->during = [&] { server.Reset(); };
    PushOrder(L"GAZP", MakeOrder(1, ZxOrder_State_Open, ZxOrder_Action_Buy, 1));
    EXPECT_FALSE(server);
    EXPECT_EQ((Events{"10(8 8 5 5 5)=MAIN"}), events->Take());
}

// One report of the live channel, or one record of the snapshot.
struct Report {
    // Selects the fields that count: amount and planned when true, order when false. Order and
    // Position fill the unused ones with zeros.
    bool position;
    const wchar_t* symbol;
    ZxOrder order;           // an order report
    double amount, planned;  // a position report
};
Report Order(LONGLONG id, LONG state, LONG action, double filled, double amount = 10, DATE datetime = 0,
             const wchar_t* symbol = L"GAZP")
{
    return {false, symbol, MakeOrder(id, state, action, filled, amount, datetime), 0, 0};
}
Report Position(double amount, double planned, const wchar_t* symbol = L"GAZP")
{
    ZxOrder none;
    // The record is copied into the result, so it is zeroed even though no position report reads
    // it.
    ZeroMemory(&none, sizeof none);
    return {true, symbol, none, amount, planned};
}

struct Step {
    Report report;
    Events fired;  // "position SYMBOL amount planned", "order ID state filled/amount"
};

struct PlannedCase {
    const char* name;
    bool planned;
    std::vector<Report> snapshot;  // with the switch on; none: the empty reply
    std::vector<Step> steps;
};

// UpdatePosition and UpdateOrder in short.
Events Fired(EventRecorder& recorder)
{
    const Events kinds = recorder.Take(), values = recorder.TakeValues();
    Events fired;
    // The n-th kind belongs to the n-th value text, which holds only while both queues are emptied
    // together.
    for (size_t i = 0; i < kinds.size(); ++i) {
        std::istringstream in(values[i]);
        std::vector<std::string> v;
        for (std::string word; in >> word;)
            v.push_back(word);
        // rfind with start 0 tests for a prefix, and the bracket makes the id match as a whole.
        // "MAIN GAZP 100 10 7" becomes "position GAZP 10 7"; an order text gives id, state and
        // filled/amount from words 11, 2, 9 and 7. Any other event stays as it is, so an
        // unexpected one fails the comparison.
        if (kinds[i].rfind("10(", 0) == 0)
            fired.push_back("position " + v[1] + " " + v[3] + " " + v[4]);
        else if (kinds[i].rfind("9(", 0) == 0)
            fired.push_back("order " + v[11] + " " + v[2] + " " + v[9] + "/" + v[7]);
        else
            fired.push_back(kinds[i]);
    }
    return fired;
}

// The numbers behind these states show up in the expected texts: 2 for Open, 6 for Partial, 5 for
// Filled and 4 for Cancelled.
const LONG Open = ZxOrder_State_Open, Partial = ZxOrder_State_Partial, Filled = ZxOrder_State_Filled,
           Cancelled = ZxOrder_State_Cancel;
// In the first case below, selling 5 and buying 3 gives -5 + 3 = -2, the filled order adds
// nothing, and the server's own 99 is replaced. In the second, the server's 7 passes through until
// a buy with 4 filled counts: the order fires 10 + 4 = 14, the next position report 4.
const LONG Buy = ZxOrder_Action_Buy, Sell = ZxOrder_Action_Sell, Short = ZxOrder_Action_Short,
           Cover = ZxOrder_Action_Cover;

// Positions are reported with avprice 100; an order report fires
// UpdatePosition with the position's amount plus the planned quantity, a
// position report with the planned quantity alone.
const PlannedCase kPlannedCases[] = {
    {"the snapshot signs every active order",
     true,
     {Order(1, Open, Sell, 5), Order(2, Open, Buy, 3), Order(3, Filled, Buy, 10)},
     {{Position(10, 99), {"position GAZP 10 -2"}}}},
    {"after an empty snapshot the server's planned value goes on until an order counts",
     true,
     {},
     {{Position(10, 7), {"position GAZP 10 7"}},
      {Order(3, Open, Buy, 4), {"position GAZP 10 14", "order 3 2 4/10"}},
      {Position(10, 7), {"position GAZP 10 4"}}}},
    {"a new active order adds its fills to the snapshot's",
     true,
     {Order(1, Partial, Buy, 10)},
     {{Position(10, 0), {"position GAZP 10 10"}}, {Order(2, Open, Buy, 4), {"position GAZP 10 24", "order 2 2 4/10"}}}},
    {"buy and cover fills raise the planned quantity, sell and short fills lower it",
     true,
     {},
     {{Position(10, 0), {"position GAZP 10 0"}},
      {Order(1, Open, Buy, 2), {"position GAZP 10 12", "order 1 2 2/10"}},
      {Order(1, Partial, Buy, 5), {"position GAZP 10 15", "order 1 6 5/10"}},
      {Order(2, Open, Sell, 0), {"position GAZP 10 15", "order 2 2 0/10"}},
      {Order(2, Partial, Sell, 3), {"position GAZP 10 12", "order 2 6 3/10"}},
      {Order(3, Partial, Short, 1), {"position GAZP 10 11", "order 3 6 1/10"}},
      {Order(4, Partial, Cover, 1), {"position GAZP 10 12", "order 4 6 1/10"}}}},
    {"an order that is no longer active takes its fills out",
     true,
     {Order(1, Partial, Buy, 2)},
     {{Position(10, 0), {"position GAZP 10 2"}},
      {Order(1, Filled, Buy, 5), {"order 1 5 5/10"}},
      {Position(13, 0), {"position GAZP 13 0"}},
      {Order(2, Partial, Sell, 4), {"position GAZP 13 9", "order 2 6 4/10"}},
      {Order(2, Cancelled, Sell, 4), {"order 2 4 4/10"}},
      {Position(9, 0), {"position GAZP 9 0"}}}},
    {"a repetition fires nothing; a new amount is news, a new time alone is not",
     true,
     {Order(1, Open, Buy, 2)},
     {{Position(10, 0), {"position GAZP 10 2"}},
      {Order(1, Open, Buy, 2), {}},
      {Order(1, Open, Buy, 2, 20), {"position GAZP 10 12", "order 1 2 2/20"}},
      {Order(1, Open, Buy, 2, 20, 45000.5), {}},
      {Order(1, Open, Buy, 3, 20, 45000.5), {"position GAZP 10 13", "order 1 2 3/20"}}}},
    {"without a position above 0 an order report fires only UpdateOrder",
     true,
     {},
     {{Order(1, Open, Buy, 1), {"order 1 2 1/10"}},
      {Position(0, 0), {"position GAZP 0 1"}},
      {Order(1, Partial, Buy, 2), {"order 1 6 2/10"}},
      {Position(-5, 0), {"position GAZP -5 2"}},
      {Order(1, Partial, Buy, 3), {"order 1 6 3/10"}}}},
    {"each symbol has a planned quantity of its own",
     true,
     {Order(1, Open, Buy, 2, 10, 0, L"GAZP"), Order(2, Open, Sell, 3, 10, 0, L"LKOH")},
     {{Position(10, 0, L"GAZP"), {"position GAZP 10 2"}},
      {Position(10, 0, L"LKOH"), {"position LKOH 10 -3"}},
      {Position(10, 0, L"gazp"), {"position gazp 10 0"}}}},
    {"with the switch off nothing is planned",
     false,
     {},
     {{Position(10, 7), {"position GAZP 10 0"}},
      {Order(1, Open, Buy, 4), {"order 1 2 4/10"}},
      {Position(10, 7), {"position GAZP 10 0"}}}},
};

TEST_F(PortfolioTest, PlannedPositionsFollowTheOrdersOfEachSequence)
{
    for (const PlannedCase& c : kPlannedCases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new object, so no planned quantity carries over. The fixture's own
        // object listens to nothing here and stays silent.
        auto object = clienttest::MakeServer();
        auto recorder = clienttest::AdviseRecorder(object.get());
        SetPlanned(object.get(), c.planned);
        ASSERT_EQ(S_OK, object->ListenPortfolio(main_.get()));
        // With the switch off no snapshot is requested, so there is no sink to answer and the
        // tracker is registered already.
        if (c.planned) {
            std::vector<Bstr> symbols;
            std::vector<ZxOrder> records;
            for (const Report& r : c.snapshot) {
                symbols.emplace_back(r.symbol);
                records.push_back(r.order);
            }
            // The pointers are set only after symbols has stopped growing, because growth may move
            // or copy the strings. The vector must also outlive AnswerSnapshot, as the records
            // only borrow from it.
            for (size_t i = 0; i < records.size(); ++i)
                records[i].symbol = symbols[i].get();
            EXPECT_EQ(S_OK, AnswerSnapshot(records));
        }
        ASSERT_EQ(1u, fake.server->portfolioListeners["MAIN"].size());
        Fired(*recorder.get());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Report& r = c.steps[i].report;
            if (r.position)
                PushPosition(r.symbol, r.amount, r.planned);
            else
                PushOrder(r.symbol, r.order);
            EXPECT_EQ(c.steps[i].fired, Fired(*recorder.get())) << "step " << i;
        }
        // Releasing the object removes its listener. Otherwise the next case's reports would reach
        // this tracker too, and the check for exactly one listener would fail.
        object.Reset();
        EXPECT_TRUE(fake.server->portfolioListeners["MAIN"].empty());
    }
}

}  // namespace
