// CServerControl in one process: the real data manager against the
// simulated trading server, the control object and a data source of this
// apartment (the static-data loader still reaches the control object through
// COM from its own thread), connection listeners of this apartment. No class
// object is registered: other test processes must not find these objects.
#include <gtest/gtest.h>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_login.h"
#include "zxsim_streams.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "data_source.h"
#include "dm_internal.h"
#include "event_log.h"
#include "server_control.h"
#include "server_module.h"
#include "server_test_support.h"
#include "sim_directory.h"
#include "settings.h"

using namespace servertest;

namespace {

// Drives a CServerControl through ConfigureServer, connect, StartSession and disconnect against a
// simulated server on the loopback address, and compares what its listeners hear. A first login
// starts a loader thread that requests the directory. When the data are in, the connection becomes
// theConnection and the listeners get "C"; an ended connection gives "D:" and a reason. Many of
// these steps reach the test as messages of its own thread, so it has to pump before it looks. The
// connection, the cache, the settings and the log are global, which makes the order of setup and
// teardown matter.
const char kPingTimeoutText[] = "D:Timout detected. check your  internet connectivity or event handler code";

// Holds copies of the texts, so that an event can be compared after the call that reported it has
// returned.
struct ReportedEvent {
    std::wstring source;
    WORD type, category;
    DWORD id;
    std::wstring text;
};
// Not emptied between tests, so a test should look at the last entry and not at the count.
std::vector<ReportedEvent> theReportedEvents;

void RecordEvent(const wchar_t* source, WORD type, WORD category, DWORD id, const wchar_t* text)
{
    // A null text is stored as an empty one, because a std::wstring cannot be built from a null
    // pointer.
    theReportedEvents.push_back({source, type, category, id, text ? text : L""});
}

int CountInfoListeners(zx_dm_connection* connection)
{
    int count = 0;
    // The list is circular and its head is no listener: an empty list has a head that points to
    // itself, and the walk ends on coming back to it.
    for (list_node* node = connection->info_listeners.next; node != &connection->info_listeners; node = node->next) {
        // Nodes without a callback are passed over, so the count covers only listeners that can
        // still be called.
        if (list_entry(node, dm_listener, link)->callback)
            ++count;
    }
    return count;
}

class ServerControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before any COM object is made. In a single-threaded apartment, calls from the
        // loader thread arrive as messages, which is why waiting has to pump.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(S_OK, EnsureProxyStub(ZX_MAIN_PROXY_DLL));
        // Installed before the control exists, so that no event goes to the real event log.
        theEventLogReporter = RecordEvent;
        ASSERT_EQ(0, zx_dm_init(kServerUserAgent));
        // Port 0 lets the system choose a free port, so that test processes can run side by side.
        // Connect asks the server for the number.
        ASSERT_GT(sim.start(0), 0);
        zxsim::add_login(sim, zxsim::LoginConfig());
        comkit::ComPtr<comkit::Object<CServerControl>> made;
        ASSERT_EQ(S_OK, comkit::MakeObject(made));
        // A plain pointer to read internal state with. It owns nothing and stays valid only while
        // control holds the object.
        object = made.get();
        control = made.get();
        comkit::ComPtr<comkit::Object<CZxDataSource>> dataSource;
        ASSERT_EQ(S_OK, comkit::MakeObject(dataSource));
        source = dataSource.get();
        logFolder = MakeTempFolder(L"zxctl");
        // A ping limit of 60 seconds is longer than the waits in these tests, so a session does
        // not time out unless a test lowers the limit.
        Configure(L"logFilePath=" + logFolder + L";logLevel=5;pingTimeout=60");
        listener = AddListener();
    }

    void TearDown() override
    {
        // Closes the connection directly, so that no disconnect announcement has to be delivered
        // during cleanup. The check on object is needed because TearDown also runs after a SetUp
        // that stopped early.
        if (object && object->connection) {
            zx_dm_close(object->connection);
            object->connection = nullptr;
        }
        // The source is still needed here, so it is released further down. If SetUp failed before
        // making it, the list is empty and the loop does nothing.
        for (ListenerPtr& each : listeners)
            source->RemoveConnectionListener(each.get());
        listeners.clear();
        listener.Reset();
        control.Reset();
        source.Reset();
        sim.stop();
        zx_dm_fini();
        // One test switches service mode on, and the flag is global, so it would carry over into
        // the tests that follow.
        theServiceMode = false;
        // The log file must be closed before its folder is removed, since Windows does not
        // normally delete a file that is in use.
        Utils::CloseLogger();
        RemoveFolder(logFolder);
        // Last, when the COM pointers of the fixture have been released.
        CoUninitialize();
    }

    ListenerPtr AddListener()
    {
        ListenerPtr added;
        EXPECT_EQ(S_OK, comkit::MakeObject(added));
        EXPECT_EQ(S_OK, source->AddConnectionListener(added.get()));
        // Kept so that TearDown can unregister every listener, including those that a test holds
        // only in a local variable.
        listeners.push_back(added);
        return added;
    }

    HRESULT Configure(const std::wstring& parameters)
    {
        comkit::Bstr text(parameters.c_str());
        return control->ConfigureServer(text.get());
    }

    HRESULT Connect(const wchar_t* login = L"demo", const wchar_t* password = L"demo")
    {
        comkit::Bstr host(L"127.0.0.1"), user(login), secret(password);
        // The interface takes the port as a signed 16-bit value, so ports above 32767 travel as
        // negative numbers: 50000 is passed as -15536 and has the same bits.
        return control->connect(host.get(), static_cast<SHORT>(sim.port()), user.get(), secret.get());
    }

    bool WaitEvents(ListenerPtr& who, size_t count, DWORD milliseconds = 5000)
    {
        // Returns as soon as enough events are there. It says nothing about later ones, so a test
        // that expects silence afterwards pumps on for a while.
        return PumpUntil([&] { return who->events.size() >= count; }, milliseconds);
    }

    // Connects with a directory route and waits for Connected.
    void ConnectSession()
    {
        // Also replaces a held or refusing directory route that a test has set before, so the
        // session can complete.
        RouteGuide(sim);
        // An ASSERT that fails in this helper leaves only the helper, and the calling test goes
        // on.
        ASSERT_EQ(S_OK, Connect());
        ASSERT_TRUE(WaitEvents(listener, 1));
        ASSERT_EQ((Events{"C"}), listener->Take());
    }

    std::shared_ptr<zxsim::Held> WaitHeld()
    {
        std::shared_ptr<zxsim::Held> held;
        // Asks with a wait of 0 and lets PumpUntil do the waiting, so messages keep flowing. The
        // result is null when no request turns up in time.
        PumpUntil([&] { return (held = sim.take_held(0)) != nullptr; });
        return held;
    }

    void Answer(const std::shared_ptr<zxsim::Held>& held, zxsim::Reply reply)
    {
        // Sending ends with the shutdown below and not with the reply itself, so the client sees
        // the end of the data while the connection object stays usable.
        reply.end = zxsim::Reply::End::KeepOpen;
        held->connection->send_reply(reply);
        held->connection->shutdown_send();
    }

    size_t GuideRequests()
    {
        size_t count = 0;
        for (const zxsim::Request& request : sim.requests())
            count += request.path == kGuidePath;
        return count;
    }

    std::string LogText() { return ReadFileText(logFolder + L"\\zarnocom2.log"); }

    zxsim::Server sim;
    // Declared after sim, which it refers to, so it is built later and destroyed earlier.
    zxsim::Streams streams{sim};
    comkit::ComPtr<IServerControl> control;
    comkit::ComPtr<IZxDataSource> source;
    CServerControl* object = nullptr;
    std::wstring logFolder;
    ListenerPtr listener;
    std::vector<ListenerPtr> listeners;
};

