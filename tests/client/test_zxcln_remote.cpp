// The client library as its users run it: "zxcln.ZxServer" from the
// registered zxcln-2.dll, ZarnoCom2.exe started by COM in a process of its
// own, logged in at the simulated trading server of this test. A JScript
// and a VBScript run by cscript; this process as a C++ client whose event
// sink has IDispatch only; two ZxServer objects of this process sharing one
// subscription at the server program; a portfolio followed from its
// snapshot of active orders to its cancel.
#include <gtest/gtest.h>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_bars.h"
#include "zxsim_login.h"
#include "zxsim_portfolio.h"
#include "zxsim_streams.h"

#include <ocidl.h>

#include <algorithm>
#include <fstream>

#include "cscript_support.h"
#include "event_recorder.h"
#include "market_records.h"
#include "remote_support.h"
#include "server_test_support.h"
#include "sim_directory.h"
#include "sim_history.h"
#include "sim_own_orders.h"
#include "test_support.h"
#include "text_convert.h"
#include "zxclient.h"

using namespace servertest;
using clienttest::EventRecorder;
using comkit::Bstr;
using comkit::ComPtr;
using zxsim::Stream;

namespace {

const char kPassword[] = "s3cret-Pass";
const char kBadFolderError[] = "error ZxServer::connect: parameter LogPath is a not valid directory..";

// A user's script: versions, connect, wait for the connection (a call into
// the server program lets its events in), an error, disconnect. %PORT%,
// %PASSWORD% and %FOLDER% are filled in; %FOLDER% is written as the
// language spells a backslash.
const char kJScript[] = R"(var zx = new ActiveXObject("zxcln.ZxServer");
WScript.Echo("client " + zx.GetZxClientVersionString() + " server " + zx.GetServerVersionString());
function waitFor(up) {
    var start = new Date().getTime();
    while (zx.IsConnected() != up && new Date().getTime() - start < 15000)
        zx.GetServerVersionString();
    return zx.IsConnected();
}
zx.ConfigureClient("logFilePath=%FOLDER%;logLevel=5");
zx.connect("127.0.0.1", %PORT%, "demo", "%PASSWORD%");
WScript.Echo("connected " + waitFor(true));
zx.ConfigureClient("logFilePath=%FOLDER%\\missing");
try {
    zx.connect("127.0.0.1", %PORT%, "demo", "%PASSWORD%");
    WScript.Echo("no error");
} catch (e) {
    WScript.Echo("error " + e.description);
}
zx.disconnect();
WScript.Echo("connected " + waitFor(false));
WScript.Echo("done");
)";

const char kVBScript[] = R"(Set zx = CreateObject("zxcln.ZxServer")
WScript.Echo "client " & zx.GetZxClientVersionString() & " server " & zx.GetServerVersionString()
Function WaitFor(up)
    Dim start
    start = Timer
    Do While zx.IsConnected() <> up And Timer - start < 15
        zx.GetServerVersionString
    Loop
    WaitFor = LCase(CStr(zx.IsConnected()))
End Function
zx.ConfigureClient "logFilePath=%FOLDER%;logLevel=5"
zx.connect "127.0.0.1", %PORT%, "demo", "%PASSWORD%"
WScript.Echo "connected " & WaitFor(True)
zx.ConfigureClient "logFilePath=%FOLDER%\missing"
On Error Resume Next
zx.connect "127.0.0.1", %PORT%, "demo", "%PASSWORD%"
If Err.Number = 0 Then
    WScript.Echo "no error"
Else
    WScript.Echo "error " & Err.Description
End If
On Error GoTo 0
zx.disconnect
WScript.Echo "connected " & WaitFor(False)
WScript.Echo "done"
)";

