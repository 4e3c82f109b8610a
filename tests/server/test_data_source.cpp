// CZxDataSource in one process: connection listeners, session events, the
// dropping of subscriptions, and the lists staying sound when a listener's
// call re-enters the object (as COM lets a client do during a sink call).
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "bstr.h"
#include "com_ptr.h"
#include "data_source.h"
#include "data_source_portfolio.h"
#include "object.h"

namespace {

// Keeps the test thread in a single-threaded apartment from before the first test until after the
// last, so the fixtures can make and call COM objects without initializing COM themselves.
struct ComApartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// so that the registration runs during static initialization, ahead of the tests.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

int theFakeSession;
// The tests need just a distinct non-null address to compare with theConnection. No connection
// object lies behind it, so nothing may read through this pointer.
zx_dm_connection* const kSession = reinterpret_cast<zx_dm_connection*>(&theFakeSession);

// A connection listener that records what it hears in a shared journal
// ("<name>:C", "<name>:D:<reason>" or "<name>:D:null") and can act during
// its call.
class Listener : public comkit::implements<Listener, IZxConnection> {
public:
    // The journal is borrowed, not owned: it must outlive the last call made to the listener.
    // Several listeners share one journal, which is how the tests see the order of calls between
    // them.
    Listener(std::vector<std::string>* journal, std::string name) : journal(journal), name(std::move(name)) {}

    STDMETHODIMP Connected() override
    {
        // The entry is written before the callback runs, so events nested inside the callback
        // appear after the event that caused them, as in "a:C" followed by "a:D:...".
        journal->push_back(name + ":C");
        if (onConnected)
            onConnected();
        // Read after the callback, and returned even when it is a failure; a failing listener has
        // therefore already left its journal entry.
        return result;
    }
    STDMETHODIMP Disconnected(BSTR reason) override
    {
        // The caller keeps ownership of the BSTR, so the text is converted from a copy. A null
        // pointer is written as "null", while an empty string leaves nothing after the last colon.
        journal->push_back(name + ":D:" + (reason ? comkit::Bstr::Copy(reason).ToNarrow() : "null"));
        if (onDisconnected)
            onDisconnected();
        return result;
    }
    // Runs when the last reference is released. Tests compare the count before and after a Reset
    // to find out who held that last reference.
    void FinalRelease() { ++*destroyed; }

    std::vector<std::string>* journal;
    std::string name;
    HRESULT result = S_OK;
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    int* destroyed = &theDestroyed;
    static int theDestroyed;
};
int Listener::theDestroyed = 0;

using ListenerPtr = comkit::ComPtr<comkit::NoLockObject<Listener>>;
using SourcePtr = comkit::ComPtr<comkit::NoLockObject<CZxDataSource>>;

// Gives each test one data source, an empty journal and a destruction count of zero. The session
// and the list of data sources are process-wide, so TearDown has to leave both empty for the next
// test.
class DataSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Listener::theDestroyed = 0;
        ASSERT_EQ(S_OK, comkit::MakeObject(source));
    }
    void TearDown() override
    {
        // Clears the session directly instead of propagating a disconnect, so no listener is
        // called while the test is being taken down.
        theConnection = nullptr;
        source.Reset();
        // Destroying the object must also unlink it. A reference leaked by a test would keep the
        // source alive and show up here.
        EXPECT_EQ(nullptr, theDataSources);
    }

    // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    ListenerPtr MakeListener(const std::string& name)
    {
        ListenerPtr listener;
        EXPECT_EQ(S_OK, comkit::MakeObject(listener, &journal, name));
        return listener;
    }
    HRESULT Add(const ListenerPtr& listener) { return source->AddConnectionListener(listener.get()); }
    HRESULT Remove(const ListenerPtr& listener) { return source->RemoveConnectionListener(listener.get()); }
    // The swap leaves the journal empty, so each check covers just the events since the previous
    // take.
    std::vector<std::string> TakeJournal()
    {
        std::vector<std::string> taken;
        taken.swap(journal);
        return taken;
    }
    // Ends the session by passing a null connection. It is static because the event goes to the
    // listeners of all live data sources, not just those of the fixture's own; a null reason
    // reaches them as a null BSTR.
    static void Disconnect(const wchar_t* reason)
    {
        comkit::Bstr text(reason);
        CZxDataSource::PropagateConnectionEvent(nullptr, text.get());
    }

    SourcePtr source;
    std::vector<std::string> journal;
    using Journal = std::vector<std::string>;
};