TEST_F(ServerControlTest, FirstSessionIsAnnouncedOnlyOnceTheStaticDataAreLoaded)
{
    // Holding the reply stops the login between its two stages, so the state before the directory
    // arrives can be examined.
    sim.hold("GET", kGuidePath);
    ASSERT_EQ(S_OK, Connect());
    std::shared_ptr<zxsim::Held> held = WaitHeld();
    ASSERT_TRUE(held) << "the login asks for the directory";
    // Gives a premature announcement time to arrive. Without pumping, the empty list would prove
    // nothing.
    PumpFor(100);
    EXPECT_TRUE(listener->events.empty()) << "no Connected before the directory";
    EXPECT_EQ(0, LookupSecurity("GAZP", nullptr, nullptr, nullptr));
    EXPECT_NE(0u, object->loaderThreadId);
    // The load must run on a thread of its own, or the held reply would block this apartment.
    EXPECT_NE(GetCurrentThreadId(), object->loaderThreadId);

    Answer(held, GuideReply());
    ASSERT_TRUE(WaitEvents(listener, 1));
    EXPECT_EQ((Events{"C"}), listener->Take());
    EXPECT_EQ(object->connection, theConnection);

    // The later record of a symbol wins; accounts come from the login reply.
    char *exchange = nullptr, *security = nullptr, *shortName = nullptr;
    ASSERT_EQ(1, LookupSecurity("GAZP", &exchange, &security, &shortName));
    EXPECT_STREQ("FORTS", exchange);
    EXPECT_STREQ("GAZP", security);
    EXPECT_STREQ("Gazprom fut", shortName);
    delete[] exchange;
    delete[] security;
    delete[] shortName;
    EXPECT_EQ(0, LookupSecurity("gazp", nullptr, nullptr, nullptr));
    const char* portfolioExchange = nullptr;
    // Unlike the three texts above, this one still belongs to the cache and is not deleted.
    ASSERT_EQ(1, LookupPortfolioExchange("DEMO02", &portfolioExchange));
    EXPECT_STREQ("FORTS", portfolioExchange);
    ASSERT_TRUE(theSecuritiesCache);
    EXPECT_EQ(1u, theSecuritiesCache->firstNamePairs.size());

    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("INFO : ZarnoCOM server (v2.2.116.1020) logging started.."));
    EXPECT_NE(std::string::npos, log.find("logging level is set to 5 value."));
    EXPECT_NE(std::string::npos, log.find("ping timeout set to 60s"));
    EXPECT_NE(std::string::npos,
              log.find("Trying connect to 127.0.0.1:" + std::to_string(sim.port()) + " using login demo"));
    EXPECT_NE(std::string::npos, log.find("dm status changed  ... new status : 4 error_id : 0"));
    EXPECT_NE(std::string::npos, log.find("loading static data ..."));
    EXPECT_NE(std::string::npos, log.find("starting connection monitor ..."));
    EXPECT_NE(std::string::npos, log.find("connection event propagated to client."));
    ASSERT_FALSE(theReportedEvents.empty());
    // The last entry is used because earlier tests may have left events of their own.
    EXPECT_EQ(L"ZarnoCOM2", theReportedEvents.back().source);
    EXPECT_EQ(EVENTLOG_INFORMATION_TYPE, theReportedEvents.back().type);
    EXPECT_EQ(1, theReportedEvents.back().category);
    EXPECT_EQ(256u, theReportedEvents.back().id);
    EXPECT_EQ(logFolder + L"\\", theReportedEvents.back().text);
}

