// CZxDataSource across processes: a real local server (zx_test_server.exe)
// started by COM, sinks of this process called back through the proxy/stub
// DLL, a second client process that dies, and listeners that re-enter the
// server from inside their call.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "bstr.h"
#include "com_ptr.h"
#include "object.h"
#include "registry.h"
#include "remote_support.h"
#include "sample_records.h"
#include "zarnocom2.h"
#include "zxtestserver.h"

namespace {

using namespace remote;

// Notes its calls as short strings in the order they arrive. It lives in this process's
// single-threaded apartment, so the server's calls run on the test thread while that thread waits
// or pumps, and the list needs no lock.
class Listener : public comkit::implements<Listener, IZxConnection> {
public:
    STDMETHODIMP Connected() override
    {
        // Noted before the callback runs: whatever the callback sets off in the server is then
        // listed after "C", as the re-entrant disconnect test expects.
        events.push_back("C");
        // Calling an empty std::function throws, and an exception must not leave a COM method.
        if (onConnected)
            onConnected();
        return S_OK;
    }
    STDMETHODIMP Disconnected(BSTR reason) override
    {
        // A null BSTR gets its own mark, so that it cannot pass for a reason with no characters.
        if (!reason)
            events.push_back("D:null");
        else
            events.push_back("D:" + comkit::Bstr::Copy(reason).ToNarrow(CP_UTF8));
        return S_OK;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        // The swap hands out the events and leaves the list empty, so a check sees just what came
        // since the one before it.
        taken.swap(events);
        return taken;
    }

    std::vector<std::string> events;
    // Runs inside the server's call to this sink. Callbacks here capture by reference, so what
    // they capture must live as long as Connected can arrive.
    std::function<void()> onConnected;
};
using ListenerPtr = comkit::ComPtr<comkit::Object<Listener>>;
using Events = std::vector<std::string>;

// Gives a test its own server process. SetUp activates two objects: source, which is under test,
// and control, which makes the server raise events on demand. TearDown sees the process end, so
// listeners and session state do not pass to the next test.
class RemoteDataSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // In a single-threaded apartment incoming calls are delivered through the message loop,
        // which is why the waits of this fixture that expect calls must pump.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The prefix normally has the interfaces' proxy/stub registered by
        // the test run; register it here when it is not.
        if (!InterfaceHasProxy(IID_IZxConnection))
            theSetupResult = RegisterProxyDll(WindowsPath(ZX_MAIN_PROXY_DLL));
        // The steps form a chain: one runs if the result so far is a success, and the first
        // failure stays in theSetupResult for SetUp to report.
        if (SUCCEEDED(theSetupResult))
            theSetupResult = RegisterProxyDll(BesideThisExe(L"zxtestserverps.dll"));
        // The result of the registration run is read as an HRESULT. SetUp compares with S_OK and
        // not with SUCCEEDED, so a 1 stops the tests too.
        if (SUCCEEDED(theSetupResult))
            theSetupResult = static_cast<HRESULT>(RunAndWait(L"\"" + BesideThisExe(L"zx_test_server.exe") +
                                                             L"\" /RegServer"));
    }
    // Interface pointers must be gone before COM closes; TearDown has released those of the last
    // test by then.
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs. That is why it tests
        // control and server before using them.
        ASSERT_EQ(S_OK, theSetupResult);
        // One activation starts the server; the second client process comes
        // only after it runs.
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource,
                                         source.put_void()));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxTestServer,
                                         control.put_void()));
        LONG pid = 0;
        ASSERT_EQ(S_OK, control->GetProcessId(&pid));
        // Proves that the calls really cross a process border; an object created in this process
        // would pass the tests without any proxy.
        ASSERT_NE(static_cast<LONG>(GetCurrentProcessId()), pid);
        // Opened while the server surely runs: after its end the process id could belong to
        // another process. The two rights are for waiting and for the forced end in TearDown.
        server = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    }

    void TearDown() override
    {
        // Helpers end before the server is told to quit. One that a test has killed already is
        // still in the list: the second TerminateProcess just fails, and its handle is closed
        // here.
        for (HANDLE helper : helpers) {
            TerminateProcess(helper, 1);
            CloseHandle(helper);
        }
        // The pointers go while the server can still answer the release. control goes last because
        // Quit is called through it.
        source.Reset();
        if (control)
            control->Quit();
        control.Reset();
        if (server) {
            // The server releases our sinks as it ends: serve those calls.
            if (!WaitPumping(server, 5000))
                TerminateProcess(server, 1);
            CloseHandle(server);
        }
    }

    ListenerPtr MakeListener()
    {
        ListenerPtr listener;
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(S_OK, comkit::MakeObject(listener));
        return listener;
    }

    LONG ListenerCount()
    {
        // Starts at a count that cannot occur, so a failed call is not taken for "no listeners".
        LONG count = -1;
        EXPECT_EQ(S_OK, control->GetConnectionListenerCount(&count));
        return count;
    }

    // A null reason stays a null BSTR on its way to the server. A failed ASSERT leaves this helper
    // but not the test that called it.
    void Disconnected(const wchar_t* reason)
    {
        comkit::Bstr text(reason);
        ASSERT_EQ(S_OK, control->PropagateDisconnected(text.get()));
    }

    // Starts a second client that registers a listener; returns the event
    // it sets on each Connected.
    HANDLE StartHelper()
    {
        // Makes the event names unique among test processes and among the helpers of one test:
        // process 4321 gives "4321-0", then "4321-1".
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(helpers.size());
        const std::wstring readyName = L"ZxHelperReady-" + tag, connectedName = L"ZxHelperConnected-" + tag;
        // Both events exist before the process that is given their names. ready is manual-reset
        // and stays set; connected is auto-reset, so a successful wait clears it and the next wait
        // needs a new Connected.
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        HANDLE connected = CreateEventW(nullptr, FALSE, FALSE, connectedName.c_str());
        std::wstring line =
            L"\"" + BesideThisExe(L"zx_test_client_helper.exe") + L"\" " + readyName + L" " + connectedName;
        STARTUPINFOW startup = {sizeof startup};
        PROCESS_INFORMATION process;
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            ADD_FAILURE() << "helper not started";
            return connected;
        }
        CloseHandle(process.hThread);
        // The process handle stays open for the test to kill or wait on, and for TearDown to
        // close.
        helpers.push_back(process.hProcess);
        // Returning after registration lets the caller count listeners at once, without a wait of
        // its own.
        EXPECT_TRUE(WaitPumping(ready, 10000)) << "helper did not register";
        CloseHandle(ready);
        return connected;
    }

    // Static because the suite's setup runs once, before any fixture object exists; the tests
    // share the result.
    static HRESULT theSetupResult;
    comkit::ComPtr<IZxDataSource> source;
    comkit::ComPtr<IZxTestServer> control;
    HANDLE server = nullptr;
    std::vector<HANDLE> helpers;
};
HRESULT RemoteDataSourceTest::theSetupResult = S_OK;

