// ZarnoCom2.exe end to end, in processes of its own under Wine: the program
// registered with its switches, started by COM, connected to the simulated
// trading server of this test, shared by a second client process; and its
// registration switches.
#include <gtest/gtest.h>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_login.h"
#include "zxsim_streams.h"

#include <algorithm>
#include <sstream>

#include "server_test_support.h"
#include "sim_directory.h"
#include "text_convert.h"

using namespace servertest;

namespace {

// Distinctive enough to be searched for in the logs, where it must not appear.
const wchar_t kPassword[] = L"s3cret-Pass";
// Compared character by character with what the listener and the helper record, spelling included.
// "D:" marks a disconnection and the rest is its reason.
const char kPingTimeoutReason[] = "D:Timout detected. check your  internet connectivity or event handler code";
// Relative paths: the tests open them under HKEY_CLASSES_ROOT, or under the user's
// Software\Classes for the per-user switches.
const wchar_t kAppIdKey[] = L"AppID\\{BB4D494C-A843-4495-9B3B-E5D25DDCC008}";
const wchar_t kServerControlKey[] = L"CLSID\\{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}";

std::wstring ServerExe()
{
    return WindowsPath(ZX_SERVER_EXE);
}

// Runs the server program with the arguments and returns its exit code.
DWORD RunServer(const std::wstring& arguments)
{
    // CreateProcessW may write into its command line, so it gets a modifiable string. The quotes
    // keep a program path with spaces in one piece.
    std::wstring line = L"\"" + ServerExe() + L"\" " + arguments;
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    // A failed launch returns the Windows error code, which is not 0 and so cannot pass for a
    // successful run.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError();
    // A program that stays up, for instance because it took no switch, is ended after 20 seconds
    // and shows as 0xDEAD instead of hanging the test.
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xDEAD);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A null name reads the key's default value. A missing value, one of another type or one longer
// than the buffer gives "(none)", which makes a failed comparison readable.
std::wstring TextValue(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t data[512];
    DWORD size = sizeof data;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"(none)";
    return data;
}

// No buffer is passed, so only presence is tested, for a value of whatever type.
bool ValueExists(HKEY root, const std::wstring& path, const wchar_t* name)
{
    return RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Asks for the least rights that can open the service. The result is also false if the service
// manager cannot be reached.
bool ServiceInstalled()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceW(manager, L"ZarnoCom2", SERVICE_QUERY_CONFIG);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines may end in CR LF, and getline removes only the LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class ZarnoCom2Remote : public ::testing::Test {
protected:
    // Registration happens once for the suite, so a test that changes it must put it back before
    // it ends. The exit code is kept as an HRESULT: 0 equals S_OK, and SetUp fails each test
    // otherwise.
    static void SetUpTestSuite()
    {
        // In a single-threaded apartment the program's callbacks arrive as window messages, which
        // is why the waits of this fixture pump instead of sleeping.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        theSetup = EnsureProxyStub(ZX_MAIN_PROXY_DLL);
        if (SUCCEEDED(theSetup))
            theSetup = static_cast<HRESULT>(RunServer(L"/RegServer"));
    }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override
    {
        ASSERT_EQ(S_OK, theSetup);
        logFolder = MakeTempFolder(L"zxsrv");
    }

    void TearDown() override
    {
        // The helper is asked to quit first, so that it can release its references, and is killed
        // only after 5 seconds. All references of this process go before the program is ended, and
        // the simulator stops last.
        if (helper) {
            SetEvent(helperQuit);
            if (WaitForSingleObject(helper, 5000) != WAIT_OBJECT_0)
                TerminateProcess(helper, 1);
            CloseHandle(helper);
            CloseHandle(helperQuit);
        }
        if (source && listener)
            source->RemoveConnectionListener(listener.get());
        listener.Reset();
        source.Reset();
        control.Reset();
        // The program stays up for good: this test started it, this test
        // ends it, through its message loop, so that it revokes its class
        // objects (Wine's COM keeps those of a killed server).
        EndServerProcesses();
        sim.stop();
        DeleteFileW(helperFile.c_str());
        RemoveFolder(logFolder);
    }

    void CreateObjects()
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ServerControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IServerControl,
                                         control.put_void()));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource,
                                         source.put_void()));
        ASSERT_EQ(S_OK, comkit::MakeObject(listener));
        ASSERT_EQ(S_OK, source->AddConnectionListener(listener.get()));
    }

    HRESULT Configure(const std::wstring& parameters)
    {
        comkit::Bstr text(parameters.c_str());
        return control->ConfigureServer(text.get());
    }

    HRESULT Connect()
    {
        // The cast keeps the 16 bits of the port: 50000 travels as -15536.
        comkit::Bstr host(L"127.0.0.1"), user(L"demo"), secret(kPassword);
        return control->connect(host.get(), static_cast<SHORT>(sim.port()), user.get(), secret.get());
    }

    bool WaitEvents(size_t count, DWORD milliseconds = 5000)
    {
        // Events pile up in the listener until Take() empties it, so the count is of those since
        // the last Take().
        return PumpUntil([&] { return listener->events.size() >= count; }, milliseconds);
    }

    void StartHelper()
    {
        // The file lies beside the log folder, not in it, so reading all logs does not pick it up
        // and TearDown deletes it separately.
        helperFile = logFolder + L"-helper.txt";
        const std::wstring quitName = L"ZxHelperQuit-" + std::to_wstring(GetCurrentProcessId());
        // Created before the process starts, so the helper finds it by name. The process id in the
        // name keeps parallel test runs apart.
        helperQuit = CreateEventW(nullptr, TRUE, FALSE, quitName.c_str());
        std::wstring line = L"\"" + BesideThisExe(L"zarnocom2_client_helper.exe") + L"\" \"" + helperFile + L"\" " +
                            std::to_wstring(sim.port()) + L" demo " + kPassword + L" " + quitName;
        STARTUPINFOW startup = {sizeof startup};
        PROCESS_INFORMATION process;
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        CloseHandle(process.hThread);
        helper = process.hProcess;
    }

    // The file is read afresh and from the start on each call, so line numbers run on through the
    // whole test, unlike the listener's events.
    std::vector<std::string> HelperLines() { return Lines(ReadFileText(helperFile)); }

    // Pumps until the helper has written `count` lines.
    bool WaitHelper(size_t count, DWORD milliseconds = 8000)
    {
        return PumpUntil([&] { return HelperLines().size() >= count; }, milliseconds);
    }

    static HRESULT theSetup;
    zxsim::Server sim;
    // Holds a reference to sim, so it must be declared after it.
    zxsim::Streams streams{sim};
    comkit::ComPtr<IServerControl> control;
    comkit::ComPtr<IZxDataSource> source;
    ListenerPtr listener;
    std::wstring logFolder, helperFile;
    HANDLE helper = nullptr, helperQuit = nullptr;
};
HRESULT ZarnoCom2Remote::theSetup = S_OK;