TEST_F(ServerControlTest, LaterSessionIsAnnouncedAtLoginWithTheFirstDirectory)
{
    ConnectSession();
    EXPECT_EQ(S_OK, control->disconnect());
    // With a session open the announcement comes through the message queue, so it has to be waited
    // for.
    ASSERT_TRUE(WaitEvents(listener, 1));
    EXPECT_EQ((Events{"D:disconnected by user."}), listener->Take());
    EXPECT_EQ(nullptr, theConnection);
    EXPECT_EQ(nullptr, object->connection);

    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitEvents(listener, 1));
    EXPECT_EQ((Events{"C"}), listener->Take());
    // One request over both sessions: the second login found the cache filled and needed no
    // loader.
    EXPECT_EQ(1u, GuideRequests());
    EXPECT_EQ(1, CountInfoListeners(theConnection)) << "one ping monitor per session";
}

TEST_F(ServerControlTest, ConnectDuringASessionKeepsItForItsLoginAndRefusesOthers)
{
    ConnectSession();
    // Taken before the second connect, because even a connect that keeps the session starts a new
    // log file.
    const size_t logsBefore = FilesIn(logFolder).size();
    EXPECT_EQ(S_OK, Connect());
    EXPECT_EQ(logsBefore + 1, FilesIn(logFolder).size()) << "the log is moved aside and a new one begins";
    EXPECT_NE(std::string::npos, LogText().find("Trying connect to"));

    EXPECT_EQ(E_FAIL, Connect(L"intruder", L"demo"));
    EXPECT_EQ("CServerControl::connect: server already connected with another login or password, disconnect first..",
              ErrorText());
    EXPECT_EQ(E_FAIL, Connect(L"demo", L"guess"));
    // A missing password counts as a different one, so it is refused like a wrong one.
    EXPECT_EQ(E_FAIL, Connect(L"demo", nullptr));
    // A Disconnected caused by the refused calls would arrive in this time.
    PumpFor(50);
    EXPECT_TRUE(listener->events.empty()) << "the session goes on untouched";
    EXPECT_EQ(object->connection, theConnection);
    EXPECT_EQ(std::string::npos, LogText().find("guess")) << "no password in the log";
}

