// The data manager's frame: process start and end, the connection states
// against a real socket, disconnect, abort and close.
#include "sim_streams_fixture.h"

#include <atomic>
#include <cstring>

namespace {

const char kClass[] = "ZxAsyncSockWindowClass";

// Login answered, trades channel kept open by the simulator.
void serve_login_and_trades(zxsim::Server &sim)
{
    zxsim::add_login(sim, zxsim::LoginConfig());
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
}

}  // namespace

// Tests against the simulator; DmFrame itself runs without it.
class DmFrameSim : public SimTest {
};

TEST(DmFrame, InitTwiceAndFiniWithoutInit)
{
    EXPECT_EQ(zx_dm_fini(), 0);
    WNDCLASSA wc;
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(NULL), kClass, &wc));
    ASSERT_EQ(zx_dm_init(kTestAgent), 0);
    // A second registration of the class would fail: the second call must
    // not try.
    EXPECT_EQ(zx_dm_init("other"), 0);
    EXPECT_STREQ(dm_user_agent(), kTestAgent);
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(NULL), kClass, &wc));
    EXPECT_EQ(zx_dm_fini(), 0);
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(NULL), kClass, &wc));
    EXPECT_EQ(zx_dm_fini(), 0);
}

TEST(DmFrame, ConnectBeforeInitFailsWithoutCallback)
{
    StatusLog status;
    zx_dm_connection *dm = (zx_dm_connection *)0x1234;
    int r = zx_dm_connect("127.0.0.1", 1, "u", "p", NULL, &dm, StatusLog::callback, &status);
    EXPECT_LT(r, 0);
    EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_GENERAL);
    EXPECT_EQ(dm, (zx_dm_connection *)0x1234);
    pump_for(50);
    EXPECT_TRUE(status.reports.empty());
}

TEST_F(DmFrameSim, TextsAreCutAndCloseBeforeStartIsClean)
{
    std::string host(200, 'h'), login(100, 'l'), password(100, 'p');
    ASSERT_EQ(connect(host.c_str(), login.c_str(), password.c_str()), 0);
    EXPECT_EQ(strlen(dm->host), 127u);
    EXPECT_EQ(std::string(dm->host), host.substr(0, 127));
    EXPECT_EQ(strlen(dm->login), 63u);
    EXPECT_EQ(strlen(dm->password), 63u);
    EXPECT_EQ(dm->state, 0);
    EXPECT_STREQ(zx_dm_get_error_text(dm), "");
    EXPECT_EQ(zx_dm_get_errline(dm), 0);
    // Closed before its first message ran: nothing is reported later.
    zx_dm_close(dm);
    dm = nullptr;
    pump_for(100);
    EXPECT_TRUE(status.reports.empty());
}

class DmFrameStates : public SimTest, public ::testing::WithParamInterface<const char *> {
};

TEST_P(DmFrameStates, SuccessReportsOneToFourOnceAndInOrder)
{
    serve_login_and_trades(sim);
    ASSERT_EQ(connect(GetParam()), 0);
    EXPECT_FALSE(status.reported_in_connect);
    ASSERT_TRUE(wait_state(4));
    pump_for(100);
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4}));
    for (auto &r : status.reports)
        EXPECT_EQ(r.second, 0);
    // The trades channel carries the session cookie of the login reply.
    EXPECT_TRUE(pump_until(
        [&] { return sim.log().contains("GET /zx2/trades-zbin?SID=sim0001 HTTP/1.0"); }));
    EXPECT_EQ(sim.log().count("User-Agent: zxtest/1.0"), 2u);
    EXPECT_EQ(sim.log().count("Host: " + std::string(GetParam()) + ":" +
                              std::to_string(sim.port())),
              2u);
}

INSTANTIATE_TEST_SUITE_P(DottedAndName, DmFrameStates, ::testing::Values("127.0.0.1", "localhost"));

TEST_F(DmFrameSim, DisconnectWithNullReasonReportsOnlyClosed)
{
    serve_login_and_trades(sim);
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(4));
    status.reports.clear();
    EXPECT_EQ(zx_dm_disconnect(dm, NULL), 0);
    EXPECT_TRUE(status.reports.empty()); // nothing inside the call
    ASSERT_TRUE(wait_state(-2));
    pump_for(100);
    EXPECT_EQ(status.reports, (std::vector<std::pair<int, int>>{{-2, 0}}));
    EXPECT_STREQ(zx_dm_get_error_text(dm), "disconnected by user.");
    EXPECT_EQ(zx_dm_get_errline(dm), 0);
    EXPECT_TRUE(list_is_empty(&dm->open_requests));
    EXPECT_EQ(dm->trades.channel, nullptr);
}

