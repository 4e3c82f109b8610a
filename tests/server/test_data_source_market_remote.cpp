// Market data end to end across processes: the test local server
// (zx_test_server.exe) runs the real data source over the real data manager,
// logged in at a simulated trading server in this process; client processes
// (this one and zx_market_client_helper.exe) subscribe through COM, the
// simulator pushes trades, books and quotes, and every client's sinks must
// receive exactly what was pushed, field by field; clients that die are
// dropped while the others go on.
#include "zxsim.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <deque>

#include "com_ptr.h"
#include "market_records.h"
#include "market_support.h"
#include "pump.h"
#include "remote_support.h"
#include "zarnocom2.h"
#include "zxsim_login.h"
#include "zxsim_streams.h"
#include "zxtestserver.h"

namespace {

using market::Call;
using zxsim::Stream;
using SinkPtr = comkit::ComPtr<comkit::Object<market::Sink>>;
using Calls = std::vector<Call>;

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "[" + line + "]";
    return text;
}

class SessionListener : public comkit::implements<SessionListener, IZxConnection> {
public:
    STDMETHODIMP Connected() override
    {
        ++connected;
        return S_OK;
    }
    STDMETHODIMP Disconnected(BSTR) override
    {
        ++disconnected;
        return S_OK;
    }
    int connected = 0;
    int disconnected = 0;
};

// A client process with one sink on one symbol.
struct Helper {
    HANDLE process = nullptr;
    HANDLE done = nullptr;
    std::wstring file;
};

class MarketRemoteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        theSetupResult = remote::RegisterTestServer(ZX_MAIN_PROXY_DLL, IID_IZxTicks);
    }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override
    {
        ASSERT_EQ(S_OK, theSetupResult);
        ASSERT_GT(sim.start(0), 0);
        zxsim::add_login(sim, zxsim::LoginConfig());
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource,
                                         source.put_void()));
        ASSERT_EQ(S_OK, source.As(source2));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxTestServer,
                                         control.put_void()));
        LONG pid = 0;
        ASSERT_EQ(S_OK, control->GetProcessId(&pid));
        server = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        for (const wchar_t* symbol : {L"SBER", L"GAZP"}) {
            comkit::Bstr name(symbol), exchange(L"MICEX");
            ASSERT_EQ(S_OK, control->AddSecurity(name.get(), exchange.get()));
        }
        ASSERT_EQ(S_OK, comkit::MakeObject(session));
        ASSERT_EQ(S_OK, source->AddConnectionListener(session.get()));
        comkit::Bstr host(L"127.0.0.1"), login(L"demo"), password(L"demo");
        ASSERT_EQ(S_OK, control->ConnectSimulator(host.get(), sim.port(), login.get(), password.get()));
        ASSERT_TRUE(pump_until([&] { return session->connected == 1; }, 5000)) << "no session";
    }

    void TearDown() override
    {
        for (Helper& helper : helpers) {
            if (helper.process) {
                TerminateProcess(helper.process, 1);
                CloseHandle(helper.process);
            }
            if (helper.done)
                CloseHandle(helper.done);
            DeleteFileW(helper.file.c_str());
        }
        if (source && session)
            source->RemoveConnectionListener(session.get());
        source2.Reset();
        source.Reset();
        if (control)
            control->Quit();
        control.Reset();
        if (server) {
            // The server releases our sinks as it ends: serve those calls.
            if (!remote::WaitPumping(server, 5000))
                TerminateProcess(server, 1);
            CloseHandle(server);
        }
        sim.stop();
    }

    // Waits until the simulator has read the line `times` times on the
    // stream's channels (generously: other test programs may load the
    // machine meanwhile).
    bool WaitCommand(Stream stream, const std::string& line, int times = 1)
    {
        return pump_until(
            [&] {
                int seen = 0;
                for (const std::string& command : streams.commands(stream))
                    seen += command == line;
                return seen >= times;
            },
            8000);
    }
    void Push(Stream stream, const std::string& records) { ASSERT_TRUE(streams.push(stream, records)); }
    void PushUpdate(int n)
    {
        Push(Stream::Trades, market::TradesGroup(0, 10 * n, 10 * n + 2));
        Push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(n)));
        Push(Stream::Orders, zxsim::book_group(0, market::SimBookNo(n)));
    }

    LONG Listeners(char kind, const wchar_t* symbol = L"SBER")
    {
        comkit::Bstr name(symbol);
        LONG count = -2;
        EXPECT_EQ(S_OK, control->GetMarketListenerCount(kind, name.get(), &count));
        return count;
    }

    // Starts a client process subscribed to symbol for kinds; returns once
    // its subscriptions are made (and their replays received).
    Helper& StartHelper(const wchar_t* kinds, int expected, const wchar_t* symbol = L"SBER")
    {
        helpers.emplace_back();
        Helper& helper = helpers.back();
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(helpers.size());
        const std::wstring readyName = L"ZxMarketReady-" + tag, doneName = L"ZxMarketDone-" + tag;
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        helper.file = std::wstring(folder) + L"zxmarket-" + tag + L".txt";
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        helper.done = CreateEventW(nullptr, TRUE, FALSE, doneName.c_str());
        std::wstring line = L"\"" + remote::BesideThisExe(L"zx_market_client_helper.exe") + L"\" " + readyName +
                            L" " + doneName + L" " + symbol + L" " + kinds + L" \"" + helper.file + L"\" " +
                            std::to_wstring(expected);
        STARTUPINFOW startup = {sizeof startup};
        PROCESS_INFORMATION process;
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            ADD_FAILURE() << "helper not started";
        } else {
            CloseHandle(process.hThread);
            helper.process = process.hProcess;
            HANDLE waits[2] = {ready, process.hProcess};
            DWORD index = 0;
            EXPECT_EQ(S_OK, CoWaitForMultipleHandles(0, 10000, 2, waits, &index)) << "helper did not subscribe";
            EXPECT_EQ(0u, index) << "helper ended early";
        }
        CloseHandle(ready);
        return helper;
    }

    void Kill(Helper& helper)
    {
        ASSERT_TRUE(TerminateProcess(helper.process, 1));
        WaitForSingleObject(helper.process, 5000);
        CloseHandle(helper.process);
        helper.process = nullptr;
    }

    static Calls ReadCalls(const Helper& helper)
    {
        Calls calls;
        std::ifstream in(helper.file.c_str(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            Call call;
            EXPECT_TRUE(market::DecodeCall(line, &call)) << line;
            calls.push_back(call);
        }
        return calls;
    }

    static Calls OfKind(const Calls& calls, char kind)
    {
        Calls selected;
        for (const Call& call : calls)
            if (call.kind == kind)
                selected.push_back(call);
        return selected;
    }

    // The calls of one kind a client received for updates `updates`; the
    // first is a replay (the newest trade alone) when `replayFirst`.
    static void ExpectCalls(const Calls& all, char kind, const std::vector<int>& updates, bool replayFirst)
    {
        SCOPED_TRACE(std::string("kind ") + kind);
        const Calls calls = OfKind(all, kind);
        ASSERT_EQ(updates.size(), calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            const int n = updates[i];
            const Call& got = calls[i];
            EXPECT_EQ("SBER", got.symbol);
            switch (kind) {
            case 'T':
                if (replayFirst && i == 0)
                    market::ExpectTicks({market::TickNo(10 * n + 2)}, got.ticks);
                else
                    market::ExpectTicks(
                        {market::TickNo(10 * n), market::TickNo(10 * n + 1), market::TickNo(10 * n + 2)}, got.ticks);
                break;
            case 'Q':
                market::ExpectQuote(market::QuoteNo(n), got.quote);
                break;
            case '2':
                market::ExpectQuote2(market::Quote2No(n), got.quote2);
                break;
            case 'B':
                market::ExpectLevels(market::BidsNo(n), got.bids);
                market::ExpectLevels(market::AsksNo(n), got.asks);
                break;
            }
        }
    }

    SinkPtr MakeSink()
    {
        SinkPtr sink;
        EXPECT_EQ(S_OK, comkit::MakeObject(sink));
        return sink;
    }

    static HRESULT theSetupResult;
    zxsim::Server sim;
    zxsim::Streams streams{sim};
    comkit::ComPtr<IZxDataSource> source;
    comkit::ComPtr<IZxDataSource2> source2;
    comkit::ComPtr<IZxTestServer> control;
    comkit::ComPtr<comkit::Object<SessionListener>> session;
    HANDLE server = nullptr;
    std::deque<Helper> helpers;  // references stay valid as it grows
};
HRESULT MarketRemoteTest::theSetupResult = S_OK;