TEST_F(ServerControlTest, ConnectDuringAnAttemptIsRefusedWithALogLineAndSucceeds)
{
    sim.hold("GET", kGuidePath);
    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitHeld());
    // The same login gets S_OK although nothing new is started, because the attempt it asks for is
    // already running. Another login gets E_FAIL below.
    EXPECT_EQ(S_OK, Connect());
    EXPECT_NE(std::string::npos,
              LogText().find("ERROR : connection attempt aborted! server already in process of  connection ..."));
    EXPECT_EQ(E_FAIL, Connect(L"other", L"demo"));
    EXPECT_EQ(1u, GuideRequests()) << "the attempt goes on alone";
}

TEST_F(ServerControlTest, PingTimeOutEndsTheSessionWithItsReason)
{
    // Set before the connection is made, so that not a single ping of the session is answered.
    streams.answer_pings(false);
    ConnectSession();
    ListenerPtr second = AddListener();
    EXPECT_EQ((Events{"C"}), second->Take()) << "registered during a session";
    // A connect of the same login reads the time-out again.
    ASSERT_EQ(S_OK, Configure(L"pingTimeout=0"));
    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitEvents(second, 1, 4000));
    EXPECT_EQ((Events{kPingTimeoutText}), second->Take());
    EXPECT_EQ((Events{kPingTimeoutText}), listener->Take());
    EXPECT_EQ(nullptr, theConnection);
    EXPECT_NE(std::string::npos, LogText().find("dm_ping_listener: timeout on trades feed. disconnection forced."));
    EXPECT_NE(std::string::npos, LogText().find("ping status = "));
}

TEST_F(ServerControlTest, ServerDroppingTheSessionReachesEveryListener)
{
    ConnectSession();
    ListenerPtr second = AddListener();
    // Drops the "C" that a listener gets when it registers during a session, so the wait below
    // counts only the drop.
    second->Take();
    // The trades stream may open after Connected has been announced, and it can be closed from the
    // server's side only once it is open.
    ASSERT_TRUE(PumpUntil([&] { return streams.is_open(zxsim::Stream::Trades); }));
    ASSERT_TRUE(streams.close(zxsim::Stream::Trades));
    ASSERT_TRUE(WaitEvents(listener, 1));
    ASSERT_TRUE(WaitEvents(second, 1));
    EXPECT_EQ(1u, listener->events.size());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The reason after "D:" is left open.
    EXPECT_EQ(0u, listener->events[0].rfind("D:", 0));
    EXPECT_EQ(listener->Take(), second->Take());
    EXPECT_EQ(nullptr, theConnection);
    EXPECT_TRUE(object->connectAllowed);
}