TEST_F(RemoteDataSourceTest, SessionEventsReachTheClientsSink)
{
    ListenerPtr listener = MakeListener();
    ASSERT_EQ(S_OK, source->AddConnectionListener(listener.get()));
    EXPECT_EQ(1, ListenerCount());
    // Without a session, registering brings no event.
    EXPECT_TRUE(listener->Take().empty());

    // The call returns after the sinks have been called, so the events are checked without
    // waiting. This thread serves the incoming Connected while it waits for its own call to
    // return.
    ASSERT_EQ(S_OK, control->PropagateConnected());
    EXPECT_EQ((Events{"C"}), listener->Take());
    // A reason outside ASCII, and a null reason, cross as they are.
    Disconnected(L"lost: \x0421\x0431\x0435\x0440");
    Disconnected(nullptr);
    // The four letters after "lost: " become two UTF-8 bytes apiece: U+0421 is D0 A1 and U+0440 is
    // D1 80.
    EXPECT_EQ((Events{"D:lost: \xD0\xA1\xD0\xB1\xD0\xB5\xD1\x80", "D:null"}), listener->Take());

    // Registered during a session: Connected arrives during the call.
    ASSERT_EQ(S_OK, control->PropagateConnected());
    EXPECT_EQ((Events{"C"}), listener->Take());
    ListenerPtr late = MakeListener();
    ASSERT_EQ(S_OK, source->AddConnectionListener(late.get()));
    EXPECT_EQ((Events{"C"}), late->Take());

    ASSERT_EQ(S_OK, source->RemoveConnectionListener(listener.get()));
    Disconnected(L"bye");
    // Proves two things: the removed listener missed the disconnect, and the registration of the
    // late one did not send this one a second Connected.
    EXPECT_TRUE(listener->Take().empty());
    EXPECT_EQ((Events{"D:bye"}), late->Take());
}

