// The data manager's frame: process start and end, the connection states
// against a real socket, disconnect, abort and close.
#include "sim_fixture.h"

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
