// The process-wide proxy against a stand-in server program in this process:
// one registration per symbol whatever the number of listeners, the last
// record replayed to a late listener, the connection news fanned out (also
// to a listener that joins while the connection is up), and symbol entries
// that the server program dropped with the connection registered again.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "automation_support.h"
#include "data_source_proxy.h"
#include "fake_server.h"
#include "server_test_support.h"

using clienttest::FakeServerRegistration;
using comkit::Bstr;
using comkit::ComPtr;
using zxcln::ZxDataSourceProxy;

namespace {

// Runs as a static initialiser, so the environment is known before any test starts; GoogleTest
// owns the object and deletes it.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new zxtest::Apartment);

using Events = std::vector<std::string>;

// Records every batch as "<symbol> <count> <price of the last record>".
class TickRecorder : public comkit::implements<TickRecorder, IZxTicks> {
public:
    STDMETHODIMP AddTrades(BSTR symbol, ZxTick* ticks, LONG count) override
    {
        // Two ticks ending at 101 give "GAZP 2 101". The price is cut to a whole number. With a
        // count of 0 the price is left out, because ticks may then be null and there is no last
        // element to read.
        events.push_back(Bstr::Copy(symbol).ToNarrow() + " " + std::to_string(count) +
                         (count > 0 ? " " + std::to_string(static_cast<int>(ticks[count - 1].price)) : ""));
        // The batch is recorded first, so it counts even when the hook removes this very listener.
        if (during)
            during();
        return S_OK;
    }
    Events events;
    std::function<void()> during;
};

class QuoteRecorder : public comkit::implements<QuoteRecorder, IZxQuotes2> {
public:
    STDMETHODIMP SetQuote2(BSTR symbol, ZxQuote2* quote) override
    {
        events.push_back(Bstr::Copy(symbol).ToNarrow() + " " + std::to_string(static_cast<int>(quote->last)));
        return S_OK;
    }
    Events events;
};

// Checks with EXPECT because ASSERT cannot be used in a function that returns a value. The
// returned pointer holds the only reference at first, which the reference count checks rely on.
template <class T>
ComPtr<comkit::Object<T>> Make()
{
    ComPtr<comkit::Object<T>> object;
    EXPECT_EQ(S_OK, comkit::MakeObject(object));
    return object;
}

ZxTick Tick(double price)
{
    ZxTick tick;
    // Zeroes the fields that the tests do not set, so that no record carries random bytes.
    ZeroMemory(&tick, sizeof tick);
    tick.price = price;
    tick.datetime = 41000.5;
    return tick;
}

class ProxyTest : public ::testing::Test {
protected:
    // The order matters. The listener joins while the fake is still unconnected, so it hears
    // nothing; the flag is then set directly, again without news; and the log is emptied last.
    // Each test thus starts connected, with no recorded events and no logged calls.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, ZxDataSourceProxy::GetInstance(proxy));
        connection = Make<servertest::Listener>();
        ASSERT_EQ(S_OK, proxy->AddConnectionListener(connection.get()));
        fake.server->connected = true;
        fake.server->TakeCalls();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a failed ASSERT in SetUp, when there may be no
        // proxy.
        if (proxy)
            proxy->RemoveConnectionListener(connection.get());
        // The proxy must go while the fake is still registered, and before the next test asks for
        // an instance, or that test would get this one.
        proxy.Reset();
    }

    // Declared first, so it is built before SetUp asks for the proxy and destroyed after all the
    // other members.
    FakeServerRegistration fake;
    ComPtr<ZxDataSourceProxy> proxy;
    ComPtr<comkit::Object<servertest::Listener>> connection;
    Bstr gazp{L"GAZP"};
};