// New objects go in at the head: with two alive the list reads second, then source. Releasing the
// head must make source the head again.
TEST_F(DataSourceTest, ObjectIsListedInTheDataSourcesWhileAlive)
{
    EXPECT_EQ(static_cast<CZxDataSource*>(source.get()), theDataSources);
    SourcePtr second;
    ASSERT_EQ(S_OK, comkit::MakeObject(second));
    EXPECT_EQ(static_cast<CZxDataSource*>(second.get()), theDataSources);
    EXPECT_EQ(static_cast<CZxDataSource*>(source.get()), theDataSources->next);
    second.Reset();
    EXPECT_EQ(static_cast<CZxDataSource*>(source.get()), theDataSources);
}

TEST_F(DataSourceTest, SessionBeginAndEndReachEveryListenerOfEveryObject)
{
    SourcePtr second;
    ASSERT_EQ(S_OK, comkit::MakeObject(second));
    ListenerPtr a = MakeListener("a"), b = MakeListener("b"), c = MakeListener("c");
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_EQ(S_OK, Add(b));
    ASSERT_EQ(S_OK, second->AddConnectionListener(c.get()));
    EXPECT_TRUE(TakeJournal().empty());  // no session yet: nothing at registration

    // A non-null connection announces a session start and is stored in theConnection; the reason
    // has no use here and is null.
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    EXPECT_EQ(kSession, theConnection);
    // The newest object comes first in theDataSources.
    EXPECT_EQ((Journal{"c:C", "a:C", "b:C"}), TakeJournal());

    Disconnect(L"disconnected by user.");
    EXPECT_EQ(nullptr, theConnection);
    EXPECT_EQ((Journal{"c:D:disconnected by user.", "a:D:disconnected by user.", "b:D:disconnected by user."}),
              TakeJournal());

    // A disconnect without a session: a null reason, kept distinct from "".
    Disconnect(nullptr);
    Disconnect(L"");
    EXPECT_EQ((Journal{"c:D:null", "a:D:null", "b:D:null", "c:D:", "a:D:", "b:D:"}), TakeJournal());
}

TEST_F(DataSourceTest, ListenerAddedDuringASessionHearsConnectedAtOnce)
{
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    ListenerPtr a = MakeListener("a");
    ASSERT_EQ(S_OK, Add(a));
    EXPECT_EQ((Journal{"a:C"}), TakeJournal());

    // One whose Connected fails is not kept.
    ListenerPtr failing = MakeListener("f");
    failing->result = E_FAIL;
    // Registration reports success even though the listener's own Connected failed; the failure
    // shows in the listener count instead.
    ASSERT_EQ(S_OK, Add(failing));
    EXPECT_EQ(1, ListenerListCount(&source->connectionListeners));
    // Discards "f:C", which the failing listener wrote before it returned its error.
    TakeJournal();
    Disconnect(nullptr);
    EXPECT_EQ((Journal{"a:D:null"}), TakeJournal());
}

TEST_F(DataSourceTest, NullSinkIsRefusedWithErrorInformation)
{
    // Error information belongs to the thread and may be left over from earlier calls. Clearing it
    // first ensures that the object fetched below was set by this call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_POINTER, source->AddConnectionListener(nullptr));
    comkit::ComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.put()));
    comkit::Bstr text;
    info->GetSource(text.put());
    EXPECT_EQ("CZxDataSource::AddConnectionListener", text.ToNarrow());
    EXPECT_TRUE(ListenerListIsEmpty(&source->connectionListeners));
    // Unlike adding, removing a null sink is a harmless success.
    EXPECT_EQ(S_OK, source->RemoveConnectionListener(nullptr));
}