TEST_F(ZarnoCom2Remote, SharedSessionEndsByPingTimeOutAndByTheServerAndOutlivesItsClients)
{
    ASSERT_GT(sim.start(0), 0);
    zxsim::LoginConfig login;
    login.password = Utils::ToNarrow(kPassword);
    zxsim::add_login(sim, login);
    RouteGuide(sim);
    // The first ping of a session goes unanswered.
    streams.answer_pings(false);

    CreateObjects();
    const std::vector<DWORD> servers = ListServerProcesses();
    ASSERT_EQ(1u, servers.size()) << "COM started the registered program";
    // The open handle tells later whether this very process still runs, and keeps its id from
    // being reused for another one.
    HANDLE server = OpenProcess(SYNCHRONIZE, FALSE, servers[0]);
    ASSERT_TRUE(server);
    ASSERT_EQ(S_OK, Configure(L"logFilePath=" + logFolder + L";logLevel=5;pingTimeout=60"));
    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ((Events{"C"}), listener->Take());

    // A second client process shares the session and its login.
    StartHelper();
    ASSERT_TRUE(WaitHelper(4));
    // The helper joins a running session and hears "C" at once. Its own connect with the same
    // login succeeds, and one with another login gets E_FAIL.
    EXPECT_EQ((Events{"C", "connect:0x00000000", "connect-other:0x80004005", "ready"}), HelperLines());

    // The limit of a running session changes at the next connect.
    ASSERT_EQ(S_OK, Configure(L"pingTimeout=0"));
    // Connecting again with the same login keeps the session and sends no second "C". It only
    // applies the new limit, under which the unanswered ping ends the session.
    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ((Events{kPingTimeoutReason}), listener->Take());
    ASSERT_TRUE(WaitHelper(5));
    EXPECT_EQ(kPingTimeoutReason, HelperLines()[4]);

    // The next session is announced at login; the server's end of it
    // reaches both clients.
    streams.answer_pings(true);
    ASSERT_EQ(S_OK, Configure(L"pingTimeout=60"));
    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ((Events{"C"}), listener->Take());
    ASSERT_TRUE(WaitHelper(6));
    EXPECT_EQ("C", HelperLines()[5]);
    // "C" is announced at login, before the streams need be open, so the test waits for the trades
    // stream before closing it.
    ASSERT_TRUE(PumpUntil([&] { return streams.is_open(zxsim::Stream::Trades); }));
    ASSERT_TRUE(streams.close(zxsim::Stream::Trades));
    ASSERT_TRUE(WaitEvents(1));
    const Events dropped = listener->Take();
    // The rfind call tests the prefix only. The reason text is left open here, but both clients
    // must receive the same one.
    EXPECT_EQ(0u, dropped[0].rfind("D:", 0));
    ASSERT_TRUE(WaitHelper(7));
    EXPECT_EQ(dropped[0], HelperLines()[6]);

    // Every client leaves while a session runs: the program and its login
    // stay up.
    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitEvents(1));
    listener->Take();
    ASSERT_TRUE(WaitHelper(8));
    SetEvent(helperQuit);
    ASSERT_TRUE(WaitHelper(9));
    source->RemoveConnectionListener(listener.get());
    listener.Reset();
    source.Reset();
    control.Reset();
    // Gives the program a full second to end, if it were going to, before the check.
    PumpFor(1000);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(server, 0)) << "the program ended with its last client";
    CreateObjects();
    // Taken without waiting: a listener added during a session is told "C" straight away.
    EXPECT_EQ((Events{"C"}), listener->Take()) << "the session went on";
    EXPECT_EQ(servers, ListServerProcesses());
    CloseHandle(server);

    size_t guideRequests = 0;
    for (const zxsim::Request& request : sim.requests())
        guideRequests += request.path == kGuidePath;
    EXPECT_EQ(1u, guideRequests) << "static data are loaded once per process";

    // The log of the last connect, and none with the password.
    std::string logs;
    // The log files are joined, so the checks do not depend on which one holds a line.
    for (const std::wstring& name : FilesIn(logFolder))
        logs += ReadFileText(logFolder + L"\\" + name);
    EXPECT_NE(std::string::npos, logs.find("INFO : ZarnoCOM server (v2.2.116.1020) logging started.."));
    EXPECT_NE(std::string::npos, logs.find("Trying connect to 127.0.0.1:" + std::to_string(sim.port()) +
                                           " using login demo"));
    EXPECT_NE(std::string::npos, logs.find("loading static data ..."));
    EXPECT_NE(std::string::npos, logs.find("starting connection monitor ..."));
    EXPECT_NE(std::string::npos, logs.find("dm_ping_listener: timeout on trades feed. disconnection forced."));
    EXPECT_NE(std::string::npos, logs.find("connect refused: the server is connected with another login"));
    EXPECT_EQ(std::string::npos, logs.find(Utils::ToNarrow(kPassword)));
    EXPECT_EQ(std::string::npos, logs.find("not-the-password"));
}