// A user's trading script: the symbol list, bars and trade history of SBER,
// an order of DEMO03 (an RTS_FUT portfolio, whose orders can move) placed,
// moved and cancelled, an order id that is no whole number refused, and the
// own orders of DEMO01. A script gets no events: it waits a while after
// each order step, so that the simulator has the order before the next.
const char kTradingScript[] = R"(var zx = new ActiveXObject("zxcln.ZxServer");
function pause(ms) {
    var start = new Date().getTime();
    while (new Date().getTime() - start < ms)
        zx.GetServerVersionString();
}
function waitFor(up) {
    var start = new Date().getTime();
    while (zx.IsConnected() != up && new Date().getTime() - start < 15000)
        zx.GetServerVersionString();
    return zx.IsConnected();
}
zx.ConfigureClient("logFilePath=%FOLDER%;logLevel=5");
zx.connect("127.0.0.1", %PORT%, "demo", "%PASSWORD%");
WScript.Echo("connected " + waitFor(true));
zx.GetSymbols();
zx.GetBars("SBER", 1, 40953.42326388889, 3);
zx.GetTrades("SBER", 40953.42743055556, 100);
WScript.Echo("asked");
zx.PlaceOrder("DEMO03", "SBER", 1, 2, 1, 250.5, 4, 0, 42);
pause(1500);
zx.MoveOrder("DEMO03", "1000001", 251.25);
pause(1500);
zx.CancelOrder("DEMO03", "SBER", "1000001");
try {
    zx.CancelOrder("DEMO03", "SBER", "1000001abc");
    WScript.Echo("not refused");
} catch (e) {
    WScript.Echo("refused " + (e.number >>> 0).toString(16));
}
zx.GetMyOrders(0, "DEMO01");
pause(1000);
zx.disconnect();
WScript.Echo("connected " + waitFor(false));
WScript.Echo("done");
)";

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class ZxclnRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        theSetup = EnsureProxyStub(ZX_MAIN_PROXY_DLL);
        if (SUCCEEDED(theSetup))
            theSetup = static_cast<HRESULT>(remote::RunAndWait(L"\"" + WindowsPath(ZX_SERVER_EXE) + L"\" /RegServer"));
        if (SUCCEEDED(theSetup))
            theSetup = static_cast<HRESULT>(
                remote::RunAndWait(L"regsvr32.exe /s \"" + WindowsPath(ZX_CLIENT_DLL) + L"\""));
    }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override
    {
        ASSERT_EQ(S_OK, theSetup);
        logFolder = MakeTempFolder(L"zxcln");
        ASSERT_GT(remote::StartOnSignedShortPort(sim), 0);
        zxsim::LoginConfig login;
        login.password = kPassword;
        // DEMO03 trades on RTS_FUT, the exchange that moves orders.
        login.portfolios.push_back("RTS_FUT\tDEMO03\t1");
        zxsim::add_login(sim, login);
        book.add("DEMO03", 1e6);
        RouteGuide(sim);
    }

    void TearDown() override
    {
        // The program stays up for good: this test started it, this test
        // ends it, through its message loop.
        EndServerProcesses();
        sim.stop();
        RemoveFolder(logFolder);
    }

    // One ZxServer of this process with an IDispatch-only sink advised.
    void Create(ComPtr<IZxServer>& object, ComPtr<comkit::Object<EventRecorder>>& events)
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxServer, nullptr, CLSCTX_INPROC_SERVER, IID_IZxServer,
                                         object.put_void()));
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(S_OK, object.As(container));
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IZxClient, point.put()));
        ASSERT_EQ(S_OK, comkit::MakeObject(events));
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, point->Advise(events->GetUnknown(), &cookie));
    }

    HRESULT Connect(IZxServer* object)
    {
        Bstr client((L"logFilePath=" + logFolder).c_str());
        HRESULT hr = object->ConfigureClient(client.get());
        Bstr server((L"logFilePath=" + logFolder + L";logLevel=5;pingTimeout=60").c_str());
        if (SUCCEEDED(hr))
            hr = object->ConfigureServer(server.get());
        Bstr host(L"127.0.0.1"), user(L"demo"), secret = Bstr::FromNarrow(kPassword);
        if (SUCCEEDED(hr))
            hr = object->connect(host.get(), static_cast<SHORT>(sim.port()), user.get(), secret.get());
        return hr;
    }

    // Runs a script with cscript; its output lines.
    std::vector<std::string> RunScript(const char* name, const std::string& text)
    {
        const std::string folder = Utils::ToNarrow(logFolder);
        const bool jscript = std::string(name).find(".js") != std::string::npos;
        std::string script = Replace(text, "%FOLDER%", jscript ? Replace(folder, "\\", "\\\\") : folder);
        script = Replace(Replace(script, "%PORT%", std::to_string(sim.port())), "%PASSWORD%", kPassword);
        const std::wstring path = logFolder + L"\\" + Utils::ToWide(name);
        {
            std::ofstream out(path.c_str(), std::ios::binary);
            out << script;
        }
        return remote::RunCscript(path);
    }

    bool WaitCommand(Stream stream, const std::string& line)
    {
        return PumpUntil([&] {
            const std::vector<std::string> commands = streams.commands(stream);
            return std::find(commands.begin(), commands.end(), line) != commands.end();
        });
    }

    static HRESULT theSetup;
    zxsim::Server sim;
    zxsim::Streams streams{sim};
    zxsim::Portfolios book{sim};
    std::wstring logFolder;
};
HRESULT ZxclnRemote::theSetup = S_OK;