TEST_F(ServerControlTest, DirectoryCutOffByTheEndOfTheConnectionIsLoadedAgainNextTime)
{
    sim.hold("GET", kGuidePath);
    ASSERT_EQ(S_OK, Connect());
    std::shared_ptr<zxsim::Held> held = WaitHeld();
    ASSERT_TRUE(held);
    // The stream opens while the directory is still held, which lets the connection end in the
    // middle of the load.
    ASSERT_TRUE(PumpUntil([&] { return streams.is_open(zxsim::Stream::Trades); }));
    ASSERT_TRUE(streams.close(zxsim::Stream::Trades));
    ASSERT_TRUE(WaitEvents(listener, 1));
    EXPECT_EQ(0u, listener->Take()[0].rfind("D:", 0));
    // Must be cleared although no directory arrived, or the next connect would take a load to be
    // under way and never request one.
    EXPECT_FALSE(object->staticDataLoading);
    EXPECT_EQ(nullptr, theSecuritiesCache);
    // Gives up the old request, so the next one held is certain to belong to the new connection.
    held->connection->reset();

    // The next connection asks again and is announced once it has the data.
    ASSERT_EQ(S_OK, Connect());
    held = WaitHeld();
    ASSERT_TRUE(held) << "the directory is requested again";
    Answer(held, GuideReply());
    ASSERT_TRUE(WaitEvents(listener, 1));
    EXPECT_EQ((Events{"C"}), listener->Take());
    EXPECT_EQ(1, LookupSecurity("SBER", nullptr, nullptr, nullptr));
}

TEST_F(ServerControlTest, RefusedDirectoryEndsTheConnectionWithAReason)
{
    sim.route("GET", kGuidePath, ForbiddenGuideReply());
    ASSERT_EQ(S_OK, Connect());
    ASSERT_TRUE(WaitEvents(listener, 1));
    EXPECT_EQ((Events{std::string("D:") + kStaticDataFailedReason}), listener->Take());
    EXPECT_EQ(nullptr, theSecuritiesCache);

    ConnectSession();
    // The refused request and the one of the new session: a failed load must not count as done.
    EXPECT_EQ(2u, GuideRequests());
}

// A disconnect while an attempt is under way ends it, wherever it stands:
// just started, waiting for the first connection's directory, or at a
// login the server leaves unanswered. The listeners hear one Disconnected
// with the user's reason, no Connected follows, and the next connect gets
// a fresh session.
TEST_F(ServerControlTest, DisconnectEndsAnAttemptUnderWay)
{
    std::shared_ptr<zxsim::Held> directory;  // held open: its end would end the attempt
    const auto loggingIn = [&] {
        // Stops at the state reached after connecting, while the login itself is still waiting for
        // its answer.
        return PumpUntil([&] { return object->connection && object->connection->state == ZX_DM_STATE_CONNECTED; });
    };
    // The cases with the usual login come first, because a stalling login, once installed, stays
    // for the cases after it. The mark is -2 and not 0, since 0 bytes is a case of its own: a
    // login that is never answered. The status line with its line end makes 17 bytes.
    const struct {
        const char* name;
        int replyBytes;  // of a stalling login; -2: the usual login
        std::function<bool()> reached;
    } cases[] = {
        {"just started", -2, [] { return true; }},
        {"directory never arrives", -2, [&] { return (directory = WaitHeld()) != nullptr; }},
        {"login never answered", 0, loggingIn},
        {"login answered with the status line only", static_cast<int>(strlen("HTTP/1.0 200 OK\r\n")), loggingIn},
    };
    sim.hold("GET", kGuidePath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.replyBytes != -2) {
            zxsim::LoginConfig stalled;
            stalled.reply_bytes = c.replyBytes;
            stalled.stall = true;
            zxsim::add_login(sim, stalled);
        }
        ASSERT_EQ(S_OK, Connect());
        ASSERT_TRUE(c.reached());
        EXPECT_TRUE(listener->events.empty());
        EXPECT_EQ(S_OK, control->disconnect());
        ASSERT_TRUE(WaitEvents(listener, 1));
        // The first event has already arrived. This extra time lets a second Disconnected or a
        // late Connected join it, so that the exact comparison would fail.
        PumpFor(300);
        EXPECT_EQ((Events{"D:disconnected by user."}), listener->Take()) << "once, and no Connected after it";
        EXPECT_EQ(nullptr, object->connection);
        EXPECT_TRUE(object->connectAllowed);
        EXPECT_EQ(nullptr, theConnection);
    }
    // None of the attempts received a directory, so no cache may have been published.
    EXPECT_EQ(nullptr, theSecuritiesCache);

    // Takes the place of the stalling login that the last case left behind.
    zxsim::add_login(sim, zxsim::LoginConfig());
    ConnectSession();
}