TEST_F(ProxyTest, ListenersOfOneSymbolShareOneRegistration)
{
    auto first = Make<TickRecorder>(), second = Make<TickRecorder>();
    ASSERT_EQ(S_OK, proxy->AddTradesListener(first.get(), gazp.get()));
    ASSERT_EQ(S_OK, proxy->AddTradesListener(second.get(), gazp.get()));
    // Two adds, one entry: the second listener was served from the existing registration.
    EXPECT_EQ((Events{"AddTradesListener GAZP"}), fake.server->TakeCalls());

    ZxTick batch[] = {Tick(100), Tick(101)};
    fake.server->PushTicks("GAZP", batch, 2);
    EXPECT_EQ((Events{"GAZP 2 101"}), first->events);
    EXPECT_EQ((Events{"GAZP 2 101"}), second->events);

    // One listener remains, so the removal stays inside the proxy; only the removal of the last
    // one is passed to the server.
    EXPECT_EQ(S_OK, proxy->RemoveTradesListener(first.get(), gazp.get()));
    EXPECT_TRUE(fake.server->TakeCalls().empty());
    // Sends only the first tick of the batch, hence the price 100 for the second listener and no
    // further event for the first.
    fake.server->PushTicks("GAZP", batch, 1);
    EXPECT_EQ(1u, first->events.size());
    EXPECT_EQ((Events{"GAZP 2 101", "GAZP 1 100"}), second->events);

    EXPECT_EQ(S_OK, proxy->RemoveTradesListener(second.get(), gazp.get()));
    EXPECT_EQ((Events{"RemoveTradesListener GAZP"}), fake.server->TakeCalls());
}

TEST_F(ProxyTest, LateListenerReceivesTheNewestRecordDuringItsOwnCall)
{
    auto early = Make<TickRecorder>(), late = Make<TickRecorder>();
    ASSERT_EQ(S_OK, proxy->AddTradesListener(early.get(), gazp.get()));
    EXPECT_TRUE(early->events.empty()) << "no data yet, nothing replayed";
    ZxTick batch[] = {Tick(100), Tick(101)};
    fake.server->PushTicks("GAZP", batch, 2);
    // An empty batch is passed on and keeps the last tick.
    fake.server->PushTicks("GAZP", nullptr, 0);
    EXPECT_EQ((Events{"GAZP 2 101", "GAZP 0"}), early->events);

    ASSERT_EQ(S_OK, proxy->AddTradesListener(late.get(), gazp.get()));
    // The replay is a batch of one holding just the last tick: of 100 and 101 only 101 arrives,
    // and the empty batch in between did not wipe it.
    EXPECT_EQ((Events{"GAZP 1 101"}), late->events);

    auto quotes = Make<QuoteRecorder>(), lateQuotes = Make<QuoteRecorder>();
    ASSERT_EQ(S_OK, proxy->AddQuoteListener(quotes.get(), gazp.get()));
    ZxQuote2 quote;
    ZeroMemory(&quote, sizeof quote);
    quote.last = 250;
    fake.server->PushQuote("GAZP", &quote);
    ASSERT_EQ(S_OK, proxy->AddQuoteListener(lateQuotes.get(), gazp.get()));
    EXPECT_EQ((Events{"GAZP 250"}), lateQuotes->events);
    // The log has not been taken in this test, so the count covers both quote listeners.
    EXPECT_EQ(1u, fake.server->Count("AddQuoteListener GAZP"));

    proxy->RemoveTradesListener(early.get(), gazp.get());
    proxy->RemoveTradesListener(late.get(), gazp.get());
    proxy->RemoveQuoteListener(quotes.get(), gazp.get());
    proxy->RemoveQuoteListener(lateQuotes.get(), gazp.get());
}