TEST_F(ZxclnRemote, ScriptsConnectReadVersionsSeeAnErrorAndDisconnect)
{
    const struct {
        const char* name;
        const char* text;
    } scripts[] = {{"user.js", kJScript}, {"user.vbs", kVBScript}};
    for (const auto& s : scripts) {
        EXPECT_EQ((std::vector<std::string>{"client 2,2,116,1020 server 2,2,116,1020", "connected true",
                                            kBadFolderError, "connected false", "done"}),
                  RunScript(s.name, s.text))
            << s.name;
    }
    // Each script's client log, and none with the password.
    std::string logs;
    for (const std::wstring& name : FilesIn(logFolder))
        if (name.compare(0, 17, L"zarnocom2-cli.log") == 0)
            logs += ReadFileText(logFolder + L"\\" + name);
    EXPECT_EQ(2u, Occurrences(logs, "Trying connect to 127.0.0.1:" + std::to_string(sim.port()) + " using login demo"));
    EXPECT_EQ(2u, Occurrences(logs, " connected event rcvd "));
    EXPECT_EQ(std::string::npos, logs.find(kPassword));
}

TEST_F(ZxclnRemote, DispatchOnlySinkHearsConnectedAndDisconnected)
{
    ComPtr<IZxServer> object;
    ComPtr<comkit::Object<EventRecorder>> events;
    Create(object, events);
    ASSERT_EQ(S_OK, Connect(object.get()));
    ASSERT_TRUE(PumpUntil([&] { return !events->events.empty(); }, 10000));
    EXPECT_EQ((std::vector<std::string>{"1()"}), events->Take());
    VARIANT_BOOL up = VARIANT_FALSE;
    EXPECT_EQ(S_OK, object->IsConnected(&up));
    EXPECT_EQ(VARIANT_TRUE, up);

    ASSERT_EQ(S_OK, object->disconnect());
    ASSERT_TRUE(PumpUntil([&] { return !events->events.empty(); }, 10000));
    const std::vector<std::string> ended = events->Take();
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ(0u, ended[0].rfind("2(8)", 0)) << ended[0] << ": the reason as a VT_BSTR";
    EXPECT_EQ(S_OK, object->IsConnected(&up));
    EXPECT_EQ(VARIANT_FALSE, up);
}

TEST_F(ZxclnRemote, TwoObjectsShareOneSubscriptionAtTheServerProgram)
{
    ComPtr<IZxServer> first, second;
    ComPtr<comkit::Object<EventRecorder>> firstEvents, secondEvents;
    Create(first, firstEvents);
    Create(second, secondEvents);
    ASSERT_EQ(S_OK, Connect(first.get()));
    ASSERT_TRUE(PumpUntil([&] { return !firstEvents->events.empty(); }, 10000));
    firstEvents->Take();
    secondEvents->Take();

    Bstr sber(L"SBER");
    ASSERT_EQ(S_OK, first->ListenQuotes(sber.get()));
    ASSERT_EQ(S_OK, second->ListenQuotes(sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(1))));
    ASSERT_TRUE(PumpUntil([&] { return !firstEvents->events.empty() && !secondEvents->events.empty(); }));
    const std::string update = "3(8 7 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 3 5 5)=SBER";
    EXPECT_EQ((std::vector<std::string>{update}), firstEvents->Take());
    EXPECT_EQ((std::vector<std::string>{update}), secondEvents->Take());

    // The first leaves; the second goes on receiving.
    ASSERT_EQ(S_OK, first->CancelQuotes(sber.get()));
    ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(2))));
    ASSERT_TRUE(PumpUntil([&] { return !secondEvents->events.empty(); }));
    EXPECT_TRUE(firstEvents->Take().empty());
    ASSERT_EQ(S_OK, second->CancelQuotes(sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "REMOVE 0 MICEX SBER"));

    const std::string log = ReadFileText(logFolder + L"\\zarnocom2.log");
    EXPECT_EQ(1u, Occurrences(log, "CZxDataSource::AddQuoteListener2  ")) << "one listener for the process";
    EXPECT_EQ(1u, Occurrences(log, "CZxDataSource::RemoveQuoteListener2  "));
    first.Reset();
    second.Reset();
}