TEST_F(DmFrameSim, DisconnectBeforeStartNeverStarts)
{
    serve_login_and_trades(sim);
    ASSERT_EQ(connect(), 0);
    zx_dm_disconnect(dm, "changed my mind");
    ASSERT_TRUE(wait_state(-2));
    pump_for(200);
    EXPECT_EQ(status.states(), (std::vector<int>{-2}));
    EXPECT_EQ(dm->state, -1);
    EXPECT_EQ(sim.connections_accepted(), 0);
    EXPECT_STREQ(zx_dm_get_error_text(dm), "changed my mind");
}

// The server ends the logged-in connection's trades channel: by a reset
// (socket error) or an orderly close (stream ended).
struct ChannelEnd {
    zxsim::Reply::End end;
    int code;
    int file_id; // of the failing check
};

class DmFrameFailure : public SimTest, public ::testing::WithParamInterface<ChannelEnd> {
};

TEST_P(DmFrameFailure, FailureWhileLoggedInReportsCodeThenClosed)
{
    zxsim::add_login(sim, zxsim::LoginConfig());
    sim.hold("GET", "/zx2/trades-zbin");
    // The context may be closed from the -2 report.
    status.hook = [&](zx_dm_connection *, int state, int) {
        if (state == -2) {
            EXPECT_EQ(zx_dm_get_errline(dm) / 10000, GetParam().file_id);
            zx_dm_close(dm);
            dm = nullptr;
        }
    };
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(4));
    auto trades = sim.take_held(2000);
    ASSERT_TRUE(trades);
    trades->connection->write("HTTP/1.0 200 OK\r\n\r\n");
    if (GetParam().end == zxsim::Reply::End::Reset) {
        // Wine turns an abortive close into an orderly one: the reset comes
        // as Windows reports it, a close event carrying WSAECONNRESET.
        ASSERT_TRUE(pump_until([&] { return dm->trades.channel &&
                                            (dm->trades.channel->flags & DM_HTTP_HEADER_ENDED); }));
        PostMessageA(dm->window, WM_USER_SOCK, (WPARAM)dm->trades.channel->socket,
                     WSAMAKESELECTREPLY(FD_CLOSE, WSAECONNRESET));
        trades->connection->reset();
    } else {
        trades->connection->shutdown_send();
    }
    ASSERT_TRUE(wait_state(-2));
    pump_for(100);
    EXPECT_EQ(status.reports,
              (std::vector<std::pair<int, int>>{
                  {1, 0}, {2, 0}, {3, 0}, {4, 0}, {-1, GetParam().code}, {-2, 0}}));
    EXPECT_EQ(dm, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    ResetOrClose, DmFrameFailure,
    ::testing::Values(ChannelEnd{zxsim::Reply::End::Reset, ZX_DM_E_SOCKET, 3},
                      ChannelEnd{zxsim::Reply::End::Graceful, ZX_DM_E_STREAM_ENDED, 10}),
    [](const ::testing::TestParamInfo<ChannelEnd> &info) {
        return std::string(info.param.end == zxsim::Reply::End::Reset ? "Reset" : "Close");
    });

TEST_F(DmFrameSim, FirstFailureWinsAndClosedIsReportedOnce)
{
    sim.hold("POST", "/zx2/login.php");
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(3));
    int first = (ZX_DM_E_PROTOCOL * 0x100000) | 4242;
    int second = (ZX_DM_E_SOCKET * 0x100000) | 777;
    dm_abort(dm, first, "first failure");
    dm_abort(dm, second, "second failure");
    ASSERT_TRUE(wait_state(-2));
    pump_for(200);
    EXPECT_EQ(status.reports, (std::vector<std::pair<int, int>>{
                                  {1, 0}, {2, 0}, {3, 0}, {-1, ZX_DM_E_PROTOCOL}, {-2, 0}}));
    EXPECT_EQ(zx_dm_get_errline(dm), 4242);
    EXPECT_STREQ(zx_dm_get_error_text(dm), "first failure");
    EXPECT_EQ(dm->login_request, nullptr);
}

TEST_F(DmFrameSim, ReasonIsCutTo255)
{
    sim.hold("POST", "/zx2/login.php");
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(3));
    std::string text(300, 'r');
    dm_abort(dm, (ZX_DM_E_GENERAL * 0x100000) | 1, text.c_str());
    EXPECT_EQ(std::string(zx_dm_get_error_text(dm)), text.substr(0, 255));
}