TEST_F(ProxyTest, RefusedFirstListenerLeavesNothingAndSymbolsAreCaseSensitive)
{
    auto ticks = Make<TickRecorder>();
    // Sets the flag without Down, so the proxy gets no news and learns of the missing connection
    // only from the E_FAIL answer.
    fake.server->connected = false;
    EXPECT_EQ(E_FAIL, proxy->AddTradesListener(ticks.get(), gazp.get()));
    EXPECT_EQ(1u, zxtest::RefCount(ticks.get())) << "the refused listener is not held";
    fake.server->connected = true;
    ASSERT_EQ(S_OK, proxy->AddTradesListener(ticks.get(), gazp.get()));
    // The first entry is the refused attempt. The second shows that it left no half-made symbol
    // entry behind, which would have suppressed a new registration.
    EXPECT_EQ((Events{"AddTradesListener GAZP", "AddTradesListener GAZP"}), fake.server->TakeCalls());

    Bstr upper(L"ABC"), lower(L"abc");
    ASSERT_EQ(S_OK, proxy->AddTradesListener(ticks.get(), upper.get()));
    ASSERT_EQ(S_OK, proxy->AddTradesListener(ticks.get(), lower.get()));
    EXPECT_EQ((Events{"AddTradesListener ABC", "AddTradesListener abc"}), fake.server->TakeCalls());
    for (BSTR symbol : {gazp.get(), upper.get(), lower.get()})
        proxy->RemoveTradesListener(ticks.get(), symbol);
    // Three symbols, each with its last listener gone, give three removals.
    EXPECT_EQ(3u, fake.server->TakeCalls().size());
}

TEST_F(ProxyTest, ConnectionNewsReachEveryListenerAndALateOneLearnsTheConnectionIsUp)
{
    // SetUp raised the flag silently; it is lowered so that Up is a real change from unconnected
    // to connected.
    fake.server->connected = false;
    fake.server->Up();
    auto late = Make<servertest::Listener>();
    ASSERT_EQ(S_OK, proxy->AddConnectionListener(late.get()));
    // Exactly one event: the listener that was there before is not told again when another one
    // joins.
    EXPECT_EQ((Events{"C"}), connection->Take());
    EXPECT_EQ((Events{"C"}), late->Take()) << "the connection was up when it joined";
    EXPECT_TRUE(fake.server->TakeCalls().empty()) << "one registration for the process";

    fake.server->Down(L"gone");
    EXPECT_EQ((Events{"D:gone"}), connection->Take());
    EXPECT_EQ((Events{"D:gone"}), late->Take());
    auto later = Make<servertest::Listener>();
    ASSERT_EQ(S_OK, proxy->AddConnectionListener(later.get()));
    EXPECT_TRUE(later->Take().empty()) << "no connection now";
    proxy->RemoveConnectionListener(late.get());
    proxy->RemoveConnectionListener(later.get());
    // The fixture's listener is still registered, so the process keeps its single registration and
    // no removal is sent.
    EXPECT_TRUE(fake.server->TakeCalls().empty());
}

TEST_F(ProxyTest, EntryDroppedWithTheConnectionRegistersAgainForTheNextListener)
{
    fake.server->Up();
    auto first = Make<TickRecorder>(), next = Make<TickRecorder>();
    ASSERT_EQ(S_OK, proxy->AddTradesListener(first.get(), gazp.get()));
    ZxTick batch[] = {Tick(100)};
    fake.server->PushTicks("GAZP", batch, 1);
    // The fake forgets GAZP here, while the proxy still has the first listener and the tick at
    // 100.
    fake.server->Down(L"gone");
    fake.server->Up();
    // Drops the calls made so far, so the next check sees only the renewed registration.
    fake.server->TakeCalls();

    ASSERT_EQ(S_OK, proxy->AddTradesListener(next.get(), gazp.get()));
    EXPECT_EQ((Events{"AddTradesListener GAZP"}), fake.server->TakeCalls());
    ZxTick fresh[] = {Tick(107)};
    fake.server->PushTicks("GAZP", fresh, 1);
    // The 100 is the replay of a tick from before the break, the 107 is live. A single 107 also
    // shows that GAZP was not registered twice.
    EXPECT_EQ((Events{"GAZP 1 100", "GAZP 1 107"}), next->events);

    // While there is no connection the renewed registration is refused and
    // the entry keeps its listeners.
    fake.server->Down(L"gone");
    auto refused = Make<TickRecorder>();
    // A refused listener gets no replay either, although the proxy still has a last tick.
    EXPECT_EQ(E_FAIL, proxy->AddTradesListener(refused.get(), gazp.get()));
    EXPECT_TRUE(refused->events.empty());
    fake.server->TakeCalls();
    proxy->RemoveTradesListener(first.get(), gazp.get());
    proxy->RemoveTradesListener(next.get(), gazp.get());
    EXPECT_TRUE(fake.server->TakeCalls().empty()) << "the server program holds nothing to remove";
}

