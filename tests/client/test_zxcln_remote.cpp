// The client library as its users run it: "zxcln.ZxServer" from the
// registered zxcln-2.dll, ZarnoCom2.exe started by COM in a process of its
// own, logged in at the simulated trading server of this test. A JScript
// and a VBScript run by cscript; this process as a C++ client whose event
// sink has IDispatch only; two ZxServer objects of this process sharing one
// subscription at the server program.
#include <gtest/gtest.h>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_login.h"
#include "zxsim_streams.h"

#include <ocidl.h>

#include <algorithm>
#include <fstream>

#include "event_recorder.h"
#include "market_records.h"
#include "remote_support.h"
#include "server_test_support.h"
#include "sim_directory.h"
#include "test_support.h"
#include "text_convert.h"
#include "zxclient.h"

using namespace servertest;
using clienttest::EventRecorder;
using comkit::Bstr;
using comkit::ComPtr;
using zxsim::Stream;

namespace {

// SetUp gives this password to the simulated server, and Connect and both scripts send it. The
// scripts get it pasted raw between double quotes, so it must hold no quote or backslash.
const char kPassword[] = "s3cret-Pass";
// The whole line both scripts must print: "error " is their own prefix, the rest is the
// description of the failed connect. Lines are compared in full, so the odd wording and the two
// dots count.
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

// The same steps and the same output as kJScript, so one expected list serves both. LCase is
// needed because CStr spells a Boolean "True" where JScript prints "true", and the backslash
// before "missing" stays single because VBScript has no escapes.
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

// Works on its own copy of text. from must not be empty, as an empty text is found at every
// position.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text. Doubling the backslash in "a\b" finds it at 1
    // and resumes at 3; resuming at 1 would find the new backslashes again and never end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Registration happens once for the suite; the log folder, the simulated server and the server
// program's process are new for each test. Counts taken from the logs therefore belong to one test
// alone.
class ZxclnRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // In a single-threaded apartment, calls from the server program reach this thread through
        // its message queue. That is why the waits below use PumpUntil and do not simply block.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Three registrations in a fixed order: proxy DLL, server program, client DLL. Each runs
        // only if the one before succeeded, so theSetup keeps the first failure.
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
        // Asks for S_OK exactly: a positive result of the last registration would pass SUCCEEDED
        // but still stops the test here.
        ASSERT_EQ(S_OK, theSetup);
        logFolder = MakeTempFolder(L"zxcln");
        // connect takes the port as a SHORT, so it must not exceed 32767. Port 40000, for example,
        // would arrive as -25536.
        ASSERT_GT(remote::StartOnSignedShortPort(sim), 0);
        zxsim::LoginConfig login;
        login.password = kPassword;
        zxsim::add_login(sim, login);
        RouteGuide(sim);
    }

    void TearDown() override
    {
        // The program stays up for good: this test started it, this test
        // ends it, through its message loop.
        EndServerProcesses();
        // The simulated server stops after its client program has ended, and the folder goes last
        // because that program writes its log there.
        sim.stop();
        RemoveFolder(logFolder);
    }

    // One ZxServer of this process with an IDispatch-only sink advised.
    void Create(ComPtr<IZxServer>& object, ComPtr<comkit::Object<EventRecorder>>& events)
    {
        // The results go out through references because gtest's ASSERT macros need a function that
        // returns void.
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxServer, nullptr, CLSCTX_INPROC_SERVER, IID_IZxServer,
                                         object.put_void()));
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(S_OK, object.As(container));
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IZxClient, point.put()));
        ASSERT_EQ(S_OK, comkit::MakeObject(events));
        DWORD cookie = 0;
        // The cookie is not kept, as no test here calls Unadvise.
        ASSERT_EQ(S_OK, point->Advise(events->GetUnknown(), &cookie));
    }

    // Both sides are configured before connect, and the first failure is returned. Success means
    // only that the attempt was accepted: the tests still wait for the connected event.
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
        // The file name alone tells the language, so a JScript file needs ".js" in its name. For
        // it the folder's backslashes are doubled, as "C:\temp" in a JScript literal would turn
        // "\t" into a tab.
        const bool jscript = std::string(name).find(".js") != std::string::npos;
        std::string script = Replace(text, "%FOLDER%", jscript ? Replace(folder, "\\", "\\\\") : folder);
        script = Replace(Replace(script, "%PORT%", std::to_string(sim.port())), "%PASSWORD%", kPassword);
        const std::wstring path = logFolder + L"\\" + Utils::ToWide(name), output = path + L".out";
        {
            // The block closes the stream, so the script is completely on disk before cscript
            // opens it.
            std::ofstream out(path.c_str(), std::ios::binary);
            out << script;
        }
        // The output handle must be inheritable, and CreateProcessW must be told to pass handles
        // on (its TRUE argument); without either, the script's output would not reach the file.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        STARTUPINFOW startup = {sizeof startup};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = file;
        // CreateProcessW may write into the command line, so it gets a buffer of its own and not a
        // literal.
        std::wstring line = L"cscript.exe //nologo \"" + path + L"\"";
        PROCESS_INFORMATION process;
        EXPECT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                   &process));
        // The child has its own inherited copy of the handle; this one is no longer needed.
        CloseHandle(file);
        // Polls with a zero timeout so that this thread goes on handling messages. The 40 seconds
        // leave room for both 15-second waits of a script; after that the script is ended and its
        // partial output fails the comparison.
        if (!PumpUntil([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }, 40000))
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return zxtest::ReadLines(Utils::ToNarrow(output));
    }

    // True once the exact line is among the commands the stream has received, wherever it stands;
    // false when PumpUntil gives up.
    bool WaitCommand(Stream stream, const std::string& line)
    {
        return PumpUntil([&] {
            const std::vector<std::string> commands = streams.commands(stream);
            return std::find(commands.begin(), commands.end(), line) != commands.end();
        });
    }

    // Static because SetUpTestSuite runs before any fixture object exists.
    static HRESULT theSetup;
    zxsim::Server sim;
    // Built on sim, so it must stay declared after it: members are made in this order and
    // destroyed in reverse.
    zxsim::Streams streams{sim};
    std::wstring logFolder;
};
HRESULT ZxclnRemote::theSetup = S_OK;