// The error information that goes with E_POINTER is checked in one process:
// Wine's COM (8.0) does not carry error information between processes.
TEST_F(RemoteDataSourceTest, NullSinkCrossesAsNullAndIsRefused)
{
    // The refusal must be the server's own: the null has to pass the proxy, not fail there.
    EXPECT_EQ(E_POINTER, source->AddConnectionListener(nullptr));
    EXPECT_EQ(0, ListenerCount());
    comkit::ComPtr<IZxDataSource2> second;
    ASSERT_EQ(S_OK, source.As(second));
    // The object's second interface crosses as well. E_NOTIMPL is the method's answer; without a
    // proxy for the interface the query above would fail already.
    EXPECT_EQ(E_NOTIMPL, second->GetMyOpenPos(nullptr, nullptr));
}

TEST_F(RemoteDataSourceTest, DeadClientIsDroppedAtTheNextEventAndTheOthersStillHear)
{
    ListenerPtr listener = MakeListener();
    ASSERT_EQ(S_OK, source->AddConnectionListener(listener.get()));
    HANDLE helperConnected = StartHelper();
    // Both client processes reach the same object.
    EXPECT_EQ(2, ListenerCount());

    ASSERT_EQ(S_OK, control->PropagateConnected());
    // A timeout of 0 demands that the event is set already: the server had finished with both
    // listeners when PropagateConnected returned.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helperConnected, 0)) << "the live helper heard Connected";
    EXPECT_EQ((Events{"C"}), listener->Take());

    ASSERT_TRUE(TerminateProcess(helpers[0], 1));
    // TerminateProcess only begins the end of a process. Without this wait the next event could
    // still find the helper alive.
    WaitForSingleObject(helpers[0], 5000);
    Disconnected(L"after the helper died");
    EXPECT_EQ((Events{"D:after the helper died"}), listener->Take());
    // The helper had no chance to remove its listener, so the fall from 2 to 1 comes from the
    // server meeting the dead sink during the event.
    EXPECT_EQ(1, ListenerCount());
    CloseHandle(helperConnected);
}

TEST_F(RemoteDataSourceTest, ListenersMayRemoveThemselvesAndOthersDuringTheirCall)
{
    ListenerPtr self = MakeListener(), other = MakeListener(), last = MakeListener();
    // These pointers hold no reference. The three ListenerPtr variables keep the sinks alive until
    // the test ends.
    IZxConnection* rawSelf = self.get();
    IZxConnection* rawOther = other.get();
    self->onConnected = [&] {
        // Calls into the server while it waits in its call to us.
        EXPECT_EQ(S_OK, source->RemoveConnectionListener(rawSelf));
        EXPECT_EQ(S_OK, source->RemoveConnectionListener(rawOther));
    };
    ASSERT_EQ(S_OK, source->AddConnectionListener(self.get()));
    ASSERT_EQ(S_OK, source->AddConnectionListener(other.get()));
    ASSERT_EQ(S_OK, source->AddConnectionListener(last.get()));

    ASSERT_EQ(S_OK, control->PropagateConnected());
    EXPECT_EQ((Events{"C"}), self->Take());
    // other comes after self in the order of registration, so its turn had not come when it was
    // removed, and it must hear nothing.
    EXPECT_TRUE(other->Take().empty());
    // last follows the two removed entries: the server's walk over its listeners must survive
    // their removal and still reach it.
    EXPECT_EQ((Events{"C"}), last->Take());
    EXPECT_EQ(1, ListenerCount());

    self->onConnected = nullptr;
    Disconnected(nullptr);
    EXPECT_TRUE(self->Take().empty());
    EXPECT_EQ((Events{"D:null"}), last->Take());
}

// The disconnect is nested in the walk that reports Connected. first hears both events in order;
// second hears of the end before its turn for Connected, which must then be dropped, or it would
// believe in a session that is over.
TEST_F(RemoteDataSourceTest, DisconnectFromInsideConnectedBringsNoStaleConnected)
{
    ListenerPtr first = MakeListener(), second = MakeListener();
    first->onConnected = [&] {
        comkit::Bstr reason(L"disconnected by user.");
        EXPECT_EQ(S_OK, control->PropagateDisconnected(reason.get()));
    };
    ASSERT_EQ(S_OK, source->AddConnectionListener(first.get()));
    ASSERT_EQ(S_OK, source->AddConnectionListener(second.get()));
    ASSERT_EQ(S_OK, control->PropagateConnected());
    EXPECT_EQ((Events{"C", "D:disconnected by user."}), first->Take());
    EXPECT_EQ((Events{"D:disconnected by user."}), second->Take());
}