TEST_F(DmFrameSim, CloseWhileLoggedInReleasesEverything)
{
    zxsim::add_login(sim, zxsim::LoginConfig());
    std::atomic<bool> trades_ended{false};
    sim.route("GET", "/zx2/trades-zbin", [&](zxsim::Connection &c, const zxsim::Request &r) {
        serve_silent_stream(c, r);
        trades_ended = c.peer_closed();
    });
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(4));
    // No teardown has run: the close itself ends the channel and the timer.
    zx_dm_close(dm);
    dm = nullptr;
    EXPECT_TRUE(pump_until([&] { return trades_ended.load(); }));
    pump_for(1300); // a ping tick would come now
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(sim.log().contains("PING 1"));
}

// A status callback that runs a nested message loop (as a COM call does)
// in which the connection is disconnected: the end report waits until the
// outer callback has returned, and closing the context from it is safe.
TEST_F(DmFrameSim, ClosedWaitsForOutermostCallback)
{
    serve_login_and_trades(sim);
    bool in_outer = false;
    bool closed_inside_outer = false;
    status.hook = [&](zx_dm_connection *c, int state, int) {
        if (state == 4) {
            in_outer = true;
            zx_dm_disconnect(c, "bye");
            pump_for(300);
            in_outer = false;
        } else if (state == -2) {
            closed_inside_outer = in_outer;
            zx_dm_close(c);
            dm = nullptr;
        }
    };
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(-2));
    pump_for(100);
    EXPECT_FALSE(closed_inside_outer);
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4, -2}));
}

// ---------------------------------------------------------------------------
// The callbacks that run inside a teardown or a close: the failure reports
// of queued queries.

namespace {

void ignore_schedule(void *, zx_dm_connection *, int, const char *, const zx_dm_session *, int) {}
void ignore_post(void *, zx_dm_connection *, int, const char *, const char *) {}
void ignore_trades(void *, zx_dm_connection *, int, const char *, const char *, const zx_dm_trade *,
                   int)
{
}
void count_quote(void *user, zx_dm_connection *, int, const char *, const char *, const zx_dm_quote *)
{
    ++*(int *)user;
}

// A guide callback that, told of its query's failure, tries to start every
// kind of request again (the query itself first) and then runs a nested
// message loop, as a COM call from it would. Gives up after a few rounds,
// so that a fault shows as a count instead of a hang.
struct Careless {
    int calls = 0;
    int accepted = 0; // requests started from inside the callbacks
    std::vector<int> refusals; // codes of the others
    bool with_cached_pair = false; // also add a listener to the cached quote pair
    int quotes = 0;
    std::function<void(zx_dm_connection *)> then;

    static void on_guide(void *user, zx_dm_connection *dm, int status, const zx_dm_guide *)
    {
        Careless *self = (Careless *)user;
        if (++self->calls > 5 || status >= 0)
            return;
        std::vector<int> results = {
            zx_dm_get_guide(dm, on_guide, self),
            zx_dm_get_schedule(dm, "MICEX", 0, 0, ignore_schedule, nullptr),
            zx_dm_post_message(dm, "admin", "subject", "body", ignore_post, nullptr),
            zx_dm_add_trades_listener(dm, "MICEX", "LKOH", ignore_trades, nullptr),
        };
        if (self->with_cached_pair)
            results.push_back(zx_dm_add_quote_listener(dm, "MICEX", "SBER", count_quote, &self->quotes));
        for (int r : results) {
            if (r >= 0)
                self->accepted++;
            else
                self->refusals.push_back(ZX_DM_ERROR_CODE(r));
        }
        pump_for(50);
        if (self->then)
            self->then(dm);
    }
};

class DmFrameTeardown : public SimStreamsTest {
protected:
    Careless careless;
    int quotes = 0;

    // Logged in, with data cached for the quote pair MICEX SBER and one
    // guide query waiting for its reply; `opened` becomes the count of
    // connections the simulator has accepted then.
    void login_with_cached_pair_and_query(int *opened)
    {
        int before = sim.connections_accepted();
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(4));
        ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", count_quote, &quotes), 0);
        ASSERT_TRUE(pump_until([&] { return streams->commands(zxsim::Stream::Quotes).size() == 1; }));
        zxsim::SimQuote q;
        q.last = "101.5";
        ASSERT_TRUE(streams->push(zxsim::Stream::Quotes, zxsim::quote_short(0, q)));
        ASSERT_TRUE(pump_until([&] { return quotes == 1; }));
        sim.hold("GET", "/zx2/get-");
        ASSERT_EQ(zx_dm_get_guide(dm, Careless::on_guide, &careless), 0);
        ASSERT_TRUE(pump_until([&] { return sim.connections_accepted() == before + 4; }))
            << "login, trades, quotes and the query";
        *opened = sim.connections_accepted();
        pump_for(50);
    }
};