// Three client processes on all four kinds: the first gets every update,
// the two that join later get the cached data at once and then every update.
TEST_F(MarketRemoteTest, EveryClientReceivesExactlyWhatWasPushed)
{
    comkit::Bstr sber(L"SBER");
    SinkPtr own = MakeSink();
    ASSERT_EQ(S_OK, source->AddTradesListener(own->ticks(), sber.get()));
    ASSERT_EQ(S_OK, source->AddQuoteListener(own->quotes(), sber.get()));
    ASSERT_EQ(S_OK, source2->AddQuoteListener(own->quotes2(), sber.get()));
    ASSERT_EQ(S_OK, source->AddBidsListener(own->bids(), sber.get()));
    for (Stream stream : {Stream::Trades, Stream::Quotes, Stream::Orders})
        ASSERT_TRUE(WaitCommand(stream, "ADD 0 MICEX SBER"));

    PushUpdate(1);
    ASSERT_TRUE(pump_until([&] { return own->calls.size() == 4; }, 5000));

    Helper& first = StartHelper(L"TQ2B", 8);
    Helper& second = StartHelper(L"TQ2B", 8);
    for (char kind : {'T', 'Q', '2', 'B'})
        EXPECT_EQ(3, Listeners(kind)) << kind;
    PushUpdate(2);
    EXPECT_TRUE(remote::WaitPumping(first.done, 5000));
    EXPECT_TRUE(remote::WaitPumping(second.done, 5000));
    ASSERT_TRUE(pump_until([&] { return own->calls.size() == 8; }, 5000));

    for (char kind : {'T', 'Q', '2', 'B'})
        ExpectCalls(own->calls, kind, {1, 2}, false);
    for (const Helper* helper : {&first, &second}) {
        const Calls calls = ReadCalls(*helper);
        EXPECT_EQ(8u, calls.size());
        for (char kind : {'T', 'Q', '2', 'B'})
            ExpectCalls(calls, kind, {1, 2}, true);
    }
    // One subscription per stream for all of them (the trades channel also
    // carries the keep-alive pings, which depend on timing).
    for (Stream stream : {Stream::Trades, Stream::Quotes, Stream::Orders}) {
        std::vector<std::string> commands;
        for (const std::string& line : streams.commands(stream))
            if (line != "PING 1")
                commands.push_back(line);
        EXPECT_EQ(std::vector<std::string>{"ADD 0 MICEX SBER"}, commands);
    }
}

// Dead clients are dropped at the next update and the others go on; a
// record whose sinks have all gone keeps its subscription until the next
// Remove… for its symbol, which sends "REMOVE".
TEST_F(MarketRemoteTest, DeadClientsAreDroppedAndTheOthersContinue)
{
    comkit::Bstr sber(L"SBER");
    SinkPtr own = MakeSink();
    ASSERT_EQ(S_OK, source2->AddQuoteListener(own->quotes2(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "ADD 0 MICEX SBER"));
    Helper& doomed = StartHelper(L"2", 0);
    Helper& survivor = StartHelper(L"2", 2);
    EXPECT_EQ(3, Listeners('2'));

    Push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(1)));
    ASSERT_TRUE(pump_until([&] { return own->calls.size() == 1; }, 5000));
    Kill(doomed);
    Push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(2)));
    EXPECT_TRUE(remote::WaitPumping(survivor.done, 5000));
    ASSERT_TRUE(pump_until([&] { return own->calls.size() == 2; }, 5000));
    ExpectCalls(own->calls, '2', {1, 2}, false);
    ExpectCalls(ReadCalls(survivor), '2', {1, 2}, false);
    EXPECT_EQ(2, Listeners('2'));

    // This process leaves; the survivor dies: its record stays subscribed.
    ASSERT_EQ(S_OK, source2->RemoveQuoteListener(own->quotes2(), sber.get()));
    Kill(survivor);
    Push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(3)));
    ASSERT_TRUE(pump_until([&] { return Listeners('2') == 0; }, 5000));
    EXPECT_EQ(std::vector<std::string>{"ADD 0 MICEX SBER"}, streams.commands(Stream::Quotes));
    ASSERT_EQ(S_OK, source2->RemoveQuoteListener(own->quotes2(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "REMOVE 0 MICEX SBER"));
    EXPECT_EQ(-1, Listeners('2'));
    EXPECT_EQ(2u, own->calls.size());
}

