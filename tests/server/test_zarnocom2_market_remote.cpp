// The quote road through the real server program: ZarnoCom2.exe started by
// COM, connected to the simulated trading server of this test, its
// securities cache loaded from the simulator's directory; this process and
// a client helper process subscribe through COM, and the records the
// simulator pushes reach both, field by field, with the program's log
// lines; the removal of a symbol's last listener sends "REMOVE".
#include <gtest/gtest.h>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_login.h"
#include "zxsim_streams.h"

#include <tlhelp32.h>

#include "market_records.h"
#include "market_support.h"
#include "server_test_support.h"
#include "sim_directory.h"

using namespace servertest;

namespace {

using market::Call;
using zxsim::Stream;
using SinkPtr = comkit::ComPtr<comkit::Object<market::Sink>>;

DWORD RunServer(const std::wstring& arguments)
{
    std::wstring line = L"\"" + WindowsPath(ZX_SERVER_EXE) + L"\" " + arguments;
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError();
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xDEAD);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

class ZarnoCom2MarketRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        theSetup = EnsureProxyStub(ZX_MAIN_PROXY_DLL);
        if (SUCCEEDED(theSetup))
            theSetup = static_cast<HRESULT>(RunServer(L"/RegServer"));
    }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override
    {
        ASSERT_EQ(S_OK, theSetup);
        logFolder = MakeTempFolder(L"zxmkt");
        ASSERT_GT(sim.start(0), 0);
        zxsim::add_login(sim, zxsim::LoginConfig());
        RouteGuide(sim);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ServerControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IServerControl,
                                         control.put_void()));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource,
                                         source.put_void()));
        ASSERT_EQ(S_OK, source.As(source2));
        ASSERT_EQ(S_OK, comkit::MakeObject(listener));
        ASSERT_EQ(S_OK, source->AddConnectionListener(listener.get()));
        comkit::Bstr settings((L"logFilePath=" + logFolder + L";logLevel=5;pingTimeout=60").c_str());
        ASSERT_EQ(S_OK, control->ConfigureServer(settings.get()));
        comkit::Bstr host(L"127.0.0.1"), user(L"demo"), secret(L"demo");
        ASSERT_EQ(S_OK, control->connect(host.get(), static_cast<SHORT>(sim.port()), user.get(), secret.get()));
        ASSERT_TRUE(PumpUntil([&] { return !listener->events.empty(); }, 8000));
        ASSERT_EQ((Events{"C"}), listener->Take());
    }

    void TearDown() override
    {
        if (helper) {
            TerminateProcess(helper, 1);
            CloseHandle(helper);
        }
        if (helperDone)
            CloseHandle(helperDone);
        if (source && listener)
            source->RemoveConnectionListener(listener.get());
        listener.Reset();
        source2.Reset();
        source.Reset();
        control.Reset();
        // The program stays up for good: this test started it, this test ends it
        // (through its message loop: see EndServerProcesses).
        EndServerProcesses();
        sim.stop();
        DeleteFileW(helperFile.c_str());
        RemoveFolder(logFolder);
    }

    bool WaitCommand(Stream stream, const std::string& line)
    {
        return PumpUntil([&] {
            for (const std::string& command : streams.commands(stream))
                if (command == line)
                    return true;
            return false;
        });
    }

    // A client process subscribed to SBER for kinds; set helperDone after
    // `expected` calls.
    void StartHelper(const wchar_t* kinds, int expected)
    {
        const std::wstring tag = std::to_wstring(GetCurrentProcessId());
        const std::wstring readyName = L"ZxSrvMarketReady-" + tag, doneName = L"ZxSrvMarketDone-" + tag;
        helperFile = logFolder + L"-helper.txt";
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        helperDone = CreateEventW(nullptr, TRUE, FALSE, doneName.c_str());
        std::wstring line = L"\"" + BesideThisExe(L"zx_market_client_helper.exe") + L"\" " + readyName + L" " +
                            doneName + L" SBER " + kinds + L" \"" + helperFile + L"\" " + std::to_wstring(expected);
        STARTUPINFOW startup = {sizeof startup};
        PROCESS_INFORMATION process;
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        CloseHandle(process.hThread);
        helper = process.hProcess;
        HANDLE waits[2] = {ready, helper};
        DWORD index = 9;
        EXPECT_EQ(S_OK, CoWaitForMultipleHandles(0, 10000, 2, waits, &index));
        EXPECT_EQ(0u, index) << "the helper could not subscribe";
        CloseHandle(ready);
    }

    std::vector<Call> HelperCalls()
    {
        std::vector<Call> calls;
        std::istringstream in(ReadFileText(helperFile));
        for (std::string line; std::getline(in, line);) {
            Call call;
            EXPECT_TRUE(market::DecodeCall(line, &call)) << line;
            calls.push_back(call);
        }
        return calls;
    }

    static HRESULT theSetup;
    zxsim::Server sim;
    zxsim::Streams streams{sim};
    comkit::ComPtr<IServerControl> control;
    comkit::ComPtr<IZxDataSource> source;
    comkit::ComPtr<IZxDataSource2> source2;
    ListenerPtr listener;
    std::wstring logFolder, helperFile;
    HANDLE helper = nullptr, helperDone = nullptr;
};
HRESULT ZarnoCom2MarketRemote::theSetup = S_OK;