// A login that fails on the server's side without a refusal (it stalls, or
// its reply gives no session) ends the attempt with the data manager's
// reason and never announces it; the next connect gets a session.
TEST_F(ServerControlTest, LoginWithoutASessionEndsTheAttemptWithItsReason)
{
    // Shortens the data manager's login limit to 300 ms, so the stalling case ends quickly. The
    // old value is saved before the constructor's body changes it, and the destructor restores it
    // even when an ASSERT leaves the test early.
    struct ShortTimeLimit {
        int saved = dm_login_timeout_ms;
        ShortTimeLimit() { dm_login_timeout_ms = 300; }
        ~ShortTimeLimit() { dm_login_timeout_ms = saved; }
    } shortTimeLimit;
    // A stalled reply leaves the connection open and has to run into the time limit, while the
    // other two are closed and fail at once for want of a session cookie. The last case sends 15
    // bytes, a status line without its line end.
    const struct {
        const char* name;
        int replyBytes;
        bool stall;
        const char* event;
    } cases[] = {
        {"stalls after the status line", static_cast<int>(strlen("HTTP/1.0 200 OK\r\n")), true,
         "D:login timed out: no complete reply from the server"},
        {"closes before any byte", 0, false, "D:incomplete login reply: no session cookie"},
        {"closes after the status line", static_cast<int>(strlen("HTTP/1.0 200 OK")), false,
         "D:incomplete login reply: no session cookie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zxsim::LoginConfig login;
        login.reply_bytes = c.replyBytes;
        login.stall = c.stall;
        zxsim::add_login(sim, login);
        ASSERT_EQ(S_OK, Connect());
        ASSERT_TRUE(WaitEvents(listener, 1));
        PumpFor(100);
        EXPECT_EQ((Events{c.event}), listener->Take());
        EXPECT_TRUE(object->connectAllowed);
        EXPECT_EQ(nullptr, theConnection);
    }
    // The directory is requested only after a successful login, so these attempts must not have
    // got that far.
    EXPECT_EQ(0u, GuideRequests());

    zxsim::add_login(sim, zxsim::LoginConfig());
    ConnectSession();
}

TEST_F(ServerControlTest, StartSessionActsOnlyForALoggedInConnectionNotPublishedYet)
{
    // Without a connection the call succeeds and does nothing.
    EXPECT_EQ(S_OK, control->StartSession());
    EXPECT_FALSE(object->staticDataLoading) << "no load without a connection";
    EXPECT_EQ(0u, object->loaderThreadId);

    sim.hold("GET", kGuidePath);
    ASSERT_EQ(S_OK, Connect());
    std::shared_ptr<zxsim::Held> held = WaitHeld();
    ASSERT_TRUE(held);
    // The loader is still waiting for the held reply, so its thread id cannot have been reused,
    // and an unchanged id means the same loader.
    const DWORD loader = object->loaderThreadId;
    EXPECT_EQ(S_OK, control->StartSession());
    PumpFor(50);
    EXPECT_TRUE(listener->events.empty()) << "not published before the cache exists";
    EXPECT_EQ(loader, object->loaderThreadId) << "no second loader";
    EXPECT_EQ(1u, GuideRequests());

    Answer(held, GuideReply());
    ASSERT_TRUE(WaitEvents(listener, 1));
    // Removes the "C" of the publication, so that the empty list checked below can only be spoiled
    // by a second one.
    listener->Take();
    // Once the connection is published, repeated calls must change nothing: no further event and
    // no further ping monitor.
    EXPECT_EQ(S_OK, control->StartSession());
    EXPECT_EQ(S_OK, control->StartSession());
    PumpFor(50);
    EXPECT_TRUE(listener->events.empty()) << "no second Connected";
    EXPECT_EQ(1, CountInfoListeners(theConnection)) << "no second ping monitor";
}

TEST_F(ServerControlTest, ConnectThatCannotStartIsReportedToTheCallerAndTheListeners)
{
    // With the data manager shut down no attempt can begin, which forces the failure inside
    // connect.
    zx_dm_fini();
    EXPECT_EQ(E_FAIL, Connect());
    EXPECT_EQ("CServerControl::connect: connection attempt could not be started..", ErrorText());
    // Read without pumping: the listeners have been told by the time connect returns.
    EXPECT_EQ((Events{"D:connection attempt could not be started"}), listener->Take());
    EXPECT_TRUE(object->connectAllowed);

    // Needed for the session below, and it gives the call in TearDown something to shut down.
    ASSERT_EQ(0, zx_dm_init(kServerUserAgent));
    ConnectSession();
}

TEST_F(ServerControlTest, RefusedArgumentsStartNoAttempt)
{
    struct Case {
        const wchar_t* login;
        const wchar_t* password;
        const char* error;
        const char* logLine;
    };
    const Case cases[] = {
        {nullptr, L"demo", "CServerControl::connect: empty login supplied", "ERROR : empty login supplied"},
        {L"demo", nullptr, "CServerControl::connect: empty password supplied", "ERROR : empty password supplied"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(E_FAIL, Connect(c.login, c.password));
        EXPECT_EQ(c.error, ErrorText());
        EXPECT_NE(std::string::npos, LogText().find(c.logLine));
        // The arguments are checked before a connection is made, so a refusal leaves none behind.
        EXPECT_EQ(nullptr, object->connection);
    }
    // The setting itself is accepted here. Whether the folder exists is checked by connect, which
    // then refuses.
    ASSERT_EQ(S_OK, Configure(L"logFilePath=" + logFolder + L"\\missing"));
    EXPECT_EQ(E_FAIL, Connect());
    EXPECT_EQ("CServerControl::connect: parameter LogPath is a not valid directory..", ErrorText());
    EXPECT_EQ(nullptr, object->connection);
    EXPECT_TRUE(object->connectAllowed);
}

TEST_F(ServerControlTest, ConnectsWithinOneSecondKeepEveryEarlierLog)
{
    // Each call is refused for its empty login, but begins a new log first. The three older logs
    // are moved aside within the same second, so their names must differ by more than the time, or
    // one would overwrite another and fewer than four files would remain.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(E_FAIL, Connect(nullptr, nullptr));
    std::vector<std::wstring> names = FilesIn(logFolder);
    std::sort(names.begin(), names.end());
    // The log of each connect, the last one still open.
    EXPECT_EQ(4u, names.size());
    EXPECT_EQ(1, std::count(names.begin(), names.end(), L"zarnocom2.log"));
}

TEST_F(ServerControlTest, DisconnectWithoutASessionTellsEveryListenerWithoutReason)
{
    ListenerPtr second = AddListener();
    EXPECT_EQ(S_OK, control->disconnect());
    // With no session to end, the listeners are called before disconnect returns, so no pumping is
    // needed. The missing reason appears as "null".
    EXPECT_EQ((Events{"D:null"}), listener->Take());
    EXPECT_EQ((Events{"D:null"}), second->Take());
}

TEST_F(ServerControlTest, ReportsItsVersion)
{
    comkit::ComPtr<IZxVersion> version;
    ASSERT_EQ(S_OK, control.As(version));
    comkit::Bstr text;
    ASSERT_EQ(S_OK, version->GetServerVersionString(text.put()));
    // The parts are separated by commas here, while the log line writes the same version with
    // dots.
    EXPECT_EQ("2,2,116,1020", text.ToNarrow());
    LONG numbers[4] = {};
    ASSERT_EQ(S_OK, version->GetServerVersion(&numbers[0], &numbers[1], &numbers[2], &numbers[3]));
    EXPECT_EQ(2, numbers[0]);
    EXPECT_EQ(2, numbers[1]);
    EXPECT_EQ(116, numbers[2]);
    EXPECT_EQ(1020, numbers[3]);
    EXPECT_EQ(E_POINTER, version->GetServerVersionString(nullptr));
}

TEST_F(ServerControlTest, ServiceKeepsItsLogFolderInsideItsProfile)
{
    // TearDown switches this off again.
    theServiceMode = true;
    wchar_t localAppData[MAX_PATH];
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData));
    const std::wstring profile = std::wstring(localAppData) + L"\\Molvane";
    const std::string before = GetSetting("logFilePath");
    // An unrelated folder, a path that climbs out through "..", a sibling whose name merely begins
    // with the profile's name, and a network share. Comparing only the beginning of the text would
    // let the second and third pass, so the path must be resolved and must match up to a
    // separator.
    const std::wstring outside[] = {L"C:\\windows", profile + L"\\..\\elsewhere", profile + L"Evil",
                                    L"\\\\server\\share"};
    for (const std::wstring& folder : outside) {
        EXPECT_EQ(E_FAIL, Configure(L"logLevel=3;logFilePath=" + folder)) << Utils::ToNarrow(folder);
        // A refused folder leaves the earlier one in force.
        EXPECT_EQ(before, GetSetting("logFilePath"));
    }
    EXPECT_EQ("3", GetSetting("logLevel")) << "the other items still apply";
    const std::wstring inside = profile + L"\\service-logs";
    CreateDirectoryW(inside.c_str(), nullptr);
    // A closing backslash makes no difference, and the next line shows that the profile folder
    // itself counts as inside.
    EXPECT_EQ(S_OK, Configure(L"logFilePath=" + inside + L"\\"));
    EXPECT_EQ(S_OK, Configure(L"logFilePath=" + profile));
    RemoveDirectoryW(inside.c_str());
}