// Sinks of this process that call Remove… into the server from inside the
// server's call to them: the nested call arrives while the fan-out waits.
TEST_F(MarketRemoteTest, SinksRemovingThemselvesFromInsideTheirCall)
{
    comkit::Bstr sber(L"SBER");
    SinkPtr leaver = MakeSink(), stayer = MakeSink();
    leaver->during = [&](const Call&) { EXPECT_EQ(S_OK, source->RemoveTradesListener(leaver->ticks(), sber.get())); };
    ASSERT_EQ(S_OK, source->AddTradesListener(leaver->ticks(), sber.get()));
    ASSERT_EQ(S_OK, source->AddTradesListener(stayer->ticks(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Trades, "ADD 0 MICEX SBER"));

    Push(Stream::Trades, market::TradesGroup(0, 10, 12));
    ASSERT_TRUE(pump_until([&] { return stayer->calls.size() == 1; }, 5000));
    EXPECT_EQ(1u, leaver->calls.size());
    EXPECT_EQ(1, Listeners('T'));
    ExpectCalls(stayer->calls, 'T', {1}, false);

    // The last one: the subscription ends during its own fan-out.
    stayer->during = [&](const Call&) { EXPECT_EQ(S_OK, source->RemoveTradesListener(stayer->ticks(), sber.get())); };
    Push(Stream::Trades, market::TradesGroup(0, 20, 22));
    ASSERT_TRUE(WaitCommand(Stream::Trades, "REMOVE 0 MICEX SBER"));
    EXPECT_EQ(-1, Listeners('T'));
    ExpectCalls(stayer->calls, 'T', {1, 2}, false);

    // The server still serves: a new subscription starts afresh.
    SinkPtr again = MakeSink();
    ASSERT_EQ(S_OK, source->AddTradesListener(again->ticks(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Trades, "ADD 1 MICEX SBER"));
}

// The session's end drops every subscription; after the next Connected the
// first subscriber makes a new data-manager subscription.
TEST_F(MarketRemoteTest, SessionEndDropsSubscriptionsAndTheNextSessionStartsAfresh)
{
    comkit::Bstr sber(L"SBER");
    SinkPtr own = MakeSink();
    Helper& other = StartHelper(L"B", 0);
    ASSERT_EQ(S_OK, source->AddBidsListener(own->bids(), sber.get()));
    EXPECT_EQ(2, Listeners('B'));
    // The first session's "ADD" goes out only once its stream's reply header
    // has come; a session ended before that never sends it. Waiting here
    // makes the second "ADD" below the new session's own.
    ASSERT_TRUE(WaitCommand(Stream::Orders, "ADD 0 MICEX SBER"));
    ASSERT_EQ(S_OK, control->DisconnectSimulator());
    ASSERT_TRUE(pump_until([&] { return session->disconnected == 1; }, 5000));
    EXPECT_EQ(-1, Listeners('B'));
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_FAIL, source->AddBidsListener(own->bids(), sber.get()));

    comkit::Bstr host(L"127.0.0.1"), login(L"demo"), password(L"demo");
    ASSERT_EQ(S_OK, control->ConnectSimulator(host.get(), sim.port(), login.get(), password.get()));
    ASSERT_TRUE(pump_until([&] { return session->connected == 2; }, 5000));
    ASSERT_EQ(S_OK, source->AddBidsListener(own->bids(), sber.get()));
    EXPECT_EQ(1, Listeners('B'));
    // A new connection: its ids count from 0 again.
    ASSERT_TRUE(WaitCommand(Stream::Orders, "ADD 0 MICEX SBER", 2)) << Joined(streams.commands(Stream::Orders))
                                                                   << " opened " << streams.opened(Stream::Orders);
    EXPECT_EQ(2, streams.opened(Stream::Orders));
    Push(Stream::Orders, zxsim::book_group(0, market::SimBookNo(7)));
    ASSERT_TRUE(pump_until([&] { return own->calls.size() == 1; }, 5000));
    ExpectCalls(own->calls, 'B', {7}, false);
    EXPECT_TRUE(ReadCalls(other).empty());
}

}  // namespace