TEST_F(DataSourceTest, FailingListenersAreDroppedAndTheOthersStillHear)
{
    ListenerPtr a = MakeListener("a"), dead = MakeListener("dead"), b = MakeListener("b");
    // This is the error COM returns for a call to a proxy whose server process has gone, so the
    // listener behaves like a client that died without unregistering.
    dead->result = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    Add(a);
    Add(dead);
    Add(b);
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    // The dead listener still appears once, because its failure is known only after the call; b,
    // registered after it, must be reached all the same.
    EXPECT_EQ((Journal{"a:C", "dead:C", "b:C"}), TakeJournal());
    EXPECT_EQ(2, ListenerListCount(&source->connectionListeners));
    dead.Reset();
    EXPECT_EQ(1, Listener::theDestroyed);  // our reference was the last one
    Disconnect(nullptr);
    EXPECT_EQ((Journal{"a:D:null", "b:D:null"}), TakeJournal());
}

// With a, b, a registered, the first removal takes the earliest entry of a and leaves b, a. Had it
// taken the later one, the journal would read a, b.
TEST_F(DataSourceTest, RemoveTakesOneEntryOfASinkRegisteredTwice)
{
    ListenerPtr a = MakeListener("a"), b = MakeListener("b");
    Add(a);
    Add(b);
    Add(a);
    EXPECT_EQ(S_OK, Remove(a));
    Disconnect(nullptr);
    EXPECT_EQ((Journal{"b:D:null", "a:D:null"}), TakeJournal());
    EXPECT_EQ(S_OK, Remove(a));
    EXPECT_EQ(S_OK, Remove(a));  // nothing left to remove
    Disconnect(nullptr);
    EXPECT_EQ((Journal{"b:D:null"}), TakeJournal());
}

// Re-entrant calls during a listener's call: the walk goes on over the
// entries that existed when it began, minus the removed ones, each told once.
TEST_F(DataSourceTest, ListenerMayRemoveItselfOrOthersDuringItsCall)
{
    ListenerPtr a = MakeListener("a"), b = MakeListener("b"), c = MakeListener("c"), d = MakeListener("d");
    Add(a);
    Add(b);
    Add(c);
    Add(d);
    Listener* rawB = b.get();
    Listener* rawC = c.get();
    // The walk stands at b when this runs. Both b's own entry and the one due next disappear, and
    // the walk must still find its way to d.
    b->onConnected = [&] {
        source->RemoveConnectionListener(rawB);  // itself
        source->RemoveConnectionListener(rawC);  // the next one
    };
    b.Reset();  // the list's entry holds the last reference: removal must not free it under the call
    c.Reset();
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    EXPECT_EQ((Journal{"a:C", "b:C", "d:C"}), TakeJournal());
    // Both removed listeners had no reference left outside the list, so by the end of the walk
    // they must have been destroyed, not merely unlinked.
    EXPECT_EQ(2, Listener::theDestroyed);
    EXPECT_EQ(2, ListenerListCount(&source->connectionListeners));
    Disconnect(nullptr);
    EXPECT_EQ((Journal{"a:D:null", "d:D:null"}), TakeJournal());
}

TEST_F(DataSourceTest, ListenerAddedDuringAWalkIsToldOnce)
{
    ListenerPtr a = MakeListener("a"), late = MakeListener("late");
    Add(a);
    // The session is already recorded when the walk calls a, so this registration makes late hear
    // Connected at once, inside a's call.
    a->onConnected = [&] { source->AddConnectionListener(late.get()); };
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    // late hears Connected from its own registration, not again from the walk.
    EXPECT_EQ((Journal{"a:C", "late:C"}), TakeJournal());
    a->onConnected = nullptr;
    Disconnect(nullptr);
    EXPECT_EQ((Journal{"a:D:null", "late:D:null"}), TakeJournal());
}