// The registry's settings key, as the program reads it at creation: the
// value names are compared exactly.
TEST(ServerControlSettings, RegistryValuesGiveTheDefaultsOnlyUnderTheirExactNames)
{
    // This test has no fixture, so it sets up and ends COM itself.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HKEY key;
    // Writing below HKEY_LOCAL_MACHINE normally needs administrator rights, and without them the
    // test stops here.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Molvane\\zarnocom", 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, &key, nullptr));
    const DWORD level = 5, timeout = 9;
    RegSetValueExW(key, L"logLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    // Windows ignores case when it looks up a value by name, so a plain query for "pingTimeout"
    // would find this one and give 9. The expected 2 shows that the names are compared exactly.
    RegSetValueExW(key, L"PingTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), sizeof timeout);
    {
        comkit::ComPtr<comkit::Object<CServerControl>> made;
        // The settings are read while the object is created, so both values must be in the
        // registry before this line.
        ASSERT_EQ(S_OK, comkit::MakeObject(made));
        EXPECT_EQ("5", GetSetting("logLevel"));
        EXPECT_EQ("2", GetSetting("pingTimeout")) << "\"PingTimeout\" is not \"pingTimeout\"";
        EXPECT_FALSE(GetSetting("logFilePath").empty());
        ASSERT_TRUE(Utils::theLogger) << "the log exists from the creation";
        EXPECT_EQ(5, Utils::theLogger->threshold);
    }
    // Removes the values so that programs and tests started later do not pick them up. The key
    // itself stays.
    RegDeleteValueW(key, L"logLevel");
    RegDeleteValueW(key, L"PingTimeout");
    RegCloseKey(key);
    Utils::CloseLogger();
    CoUninitialize();
}

}  // namespace