TEST_F(ZxclnRemote, ScriptsConnectReadVersionsSeeAnErrorAndDisconnect)
{
    const struct {
        const char* name;
        const char* text;
    } scripts[] = {{"user.js", kJScript}, {"user.vbs", kVBScript}};
    // Both scripts run in one test and share its folder and simulated server, hence the counts of
    // 2 below.
    for (const auto& s : scripts) {
        EXPECT_EQ((std::vector<std::string>{"client 2,2,116,1020 server 2,2,116,1020", "connected true",
                                            kBadFolderError, "connected false", "done"}),
                  RunScript(s.name, s.text))
            << s.name;
    }
    // Each script's client log, and none with the password.
    std::string logs;
    // 17 is the length of the prefix compared, so a log whose name goes on after ".log" is read
    // too.
    for (const std::wstring& name : FilesIn(logFolder))
        if (name.compare(0, 17, L"zarnocom2-cli.log") == 0)
            logs += ReadFileText(logFolder + L"\\" + name);
    // The scripts call connect four times, but only two attempts may be logged: the call with the
    // missing folder must fail before it tries.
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
    // The recorder writes an event as its dispid with the argument types in brackets, so this is
    // event 1 without arguments, and just one of it.
    EXPECT_EQ((std::vector<std::string>{"1()"}), events->Take());
    VARIANT_BOOL up = VARIANT_FALSE;
    EXPECT_EQ(S_OK, object->IsConnected(&up));
    EXPECT_EQ(VARIANT_TRUE, up);

    ASSERT_EQ(S_OK, object->disconnect());
    ASSERT_TRUE(PumpUntil([&] { return !events->events.empty(); }, 10000));
    const std::vector<std::string> ended = events->Take();
    ASSERT_EQ(1u, ended.size());
    // rfind from position 0 can match only at the start, so this tests a prefix. The text of the
    // reason is left open and printed on failure.
    EXPECT_EQ(0u, ended[0].rfind("2(8)", 0)) << ended[0] << ": the reason as a VT_BSTR";
    // up still holds VARIANT_TRUE from the earlier call, so the next check passes only if this
    // call writes it.
    EXPECT_EQ(S_OK, object->IsConnected(&up));
    EXPECT_EQ(VARIANT_FALSE, up);
}

TEST_F(ZxclnRemote, TwoObjectsShareOneSubscriptionAtTheServerProgram)
{
    ComPtr<IZxServer> first, second;
    ComPtr<comkit::Object<EventRecorder>> firstEvents, secondEvents;
    Create(first, firstEvents);
    Create(second, secondEvents);
    // Only the first object connects, yet ListenQuotes succeeds on the second as well: the
    // connection is shared like the subscription.
    ASSERT_EQ(S_OK, Connect(first.get()));
    ASSERT_TRUE(PumpUntil([&] { return !firstEvents->events.empty(); }, 10000));
    // Empties both recorders, so that events of the connection are not taken for quotes later.
    firstEvents->Take();
    secondEvents->Take();

    Bstr sber(L"SBER");
    ASSERT_EQ(S_OK, first->ListenQuotes(sber.get()));
    ASSERT_EQ(S_OK, second->ListenQuotes(sber.get()));
    // The quote is pushed only after the subscription has arrived, or it could be sent before
    // anyone listens.
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(1))));
    ASSERT_TRUE(PumpUntil([&] { return !firstEvents->events.empty() && !secondEvents->events.empty(); }));
    // Event 3 with the VARIANT type of each argument: 8 is a BSTR, 7 a date, 5 a double and 3 a
    // long. The symbol follows the bracket.
    const std::string update = "3(8 7 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 3 5 5)=SBER";
    EXPECT_EQ((std::vector<std::string>{update}), firstEvents->Take());
    EXPECT_EQ((std::vector<std::string>{update}), secondEvents->Take());

    // The first leaves; the second goes on receiving.
    ASSERT_EQ(S_OK, first->CancelQuotes(sber.get()));
    ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(2))));
    ASSERT_TRUE(PumpUntil([&] { return !secondEvents->events.empty(); }));
    // Checked after the second object has its update, so that the first had the same time to
    // receive one.
    EXPECT_TRUE(firstEvents->Take().empty());
    ASSERT_EQ(S_OK, second->CancelQuotes(sber.get()));
    // The simulated server is told to stop only once the last listener has cancelled; the update
    // above showed the subscription outliving the first.
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "REMOVE 0 MICEX SBER"));

    const std::string log = ReadFileText(logFolder + L"\\zarnocom2.log");
    EXPECT_EQ(1u, Occurrences(log, "CZxDataSource::AddQuoteListener2  ")) << "one listener for the process";
    EXPECT_EQ(1u, Occurrences(log, "CZxDataSource::RemoveQuoteListener2  "));
    // Released here, while the recorders still live. At the end of the scope the recorders,
    // declared later, would be let go first.
    first.Reset();
    second.Reset();
}

}  // namespace