TEST_F(DataSourceTest, SessionEndedDuringConnectedLeavesNoStaleConnected)
{
    ListenerPtr a = MakeListener("a"), b = MakeListener("b"), c = MakeListener("c");
    Add(a);
    Add(b);
    Add(c);
    // Runs a complete session end inside a's Connected. The inner walk tells a, b and c of the end
    // and returns; the outer walk, which would go on to b, then has to notice that its session is
    // over.
    a->onConnected = [&] { Disconnect(L"Timout detected."); };
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    // b and c must not hear Connected after they heard that the session ended.
    EXPECT_EQ((Journal{"a:C", "a:D:Timout detected.", "b:D:Timout detected.", "c:D:Timout detected."}),
              TakeJournal());
    EXPECT_EQ(nullptr, theConnection);
}

TEST_F(DataSourceTest, ListenerRemovedDuringItsImmediateConnectedIsNotFreedUnderTheCall)
{
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    ListenerPtr a = MakeListener("a");
    Listener* raw = a.get();
    a->onConnected = [&] { source->RemoveConnectionListener(raw); };
    // Two causes of removal meet here: the callback has taken the entry out already, and the
    // failure result asks for the same entry to be dropped.
    a->result = E_FAIL;  // and then fails: it must not be removed twice
    ASSERT_EQ(S_OK, Add(a));
    EXPECT_EQ((Journal{"a:C"}), TakeJournal());
    EXPECT_TRUE(ListenerListIsEmpty(&source->connectionListeners));
    a.Reset();
    // A reference leaked by the failed registration would leave this count at 0.
    EXPECT_EQ(1, Listener::theDestroyed);
}

// Symbol records and portfolio listeners are filled by the subscription
// methods; here they are put in by hand.
class SubscriptionDropTest : public DataSourceTest {
protected:
    // Once linked, the record belongs to the source, along with its allocated symbol: the test
    // must not delete it, and the returned pointer is valid only until the session end drops the
    // record, unless it is pinned.
    CZxDataSource::TradeSymbol* AddTradeSymbol(const wchar_t* symbol, const ListenerPtr& listener)
    {
        auto* record = new CZxDataSource::TradeSymbol;
        record->symbol = SysAllocString(symbol);
        ListenerListAppend(&record->listeners, listener->GetUnknown());
        list_add_tail(&record->link, &source->tradeSymbols);
        return record;
    }
};

TEST_F(SubscriptionDropTest, NewRecordsStartEmpty)
{
    CZxDataSource::TradeSymbol trade;
    CZxDataSource::QuoteSymbol quote(CZxDataSource::kQuote2Symbol);
    CZxDataSource::BidSymbol book;
    // A NaN is the one value that compares unequal to itself, so this holds only while no trade
    // has been stored.
    EXPECT_TRUE(trade.lastTrade.datetime != trade.lastTrade.datetime);  // NaN
    EXPECT_TRUE(quote.lastQuote2.datetime != quote.lastQuote2.datetime);
    unsigned long long bits;
    // Comparing doubles cannot tell one NaN from another, so the first eight bytes are copied into
    // an integer and the exact bit pattern is checked.
    memcpy(&bits, &quote.lastQuote, sizeof bits);
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, bits);
    EXPECT_EQ(0, book.nbids);
    EXPECT_EQ(nullptr, book.asks);
}