// With CalcPlannedPos on (the default), the object asks the program for the
// portfolio's active orders first and opens the portfolio's channel once the
// snapshot has come; its first data arrives as events, and after the cancel
// the program closes the channel.
TEST_F(ZxclnRemote, APortfolioIsFollowedFromItsSnapshotUntilItsCancel)
{
    clienttest::RouteNoOwnOrders(sim);
    book.add("DEMO01", 250000);
    ComPtr<IZxServer> object;
    ComPtr<comkit::Object<EventRecorder>> events;
    Create(object, events);
    ASSERT_EQ(S_OK, Connect(object.get()));
    ASSERT_TRUE(PumpUntil([&] { return !events->events.empty(); }, 10000));
    events->Take();
    events->TakeValues();

    Bstr demo(L"DEMO01");
    ASSERT_EQ(S_OK, object->ListenPortfolio(demo.get()));
    ASSERT_TRUE(PumpUntil([&] { return !events->events.empty(); }, 10000));
    EXPECT_EQ((std::vector<std::string>{"7(8 5 5 5 5)=DEMO01"}), events->Take());
    EXPECT_EQ((std::vector<std::string>{"DEMO01 250000 1 0 250000"}), events->TakeValues());
    size_t snapshots = 0;
    for (const zxsim::Request& request : sim.requests())
        snapshots += request.path == clienttest::kOwnOrdersPath;
    EXPECT_EQ(1u, snapshots);
    EXPECT_EQ(1, book.opened("DEMO01"));

    ASSERT_EQ(S_OK, object->CancelPortfolio(demo.get()));
    EXPECT_TRUE(PumpUntil([&] { return !book.is_open("DEMO01"); }, 10000));
    EXPECT_TRUE(events->Take().empty());
}

// The user's trading script through the real program: each request
// reached the simulator, the order ended moved and cancelled, and the id
// that is no whole number never left the client.
TEST_F(ZxclnRemote, ScriptAsksForHistoryAndOwnOrdersAndPlacesMovesAndCancelsAnOrder)
{
    servertest::RouteTradeHistory(sim);
    zxsim::BarStore bars(sim);
    servertest::StoreMinuteBars(bars);
    clienttest::RouteOwnOrders(sim);
    EXPECT_EQ((std::vector<std::string>{"connected true", "asked", "refused 80070057", "connected false", "done"}),
              RunScript("trading.js", kTradingScript));

    const std::vector<zxsim::SimOrder> placed = book.orders("DEMO03");
    ASSERT_EQ(1u, placed.size());
    EXPECT_EQ(1000001, placed[0].orderno);
    EXPECT_EQ(42, placed[0].cookie);
    EXPECT_EQ(251.25, placed[0].price);
    EXPECT_EQ(zxsim::kOrderCancelled, placed[0].state);
    // The order commands in the script's order; the queries in any.
    std::vector<std::string> commands, queries;
    for (const zxsim::Request& request : sim.requests())
        if (request.path.find(".php") != std::string::npos && request.path != kGuidePath)
            (request.path.find("-order") != std::string::npos ? commands : queries).push_back(request.path);
    EXPECT_EQ((std::vector<std::string>{"/zx2/place-order.php", "/zx2/move-order.php", "/zx2/cancel-order.php"}),
              commands);
    std::sort(queries.begin(), queries.end());
    EXPECT_EQ((std::vector<std::string>{"/zx2/get-portfolio-mo-zbin.php", "/zx2/get-prices-zbin.php",
                                        "/zx2/get-trades-zbin.php", "/zx2/login.php"}),
              queries);
}