// Waits for the service to reach the state, serving this apartment.
bool WaitServiceState(SC_HANDLE service, DWORD state)
{
    // A failed status query counts as not there yet, and the wait gives up after 10 seconds.
    return PumpUntil(
        [&] {
            SERVICE_STATUS status = {};
            return QueryServiceStatus(service, &status) && status.dwCurrentState == state;
        },
        10000);
}

TEST_F(ZarnoCom2Remote, ServiceServesItsClientsUntilTheStopRequest)
{
    ASSERT_EQ(0u, RunServer(L"/Service"));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(manager);
    SC_HANDLE service = OpenServiceW(manager, L"ZarnoCom2", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    // The call returns while the service is still starting, hence the wait for the running state.
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING));

    ASSERT_GT(sim.start(0), 0);
    zxsim::LoginConfig login;
    login.password = Utils::ToNarrow(kPassword);
    zxsim::add_login(sim, login);
    RouteGuide(sim);
    CreateObjects();
    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ((Events{"C"}), listener->Take());
    // A client cannot send a service's file writes out of its profile.
    EXPECT_EQ(E_FAIL, Configure(L"logFilePath=C:\\windows"));

    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(WaitServiceState(service, SERVICE_STOPPED));
    // Windows deletes a service only once all handles to it are closed. Kept open, these would
    // leave it installed after "/RegServer" and fail the last check.
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // A service can report itself stopped shortly before its process exits, so the process is
    // awaited separately.
    EXPECT_TRUE(PumpUntil([] { return ListServerProcesses().empty(); }));
    // Released here, so that TearDown finds no source and makes no call to the ended program.
    listener.Reset();
    source.Reset();
    control.Reset();
    EXPECT_EQ(0u, RunServer(L"/RegServer"));
    EXPECT_FALSE(ServiceInstalled());
}