// One object with eight sink interfaces; keeps copies of what arrives.
class RecordSink : public comkit::implements<RecordSink, IZxTicks, IZxBids, IZxBars, IZxTrades, IZxQuotes2,
                                             IZxSymbols, IZxPortfolioList, IZxMyOrdersSink> {
public:
    // Shows a null BSTR as "<null>", so the comparisons can tell it from an empty text.
    static std::string Text(BSTR text) { return text ? comkit::Bstr::Copy(text).ToNarrow(CP_UTF8) : "<null>"; }

    STDMETHODIMP AddTrades(BSTR symbol, ZxTick* batch, LONG count) override
    {
        // The array is valid during the call only, so it is copied. With a null pointer and a
        // count of 0 the range is empty and nothing is read.
        tickBatches.push_back(std::vector<ZxTick>(batch, batch + count));
        // Kept apart because the copied batch looks the same for a null pointer and for a valid
        // one without records.
        tickPointerNull.push_back(batch == nullptr);
        tickSymbol = Text(symbol);
        return S_OK;
    }
    STDMETHODIMP SetBids(BSTR, ZxBidAsk* bidLevels, LONG nbids, ZxBidAsk* askLevels, LONG nasks) override
    {
        bids.assign(bidLevels, bidLevels + nbids);
        asksNull = askLevels == nullptr;
        askCount = nasks;
        return S_OK;
    }
    STDMETHODIMP SetBars(BSTR, LONG interval, ZxBar* bars, LONG count) override
    {
        barsInterval = interval;
        barsNull = bars == nullptr;
        barCount = count;
        return S_OK;
    }
    STDMETHODIMP SetTrades(BSTR, ZxTick*, LONG count) override
    {
        tradeCount = count;
        return S_OK;
    }
    STDMETHODIMP SetQuote2(BSTR, ZxQuote2* received) override
    {
        quote = *received;
        return S_OK;
    }
    STDMETHODIMP SetSymbols(ZxSymbol* symbols, LONG count) override
    {
        symbolCount = count;
        if (count > 0) {
            // Copies the BSTR pointers but not their texts, and those end with the call. Tests may
            // read the numbers of this copy; the texts are taken into symbolTexts at once.
            // SetMyOrders does the same with order and orderTexts.
            symbol = symbols[0];
            symbolTexts = Text(symbols[0].symbol) + "|" + Text(symbols[0].short_name) + "|" +
                          Text(symbols[0].sec_ext_id) + "|" + Text(symbols[0].sec_exch_name);
        }
        return S_OK;
    }
    STDMETHODIMP SetPortfolioList(ZxPortfolioEntry* entries, LONG count) override
    {
        for (LONG i = 0; i < count; ++i)
            portfolios.push_back(Text(entries[i].name) + "|" + Text(entries[i].exchange) + "|" +
                                 std::to_string(entries[i].status));
        return S_OK;
    }
    STDMETHODIMP SetMyOrders(ZxOrder* orders, LONG count, BSTR portfolio) override
    {
        orderCount = count;
        if (count > 0) {
            order = orders[0];
            orderTexts = Text(orders[0].symbol) + "|" + Text(orders[0].portfolio) + "|" + Text(portfolio);
        }
        return S_OK;
    }
    // No sample should arrive here; a call gets a failure as its answer.
    STDMETHODIMP SetMyOrdersEmpty(LONG, BSTR) override { return E_UNEXPECTED; }

    std::vector<std::vector<ZxTick>> tickBatches;
    std::vector<bool> tickPointerNull;
    std::string tickSymbol;
    std::vector<ZxBidAsk> bids;
    bool asksNull = false;
    // The counts start at -1, so a call with 0 records differs from a call that never came.
    LONG askCount = -1;
    LONG barsInterval = -1;
    bool barsNull = false;
    LONG barCount = -1;
    LONG tradeCount = -1;
    ZxQuote2 quote = {};
    LONG symbolCount = -1;
    ZxSymbol symbol = {};
    std::string symbolTexts;
    std::vector<std::string> portfolios;
    LONG orderCount = -1;
    ZxOrder order = {};
    std::string orderTexts;
};

