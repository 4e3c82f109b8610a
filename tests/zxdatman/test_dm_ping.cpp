// The keep-alive ping on the trades channel and the info listeners that
// hear its figures.
#include "sim_streams_fixture.h"

#include "zxsim_streams.h"

namespace {

struct InfoLog {
    std::vector<zx_dm_info> infos;
    std::vector<DWORD> ticks;
    static void callback(void *user, zx_dm_connection *, int status, const zx_dm_info *info)
    {
        EXPECT_EQ(status, 0);
        InfoLog *log = (InfoLog *)user;
        log->infos.push_back(*info);
        log->ticks.push_back(GetTickCount());
    }
};

const uint64_t kServerTime = 0x2012021410153000ull;

void tick(zx_dm_connection *dm)
{
    dm_ping_timer(dm->window, WM_TIMER, DM_PING_TIMER, 0);
}

} // namespace

class DmPing : public SimStreamsTest {
protected:
    size_t pings() { return sim.log().count("PING 1"); }
    InfoLog info;
};

TEST_F(DmPing, FirstPingAfterOneSecondThenTheWaitGrows)
{
    streams->answer_pings(false);
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(zx_dm_add_info_listener(dm, InfoLog::callback, &info), 0);
    ASSERT_TRUE(wait_state(4));
    DWORD logged_in = GetTickCount();
    ASSERT_TRUE(pump_until([&] { return pings() == 1; }, 3000));
    DWORD first_ping = GetTickCount();
    EXPECT_GE((int)(first_ping - logged_in), 700);
    EXPECT_LE((int)(first_ping - logged_in), 2000);
    EXPECT_EQ(streams->commands(zxsim::Stream::Trades), (std::vector<std::string>{"PING 1"}));
    EXPECT_NE(dm->ping_send_time, 0u);
    // Unanswered: once a second the listeners hear the growing wait, and no
    // further ping goes out.
    ASSERT_TRUE(pump_until([&] { return info.infos.size() >= 2; }, 3500));
    EXPECT_NEAR(info.infos[0].ping_ms, 1000, 400);
    EXPECT_NEAR(info.infos[1].ping_ms, 2000, 400);
    EXPECT_NEAR(info.infos[1].ping_ms - info.infos[0].ping_ms,
                (int)(info.ticks[1] - info.ticks[0]), 100);
    EXPECT_EQ(pings(), 1u);
}

TEST_F(DmPing, AnswerIsMeasuredAndTheNextPingComesOnTheThirtiethTick)
{
    streams->answer_pings(true, kServerTime);
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(zx_dm_add_info_listener(dm, InfoLog::callback, &info), 0);
    ASSERT_TRUE(wait_state(4));
    ASSERT_TRUE(pump_until([&] { return !info.infos.empty(); }, 3000));
    EXPECT_EQ(info.infos[0].server_time, kServerTime);
    EXPECT_GE(info.infos[0].ping_ms, 0);
    EXPECT_LT(info.infos[0].ping_ms, 500);
    EXPECT_EQ(dm->ping_send_time, 0u);
    EXPECT_EQ(dm->ping_countdown, 30);
    zx_dm_info copy;
    zx_dm_get_info(dm, &copy);
    EXPECT_EQ(copy.server_time, kServerTime);
    EXPECT_GT(copy.bytes_parsed, 0u);
    // Ticks without pumping in between: 29 count down, the 30th pings.
    for (int i = 0; i < 29; i++)
        tick(dm);
    EXPECT_EQ(dm->ping_send_time, 0u);
    EXPECT_EQ(dm->ping_countdown, 1);
    tick(dm);
    EXPECT_NE(dm->ping_send_time, 0u);
    EXPECT_TRUE(pump_until([&] { return pings() == 2; }));
}

// An answer nobody asked for keeps the last round trip (there is no send
// time to measure from) but, like every answer, starts the 30 ticks to the
// next ping afresh.
TEST_F(DmPing, AnswerWithoutPingKeepsTheLastRoundTripAndRestartsTheCountdown)
{
    streams->answer_pings(false);
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(4));
    ASSERT_EQ(zx_dm_add_info_listener(dm, InfoLog::callback, &info), 0);
    ASSERT_EQ(dm->ping_send_time, 0u);
    dm->info.ping_ms = 42;
    dm->ping_countdown = 2;
    dm_ping_answer(dm, kServerTime);
    ASSERT_EQ(info.infos.size(), 1u);
    EXPECT_EQ(info.infos[0].ping_ms, 42);
    EXPECT_EQ(info.infos[0].server_time, kServerTime);
    EXPECT_EQ(dm->ping_countdown, 30);
    for (int i = 0; i < 29; i++)
        tick(dm);
    EXPECT_EQ(dm->ping_send_time, 0u);
    tick(dm);
    EXPECT_NE(dm->ping_send_time, 0u);
}

TEST_F(DmPing, OnlyWhileLoggedIn)
{
    sim.hold("POST", "/zx2/login.php");
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(3));
    dm->ping_countdown = 1;
    tick(dm);
    EXPECT_EQ(dm->ping_send_time, 0u);
    EXPECT_EQ(dm->ping_countdown, 1);
}

// Listeners that remove themselves or another one while being called.
namespace {
struct Remover {
    zx_dm_connection *dm;
    Remover *victim = nullptr;
    bool remove_self = false;
    int calls = 0;
    static void callback(void *user, zx_dm_connection *dm, int, const zx_dm_info *)
    {
        Remover *r = (Remover *)user;
        r->calls++;
        if (r->remove_self)
            zx_dm_remove_info_listener(dm, callback, r);
        if (r->victim)
            zx_dm_remove_info_listener(dm, callback, r->victim);
    }
};
} // namespace

TEST(DmInfo, ListenersMayRemoveThemselvesAndOthersDuringAWalk)
{
    zx_dm_connection dm{};
    list_init(&dm.info_listeners);
    Remover a{&dm}, b{&dm}, c{&dm}, d{&dm};
    a.remove_self = true; // removes itself
    b.victim = &c;        // removes the next one before it is called
    zx_dm_add_info_listener(&dm, Remover::callback, &a);
    zx_dm_add_info_listener(&dm, Remover::callback, &b);
    zx_dm_add_info_listener(&dm, Remover::callback, &c);
    zx_dm_add_info_listener(&dm, Remover::callback, &d);
    dm_call_info_listeners(&dm);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(d.calls, 1);
    dm_call_info_listeners(&dm);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(d.calls, 2);
    // Only b and d are left, with no tombstone.
    int listed = 0;
    for (list_node *n = dm.info_listeners.next; n != &dm.info_listeners; n = n->next)
        listed++;
    EXPECT_EQ(listed, 2);
    // Removing an unknown pair changes nothing; the same pair twice needs
    // two removals.
    zx_dm_remove_info_listener(&dm, Remover::callback, &a);
    zx_dm_add_info_listener(&dm, Remover::callback, &d);
    zx_dm_remove_info_listener(&dm, Remover::callback, &d);
    dm_call_info_listeners(&dm);
    EXPECT_EQ(d.calls, 3);
    dm_free_info_listeners(&dm);
    EXPECT_TRUE(list_is_empty(&dm.info_listeners));
}