TEST_F(ProxyTest, ListenerRemovedDuringAFanOutIsSkipped)
{
    auto remover = Make<TickRecorder>(), removed = Make<TickRecorder>();
    ASSERT_EQ(S_OK, proxy->AddTradesListener(remover.get(), gazp.get()));
    ASSERT_EQ(S_OK, proxy->AddTradesListener(removed.get(), gazp.get()));
    // The first listener takes both away while the tick is being delivered. The last removal
    // travels on to the fake in the middle of its own push, which is why the fake walks a copy.
    remover->during = [&] {
        proxy->RemoveTradesListener(removed.get(), gazp.get());
        proxy->RemoveTradesListener(remover.get(), gazp.get());
    };
    ZxTick batch[] = {Tick(100)};
    fake.server->PushTicks("GAZP", batch, 1);
    EXPECT_EQ(1u, remover->events.size());
    EXPECT_TRUE(removed->events.empty());
    // Two listeners were removed, but only the last removal is passed on.
    EXPECT_EQ(1u, fake.server->Count("RemoveTradesListener GAZP"));
}

TEST(ProxyLifetime, LastHolderTakesTheProxyAwayAndTheNextStartsAfresh)
{
    // The fixture is not used here because its own proxy reference would keep the instance alive
    // through the whole test.
    FakeServerRegistration fake;
    fake.server->connected = true;
    auto listener = Make<servertest::Listener>();
    {
        // Both references end with this block, which is what takes the proxy away.
        ComPtr<ZxDataSourceProxy> first, same;
        ASSERT_EQ(S_OK, ZxDataSourceProxy::GetInstance(first));
        ASSERT_EQ(S_OK, ZxDataSourceProxy::GetInstance(same));
        EXPECT_EQ(first.get(), same.get());
        ASSERT_EQ(S_OK, first->AddConnectionListener(listener.get()));
        first->RemoveConnectionListener(listener.get());
    }
    ComPtr<ZxDataSourceProxy> next;
    ASSERT_EQ(S_OK, ZxDataSourceProxy::GetInstance(next));
    ASSERT_EQ(S_OK, next->AddConnectionListener(listener.get()));
    // The second AddConnectionListener is the evidence of a fresh start: within one proxy's
    // registration a further listener causes no call.
    EXPECT_EQ((Events{"AddConnectionListener", "RemoveConnectionListener", "AddConnectionListener"}),
              fake.server->TakeCalls());
    // The flag was set before the first add, so the fake answers each registration with Connected.
    EXPECT_EQ((Events{"C", "C"}), listener->Take()) << "heard at each registration";
    next->RemoveConnectionListener(listener.get());
}

TEST(ProxyLifetime, NoServerProgramNoProxy)
{
    // Nothing in this process serves the classes (the prefix may have the
    // real program registered as their local server).
    ZxDataSourceProxy::serverContext = CLSCTX_INPROC_SERVER;
    // No registration object exists here, and those of earlier tests revoked their classes when
    // they ended, so creation fails and the pointer stays empty.
    ComPtr<ZxDataSourceProxy> proxy;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, ZxDataSourceProxy::GetInstance(proxy));
    EXPECT_FALSE(proxy);
}

TEST(MoveOrderId, ReadAsASignedDecimalNumber)
{
    // Leading blanks are skipped and reading stops at the first character that is not a digit, so
    // "12abc" gives 12. Text without digits gives 0, so a caller cannot tell it from a real 0.
    const struct {
        const wchar_t* text;
        LONGLONG number;
    } cases[] = {{L"  42", 42}, {L"-7", -7}, {L"12abc", 12}, {L"abc", 0}, {L"", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        Bstr text(c.text);
        EXPECT_EQ(c.number, zxcln::ReadSignedOrderId(text.get())) << (c.text ? Bstr(c.text).ToNarrow() : "null");
    }
}

}  // namespace