TEST_F(ZarnoCom2Remote, RegistrationSwitchesWriteAndRemoveTheirKeys)
{
    EXPECT_EQ(0u, RunServer(L"/UnregServer"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kServerControlKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"ZarnoCom2.ZxDataSource"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
    // The parent key is shared with other programs and must survive the removal.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
    // Exit code 2 is the refusal to run unregistered. The next line gets the same code, which
    // shows that the longer word was not taken for a switch.
    EXPECT_EQ(2u, RunServer(L"")) << "the program does not run unregistered";
    EXPECT_EQ(2u, RunServer(L"/RegServerX")) << "no switch: the program runs";

    EXPECT_EQ(0u, RunServer(L"-regserver and more words"));
    EXPECT_EQ(L"\"" + ServerExe() + L"\"", TextValue(HKEY_CLASSES_ROOT, std::wstring(kServerControlKey) +
                                                                            L"\\LocalServer32", nullptr));
    EXPECT_EQ(L"{BB4D494C-A843-4495-9B3B-E5D25DDCC008}",
              TextValue(HKEY_CLASSES_ROOT, kServerControlKey, L"AppID"));
    EXPECT_EQ(L"ZarnoCom2", TextValue(HKEY_CLASSES_ROOT, kAppIdKey, nullptr));
    // A second AppID key, named after the executable, leads to the same id.
    EXPECT_EQ(L"{BB4D494C-A843-4495-9B3B-E5D25DDCC008}",
              TextValue(HKEY_CLASSES_ROOT, L"AppID\\ZarnoCom2.EXE", L"AppID"));
    EXPECT_EQ(L"Zxsrv.ZxDataSource.1", TextValue(HKEY_CLASSES_ROOT, L"ZarnoCom2.ZxDataSource\\CurVer", nullptr));

    // A registration switch wins over "Service".
    EXPECT_EQ(0u, RunServer(L"/Service /RegServer"));
    EXPECT_FALSE(ValueExists(HKEY_CLASSES_ROOT, kAppIdKey, L"LocalService"));
    EXPECT_FALSE(ServiceInstalled());

    EXPECT_EQ(0u, RunServer(L"/Service"));
    // LocalService makes COM start the named service instead of the executable. Both this value
    // and AccessPermission must go when the program is registered normally again.
    EXPECT_EQ(L"ZarnoCom2", TextValue(HKEY_CLASSES_ROOT, kAppIdKey, L"LocalService"));
    EXPECT_TRUE(ValueExists(HKEY_CLASSES_ROOT, kAppIdKey, L"AccessPermission"));
    EXPECT_TRUE(ServiceInstalled());

    EXPECT_EQ(0u, RunServer(L"/RegServer"));
    EXPECT_FALSE(ValueExists(HKEY_CLASSES_ROOT, kAppIdKey, L"LocalService"));
    EXPECT_FALSE(ValueExists(HKEY_CLASSES_ROOT, kAppIdKey, L"AccessPermission"));
    EXPECT_FALSE(ServiceInstalled());

    const std::wstring userClasses = L"Software\\Classes\\";
    EXPECT_EQ(0u, RunServer(L"/RegServerPerUser"));
    // HKEY_CLASSES_ROOT merges machine and user keys, and the machine registration is still
    // present, so the user's branch is opened directly.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, userClasses + kServerControlKey + L"\\LocalServer32"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, userClasses + L"ZarnoCom2.ServerControl"));
    EXPECT_EQ(0u, RunServer(L"/UnregServerPerUser"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, userClasses + kServerControlKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, userClasses + L"ZarnoCom2.ZxDataSource"));

    // Leaves the program registered for the tests that follow, since the suite registers it only
    // once.
    EXPECT_EQ(0u, RunServer(L"/RegServer"));
}

}  // namespace