// How the queued query comes to fail: the connection is closed while
// logged in, aborted, or disconnected.
struct TeardownWay {
    const char *name;
    void (*run)(zx_dm_connection **dm, StatusLog *status);
    bool closes;
};

const TeardownWay kTeardownWays[] = {
    {"close",
     [](zx_dm_connection **dm, StatusLog *) {
         zx_dm_close(*dm);
         *dm = nullptr;
     },
     true},
    {"abort", [](zx_dm_connection **dm, StatusLog *) { dm_abort(*dm, (ZX_DM_E_PROTOCOL * 0x100000) | 7, NULL); },
     false},
    {"disconnect", [](zx_dm_connection **dm, StatusLog *) { zx_dm_disconnect(*dm, NULL); }, false},
};

}  // namespace

class DmFrameTeardownWays : public DmFrameTeardown,
                            public ::testing::WithParamInterface<TeardownWay> {
};

// Each failure report comes once, and no request can be started from it:
// a query issued again from its own failure report would otherwise be
// failed again, each time on a new socket, without end. Listeners of a
// pair with cached data may still be added once the connection has ended,
// but not to a context being closed.
TEST_P(DmFrameTeardownWays, FailureReportsCanStartNoRequest)
{
    const TeardownWay &way = GetParam();
    careless.with_cached_pair = way.closes;
    int opened = 0;
    login_with_cached_pair_and_query(&opened);
    way.run(&dm, &status);
    if (dm) {
        ASSERT_TRUE(wait_state(-2));
    }
    pump_for(200);
    EXPECT_EQ(careless.calls, 1);
    EXPECT_EQ(careless.accepted, 0);
    EXPECT_EQ(careless.refusals, std::vector<int>(way.closes ? 5 : 4, ZX_DM_E_NOT_CONNECTED));
    EXPECT_EQ(careless.quotes, 0) << "no replay";
    EXPECT_EQ(sim.connections_accepted(), opened) << "no socket opened after the teardown began";
    if (way.closes) {
        EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4}));
    }
}

INSTANTIATE_TEST_SUITE_P(CloseAbortDisconnect, DmFrameTeardownWays, ::testing::ValuesIn(kTeardownWays),
                         [](const ::testing::TestParamInfo<TeardownWay> &info) {
                             return std::string(info.param.name);
                         });

// A close while a disconnect waits in the queue: the nested message loop of
// a failure report inside the close must not run that teardown and report
// its end, whose callback (closing as the server program does) would free
// the context a second time. A close or disconnect from the report itself
// does nothing.
TEST_F(DmFrameTeardown, CloseIsNotReenteredFromNestedLoopsOrItsOwnCallbacks)
{
    int opened = 0;
    login_with_cached_pair_and_query(&opened);
    status.hook = [&](zx_dm_connection *c, int state, int) {
        if (state == -2)
            zx_dm_close(c);
    };
    std::vector<int> inner;
    careless.then = [&](zx_dm_connection *c) {
        pump_for(100);
        inner.push_back(zx_dm_disconnect(c, "again"));
        inner.push_back(zx_dm_close(c));
        pump_for(100);
    };
    zx_dm_disconnect(dm, "bye");
    zx_dm_close(dm);
    dm = nullptr;
    pump_for(200);
    EXPECT_EQ(careless.calls, 1);
    EXPECT_EQ(inner, (std::vector<int>{0, 0}));
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4})) << "nothing reported during the close";
}

// An abort also runs inside callers' own calls (a request whose socket
// cannot be opened); a close from one of its callbacks (here the -1 report)
// frees the context only when the abort has ended.
TEST_F(DmFrameTeardown, CloseInsideAnAbortFreesWhenTheAbortEnds)
{
    int opened = 0;
    login_with_cached_pair_and_query(&opened);
    HWND window = dm->window;
    bool window_lived = false;
    status.hook = [&](zx_dm_connection *c, int state, int) {
        if (state != -1)
            return;
        EXPECT_EQ(zx_dm_close(c), 0);
        window_lived = IsWindow(window) != FALSE;
    };
    dm_abort(dm, (ZX_DM_E_PROTOCOL * 0x100000) | 7, "failed");
    ASSERT_TRUE(window_lived) << "the context was freed under the abort";
    dm = nullptr;
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(careless.calls, 1) << "the queued query reported inside the close";
    pump_for(100);
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4, -1}));
}