TEST_F(ZarnoCom2MarketRemote, QuotesBooksAndTradesReachEveryClientThroughTheProgram)
{
    comkit::Bstr sber(L"SBER");
    SinkPtr own;
    ASSERT_EQ(S_OK, comkit::MakeObject(own));
    ASSERT_EQ(S_OK, source2->AddQuoteListener(own->quotes2(), sber.get()));
    ASSERT_EQ(S_OK, source->AddBidsListener(own->bids(), sber.get()));
    ASSERT_EQ(S_OK, source->AddTradesListener(own->ticks(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(WaitCommand(Stream::Orders, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(WaitCommand(Stream::Trades, "ADD 0 MICEX SBER"));

    // A symbol outside the loaded directory is refused.
    comkit::Bstr unknown(L"NOSUCH");
    EXPECT_EQ(E_FAIL, source2->AddQuoteListener(own->quotes2(), unknown.get()));

    ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(1))));
    ASSERT_TRUE(streams.push(Stream::Orders, zxsim::book_group(0, market::SimBookNo(1))));
    ASSERT_TRUE(PumpUntil([&] { return own->calls.size() == 2; }));
    // The second client joins: the cached quote and book at once, then the
    // next updates.
    StartHelper(L"2B", 4);
    ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(2))));
    ASSERT_TRUE(streams.push(Stream::Orders, zxsim::book_group(0, market::SimBookNo(2))));
    ASSERT_TRUE(streams.push(Stream::Trades, market::TradesGroup(0, 1, 3)));
    ASSERT_TRUE(PumpUntil([&] { return own->calls.size() == 5; }));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helperDone, 5000));

    std::vector<Call> quotes, books, trades;
    for (const Call& call : own->calls)
        (call.kind == '2' ? quotes : call.kind == 'B' ? books : trades).push_back(call);
    ASSERT_EQ(2u, quotes.size());
    ASSERT_EQ(2u, books.size());
    ASSERT_EQ(1u, trades.size());
    for (int n = 1; n <= 2; ++n) {
        market::ExpectQuote2(market::Quote2No(n), quotes[n - 1].quote2);
        market::ExpectLevels(market::BidsNo(n), books[n - 1].bids);
        market::ExpectLevels(market::AsksNo(n), books[n - 1].asks);
    }
    market::ExpectTicks({market::TickNo(1), market::TickNo(2), market::TickNo(3)}, trades[0].ticks);

    const std::vector<Call> helperCalls = HelperCalls();
    std::vector<Call> helperQuotes, helperBooks;
    for (const Call& call : helperCalls)
        (call.kind == '2' ? helperQuotes : helperBooks).push_back(call);
    ASSERT_EQ(2u, helperQuotes.size());
    ASSERT_EQ(2u, helperBooks.size());
    for (int n = 1; n <= 2; ++n) {
        market::ExpectQuote2(market::Quote2No(n), helperQuotes[n - 1].quote2);
        market::ExpectLevels(market::BidsNo(n), helperBooks[n - 1].bids);
    }

    // The program logged the fan-out.
    const std::string log = ReadFileText(logFolder + L"\\zarnocom2.log");
    EXPECT_NE(std::string::npos, log.find("CZxDataSource::AddQuoteListener2  "));
    EXPECT_NE(std::string::npos, log.find("CZxDataSource::QuoteSymbol::SetQuote2..  "));
    EXPECT_NE(std::string::npos, log.find("CZxDataSource::BidSymbol::SetBids [MICEX, SBER] done."));
    EXPECT_NE(std::string::npos, log.find("::add_trades [0 / 3][ MICEX|SBER|"));

    // This client leaves. Trades had no other listener: "REMOVE"; quotes
    // and books keep their subscriptions for the helper. (Dead clients are
    // covered against the test server: killing ZarnoCom2.exe after it has
    // called a dead client leaves Wine's class registration of the program
    // stale for the tests that follow.)
    ASSERT_EQ(S_OK, source2->RemoveQuoteListener(own->quotes2(), sber.get()));
    ASSERT_EQ(S_OK, source->RemoveBidsListener(own->bids(), sber.get()));
    ASSERT_EQ(S_OK, source->RemoveTradesListener(own->ticks(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Trades, "REMOVE 0 MICEX SBER"));
    PumpFor(100);
    EXPECT_EQ(std::vector<std::string>{"ADD 0 MICEX SBER"}, streams.commands(Stream::Quotes));
    EXPECT_EQ(std::vector<std::string>{"ADD 0 MICEX SBER"}, streams.commands(Stream::Orders));
}

}  // namespace