// Every kind of request's events as an IDispatch-only sink receives them
// from the program: dispid, VARTYPEs in declaration order, and the rows of
// each multi-row reply numbered 0 .. nrows-1.
TEST_F(ZxclnRemote, DispatchOnlySinkHearsEachRequestsEventsAsNumberedRows)
{
    servertest::RouteTradeHistory(sim);
    zxsim::BarStore bars(sim);
    servertest::StoreMinuteBars(bars);
    clienttest::RouteOwnOrders(sim);
    clienttest::RouteNoOwnTrades(sim);
    ComPtr<IZxServer> object;
    ComPtr<comkit::Object<EventRecorder>> events;
    Create(object, events);
    ASSERT_EQ(S_OK, Connect(object.get()));
    ASSERT_TRUE(PumpUntil([&] { return !events->events.empty(); }, 10000));
    events->Take();
    events->TakeValues();

    // The events of one request, with the first two values of each (row
    // and row count where the event has them).
    auto answer = [&](size_t count) {
        EXPECT_TRUE(PumpUntil([&] { return events->events.size() >= count; }, 10000));
        PumpFor(100);
        std::vector<std::string> kinds = events->Take(), values = events->TakeValues();
        for (size_t i = 0; i < kinds.size() && i < values.size(); ++i) {
            const size_t second = values[i].find(' ', values[i].find(' ') + 1);
            kinds[i] += " | " + values[i].substr(0, second);
        }
        return kinds;
    };
    Bstr sber(L"SBER"), demo01(L"DEMO01"), demo03(L"DEMO03"), id(L"1000001");
    ASSERT_EQ(S_OK, object->GetSymbols());
    const std::string symbol = "20(3 3 8 8 8 8 3 3 5 5 8 8 7 5 5)=";
    EXPECT_EQ((std::vector<std::string>{symbol + "GAZP | 0 3", symbol + "SBER | 1 3", symbol + "GAZP | 2 3"}),
              answer(3));
    ASSERT_EQ(S_OK, object->GetBars(sber.get(), ZxBarInterval_1Min, 40953.0 + 36570 / 86400.0, 3));
    EXPECT_EQ(std::vector<std::string>({"6(3 3 8 3 7 5 5 5 5 5 5)=SBER | 0 3", "6(3 3 8 3 7 5 5 5 5 5 5)=SBER | 1 3",
                                        "6(3 3 8 3 7 5 5 5 5 5 5)=SBER | 2 3"}),
              answer(3));
    ASSERT_EQ(S_OK, object->GetTrades(sber.get(), 40953.0 + 36930 / 86400.0, 100));
    EXPECT_EQ(std::vector<std::string>({"15(3 3 8 7 5 5 8 3)=SBER | 0 2", "15(3 3 8 7 5 5 8 3)=SBER | 1 2"}),
              answer(2));

    ASSERT_EQ(S_OK, object->PlaceOrder(demo03.get(), sber.get(), ZxOrder_Action_Buy, ZxOrder_Type_Limit,
                                       static_cast<ZxOrder_Validity>(1), 250.5, 4, 0, 42));
    EXPECT_EQ(std::vector<std::string>({"30(3 8)=1000001 | 42 1000001"}), answer(1));
    ASSERT_EQ(S_OK, object->MoveOrder(demo03.get(), id.get(), 251.25));
    EXPECT_EQ(std::vector<std::string>({"40(8)=1000001 | 1000001"}), answer(1));
    ASSERT_EQ(S_OK, object->CancelOrder(demo03.get(), sber.get(), id.get()));
    EXPECT_EQ(std::vector<std::string>({"38(8)=1000001 | 1000001"}), answer(1));
    // The order is gone: the same cancel fails now.
    ASSERT_EQ(S_OK, object->CancelOrder(demo03.get(), sber.get(), id.get()));
    EXPECT_EQ(std::vector<std::string>({"39(8)=1000001 | 1000001"}), answer(1));

    ASSERT_EQ(S_OK, object->GetMyOrders(0, demo01.get()));
    const std::string order = "35(3 3 8 8 3 3 3 3 5 5 5 5 7 8 8 3)=DEMO01 | ";
    EXPECT_EQ(std::vector<std::string>({order + "0 2", order + "1 2"}), answer(2));
    // No trades is one empty row, which no lost reply would bring.
    ASSERT_EQ(S_OK, object->GetMyTrades(demo01.get()));
    EXPECT_EQ(std::vector<std::string>({"34(3 3 8 8 7 5 5 8 3 8)=DEMO01 | 0 0"}), answer(1));
    EXPECT_EQ(S_OK, object->disconnect());
}

}  // namespace