TEST_F(SubscriptionDropTest, SessionEndDropsSubscriptionsButKeepsConnectionListenersAndRequests)
{
    ListenerPtr sink = MakeListener("s"), watcher = MakeListener("w");
    Add(watcher);
    AddTradeSymbol(L"SBER", sink);
    AddTradeSymbol(L"GAZP", sink);
    auto* quote = new CZxDataSource::QuoteSymbol(CZxDataSource::kQuote2Symbol);
    quote->symbol = SysAllocString(L"SBER");
    ListenerListAppend(&quote->listeners, sink->GetUnknown());
    list_add_tail(&quote->link, &source->quote2Symbols);
    // This record has neither a symbol nor listeners, just an array of bids, so dropping it also
    // covers those empty members.
    auto* book = new CZxDataSource::BidSymbol;
    book->bids = new ZxBidAsk[2];
    book->nbids = 2;
    list_add_tail(&book->link, &source->bidSymbols);
    // Only the record's IUnknown face is used (AddRef, Release).
    auto* portfolio = new CZxDataSource::PortfolioListener{};
    portfolio->sink = reinterpret_cast<IZxPortfolio*>(sink->GetUnknown());
    // The record holds a plain pointer, so its reference is counted by hand. The drop has to give
    // it back, or the sink would outlive the Reset near the end of the test.
    portfolio->sink->AddRef();
    portfolio->listed = true;
    list_add_tail(&portfolio->link, &source->portfolioListeners);
    auto* request = new CZxDataSource::PendingRequest;
    request->sink = sink->GetUnknown();
    request->sink->AddRef();
    request->symbol = SysAllocString(L"SBER");
    request->interval = ZxBarInterval_Day;
    list_add_tail(&request->link, &source->pendingBars);

    // A disconnect without a session clears nothing.
    Disconnect(nullptr);
    EXPECT_FALSE(list_is_empty(&source->tradeSymbols));

    // Now there is a session to end, so the same kind of disconnect that changed nothing above
    // must empty the subscription lists.
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    Disconnect(L"connection lost");
    EXPECT_TRUE(list_is_empty(&source->tradeSymbols));
    EXPECT_TRUE(list_is_empty(&source->quote2Symbols));
    EXPECT_TRUE(list_is_empty(&source->bidSymbols));
    EXPECT_TRUE(list_is_empty(&source->portfolioListeners));
    EXPECT_EQ(1, ListenerListCount(&source->connectionListeners));
    EXPECT_FALSE(list_is_empty(&source->pendingBars));
    // The sink "s" is absent: it is registered on the records, not as a connection listener, so a
    // session end drops it without telling it.
    EXPECT_EQ((Journal{"w:D:null", "w:C", "w:D:connection lost"}), TakeJournal());

    // The pending request stays for a late answer, but has let go of its
    // sink: a reply that never comes must not hold a client's object. Ours
    // is the sink's last reference.
    EXPECT_EQ(nullptr, request->sink);
    sink.Reset();
    EXPECT_EQ(1, Listener::theDestroyed);
    // Destroying the source with the request still pending has to cope with the request's null
    // sink; the count stays at 1 because the sink is not released again.
    source.Reset();
    EXPECT_EQ(1, Listener::theDestroyed);
}

TEST_F(SubscriptionDropTest, RecordDroppedDuringItsOwnFanOutLivesUntilTheWalkEnds)
{
    ListenerPtr first = MakeListener("1"), second = MakeListener("2");
    CZxDataSource::TradeSymbol* record = AddTradeSymbol(L"SBER", first);
    ListenerListAppend(&record->listeners, second->GetUnknown());
    // A session must exist first: the disconnect nested in the walk below would otherwise drop
    // nothing.
    CZxDataSource::PropagateConnectionEvent(kSession, nullptr);
    first->onDisconnected = [&] { Disconnect(L"gone"); };
    {
        // The pin is declared before the walk and so is destroyed after it. That order matters
        // because the walk works on the listener list inside the record, which the pin keeps
        // alive.
        CZxDataSource::SymbolRecordPin pin(record);
        ListenerWalk walk(&record->listeners);
        // The first call of Next yields listener 1, whose callback drops the record; the second
        // finds no entry left and ends the loop.
        while (ListenerEntry* entry = walk.Next()) {
            static_cast<IZxConnection*>(entry->sink)->Disconnected(nullptr);  // stands for a data call
            // After the nested session end the record is out of its list and
            // its listeners released, yet still readable here.
            EXPECT_TRUE(record->dropped);
            EXPECT_EQ(0, wcscmp(L"SBER", record->symbol));
        }
    }
    EXPECT_TRUE(list_is_empty(&source->tradeSymbols));
    // The second listener was dropped with the record before its turn came.
    EXPECT_EQ((Journal{"1:D:null"}), TakeJournal());
}