TEST_F(RemoteDataSourceTest, RecordsAndCountedArraysCrossIntact)
{
    comkit::ComPtr<comkit::Object<RecordSink>> sink;
    ASSERT_EQ(S_OK, comkit::MakeObject(sink));
    // The sink has eight interface bases, so the cast names the one to pass. Records for the other
    // interfaces must arrive at this same object.
    ASSERT_EQ(S_OK, control->SendSampleRecords(static_cast<IZxTicks*>(sink.get())));

    // Ticks: an empty batch crosses as a null pointer; 64-bit numbers whole.
    ASSERT_EQ(2u, sink->tickBatches.size());
    EXPECT_TRUE(sink->tickPointerNull[0]);
    EXPECT_TRUE(sink->tickBatches[0].empty());
    ASSERT_EQ(2u, sink->tickBatches[1].size());
    // Compared field by field, since a comparison of whole records would take in their padding
    // too.
    for (int i = 0; i < 2; ++i) {
        const ZxTick& got = sink->tickBatches[1][i];
        const ZxTick want = samples::Tick(i);
        EXPECT_EQ(want.datetime, got.datetime);
        EXPECT_EQ(want.price, got.price);
        EXPECT_EQ(want.volume, got.volume);
        EXPECT_EQ(want.tradeno, got.tradeno);
        EXPECT_EQ(want.action, got.action);
        EXPECT_EQ(want.open_int, got.open_int);
    }
    EXPECT_EQ("SBER", sink->tickSymbol);

    ASSERT_EQ(2u, sink->bids.size());
    EXPECT_EQ(9.5, sink->bids[1].price);
    EXPECT_EQ(101.0, sink->bids[1].volume);
    // The two sides of one call have separate counts: two bid levels cross beside a null pointer
    // for no ask levels.
    EXPECT_TRUE(sink->asksNull);
    EXPECT_EQ(0, sink->askCount);

    EXPECT_EQ(ZxBarInterval_Day, sink->barsInterval);
    EXPECT_TRUE(sink->barsNull);
    EXPECT_EQ(0, sink->barCount);
    EXPECT_EQ(0, sink->tradeCount);

    const ZxQuote2 want = samples::Quote2();
    EXPECT_EQ(want.datetime, sink->quote.datetime);
    EXPECT_EQ(want.go_base_backed, sink->quote.go_base_backed);
    EXPECT_EQ(want.high_limit, sink->quote.high_limit);
    EXPECT_EQ(-7, sink->quote.trading_status);
    EXPECT_EQ(want.theor_price, sink->quote.theor_price);

    ASSERT_EQ(1, sink->symbolCount);
    // Symbol, short name, external id and exchange, in that order. The missing id must arrive as
    // null, not as an empty text.
    EXPECT_EQ("SBER|\xD0\xA1\xD0\xB1\xD0\xB5\xD1\x80\xD0\xB1\xD0\xB0\xD0\xBD\xD0\xBA|<null>|MCE1001",
              sink->symbolTexts);
    EXPECT_EQ(0.0, sink->symbol.expiry_date);
    EXPECT_EQ(10, sink->symbol.lot_size);
    EXPECT_EQ(0.05, sink->symbol.step);

    EXPECT_EQ((Events{"MCE1001|SBER|0", "MCE1001|<null>|6"}), sink->portfolios);

    ASSERT_EQ(1, sink->orderCount);
    EXPECT_EQ("SBER|MCE1001|MCE1001", sink->orderTexts);
    EXPECT_EQ(ZxOrder_State_ContragentReject, sink->order.state);
    EXPECT_EQ(ZxOrder_Validity_Gtc, sink->order.validity);
    EXPECT_EQ(249.5, sink->order.stop);
    // Needs all 64 bits: a trip through a 32-bit number or a double would lose the low 1. The same
    // holds for the largest 64-bit value below, which a double rounds up.
    EXPECT_EQ(-0x7000000000000001LL, sink->order.orderid);
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFLL, sink->order.orderno);
    EXPECT_EQ(0x40000001, sink->order.status_mask);
    EXPECT_EQ(-5, sink->order.cookie);
}

}  // namespace