TEST_F(SubscriptionDropTest, FindSymbolRecordComparesCaseAndTreatsNullAsEmpty)
{
    ListenerPtr sink = MakeListener("s");
    CZxDataSource::TradeSymbol* sber = AddTradeSymbol(L"SBER", sink);
    // Having a record with an empty symbol lets the null lookup below return something definite;
    // without it, a null result could just mean that nothing matched.
    CZxDataSource::TradeSymbol* empty = AddTradeSymbol(L"", sink);
    comkit::Bstr upper(L"SBER"), lower(L"sber"), other(L"GAZP");
    EXPECT_EQ(sber, CZxDataSource::FindSymbolRecord(&source->tradeSymbols, upper.get()));
    EXPECT_EQ(nullptr, CZxDataSource::FindSymbolRecord(&source->tradeSymbols, lower.get()));
    EXPECT_EQ(nullptr, CZxDataSource::FindSymbolRecord(&source->tradeSymbols, other.get()));
    EXPECT_EQ(empty, CZxDataSource::FindSymbolRecord(&source->tradeSymbols, nullptr));
    // Symbols are looked up per list: SBER is known as a trade symbol, yet the quote list has no
    // record of it.
    EXPECT_EQ(nullptr, CZxDataSource::FindSymbolRecord(&source->quoteSymbols, upper.get()));
}

TEST_F(DataSourceTest, OpenPositionsAreNotImplemented)
{
    SetErrorInfo(0, nullptr);
    comkit::ComPtr<IZxDataSource2> second;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IZxDataSource2, second.put_void()));
    comkit::Bstr portfolio(L"MCE1001");
    // The answer is the same with and without a portfolio name, so a null argument is not reported
    // as an error of its own.
    EXPECT_EQ(E_NOTIMPL, second->GetMyOpenPos(nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, second->GetMyOpenPos(nullptr, portfolio.get()));
    comkit::ComPtr<IErrorInfo> info;
    // S_FALSE means that no error object is set: this failure is told by the HRESULT alone, unlike
    // the null sink refused by AddConnectionListener.
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, info.put()));
}

TEST_F(DataSourceTest, AnswersItsTwoInterfacesOnly)
{
    void* out = nullptr;
    EXPECT_EQ(S_OK, source->QueryInterface(IID_IZxDataSource, &out));
    // A successful QueryInterface adds a reference. Without this release the source would survive
    // TearDown and still be listed in theDataSources.
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(E_NOINTERFACE, source->QueryInterface(IID_ISupportErrorInfo, &out));
    EXPECT_EQ(E_NOINTERFACE, source->QueryInterface(IID_IServerControl, &out));
}

TEST_F(DataSourceTest, ReportErrorConvertsTheNarrowTexts)
{
    CZxDataSource::ReportError("CZxDataSource::GetTrades", "Securities code not found..");
    comkit::ComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.put()));
    // This local source hides the fixture's data source of the same name; from here on it means
    // the error's source text.
    comkit::Bstr source, description;
    info->GetSource(source.put());
    info->GetDescription(description.put());
    EXPECT_EQ("CZxDataSource::GetTrades", source.ToNarrow());
    EXPECT_EQ("Securities code not found..", description.ToNarrow());
}

}  // namespace
