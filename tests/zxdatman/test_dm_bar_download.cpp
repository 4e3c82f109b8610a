// Bar history end to end against the simulated trading server: block
// downloads and their request lines, the count download after empty
// blocks, one bar download socket at a time, and a failed download that
// still answers every queued request before the connection reports its end.
#include "sim_fixture.h"

#include "bars_support.h"
#include "zxsim_bars.h"
#include "zxsim_streams.h"

namespace {

using zxsim::SimBar;

// 1-minute base bars of a day from hh:mm on, one a minute: open 100 + i,
// close 200 + i, volume 1.
std::vector<SimBar> minutes(uint64_t date_hhmm, int count)
{
    std::vector<SimBar> out;
    uint64_t day = date_hhmm / 10000, hh = date_hhmm / 100 % 100, mm = date_hhmm % 100;
    for (int i = 0; i < count; i++) {
        uint64_t m = hh * 60 + mm + (uint64_t)i;
        out.push_back({packed_time(day * 1000000 + m / 60 * 10000 + m % 60 * 100), 100.0 + i,
                       300.0 + i, 50.0 - i, 200.0 + i, 1});
    }
    return out;
}

class DmBarDownload : public SimTest {
protected:
    zxsim::Streams streams{sim};
    zxsim::BarStore store{sim};
    int most_bar_sockets = 0;

    void SetUp() override
    {
        SimTest::SetUp();
        zxsim::add_login(sim, zxsim::LoginConfig());
        streams.answer_pings(false);
    }
    void login()
    {
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(4));
        ASSERT_TRUE(pump_until([&] { return streams.is_open(zxsim::Stream::Trades); }));
    }
    // Requests of the connection that are neither the login nor a stream
    // channel: the bar downloads.
    int bar_sockets()
    {
        int n = 0;
        for (list_node *i = dm->open_requests.next; i != &dm->open_requests; i = i->next) {
            dm_http *h = list_entry(i, dm_http, link);
            if (h != dm->trades.channel && h != dm->login_request)
                n++;
        }
        return n;
    }
    // Pumps until pred() holds, watching the bar download sockets.
    template <class Pred> bool wait(Pred pred, int timeout_ms = 5000)
    {
        return pump_until(
            [&] {
                most_bar_sockets = std::max(most_bar_sockets, bar_sockets());
                return pred();
            },
            timeout_ms);
    }
    static std::string prefix(const char *security, const char *interval)
    {
        return std::string("/zx2/get-prices-zbin.php?exchange=MICEX&security=") + security +
               "&interval=" + interval;
    }
};

TEST_F(DmBarDownload, BlocksDownloadOneAtATimeAndStayCached)
{
    store.add("MICEX", "GAZP", "1min", minutes(201202141001, 10));
    store.add("MICEX", "LKOH", "1min", minutes(201202141001, 10));
    store.add("MICEX", "GAZP", "30min",
              {{packed_time(20120214103000), 1, 2, 0.5, 1.5, 100, 7}});
    store.set_delay(20);
    login();
    BarsLog gazp, lkoh, half_hours, again;
    const zx_dm_time from = packed_time(20120214100930);
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, from, -3, BarsLog::cb, &gazp), 0);
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "LKOH", 1, from, -3, BarsLog::cb, &lkoh), 0);
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", ZX_DM_BAR_60MIN, packed_time(20120214103000),
                               -1, BarsLog::cb, &half_hours), 0);
    ASSERT_TRUE(wait([&] {
        return gazp.calls.size() + lkoh.calls.size() + half_hours.calls.size() == 3;
    }));
    EXPECT_EQ(most_bar_sockets, 1);
    const std::vector<zx_dm_time> newest_three = {
        packed_time(20120214101000), packed_time(20120214100900), packed_time(20120214100800)};
    EXPECT_EQ(gazp.times(0), newest_three);
    EXPECT_EQ(lkoh.times(0), newest_three);
    ASSERT_EQ(half_hours.calls[0].bars.size(), 1u);
    EXPECT_EQ(half_hours.calls[0].bars[0].time, packed_time(20120214110000));
    EXPECT_EQ(half_hours.calls[0].bars[0].open_int, 7);

    std::vector<std::string> targets = store.targets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], prefix("GAZP", "1min") + "&from=20120214000000&to=20120215000000&SID=sim0001");
    EXPECT_EQ(targets[1], prefix("LKOH", "1min") + "&from=20120214000000&to=20120215000000&SID=sim0001");
    EXPECT_EQ(targets[2], prefix("GAZP", "30min") + "&from=20120201000000&to=20120301000000&SID=sim0001");

    // Answered from the cache: no further download.
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, from, -2, BarsLog::cb, &again), 0);
    ASSERT_TRUE(wait([&] { return again.calls.size() == 1; }));
    EXPECT_EQ(store.targets().size(), 3u);
    EXPECT_EQ(dm->state, ZX_DM_STATE_LOGGED_IN);
}

// Live bars end to end: the series subscribes to the trades stream and its
// listener gets the bar of each stream message.
TEST_F(DmBarDownload, LiveBarsFollowTheTradesStream)
{
    login();
    BarsLog log;
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_5MIN, BarsLog::cb, &log), 0);
    ASSERT_TRUE(wait([&] {
        for (const std::string &c : streams.commands(zxsim::Stream::Trades))
            if (c == "ADD 0 MICEX GAZP")
                return true;
        return false;
    }));
    ASSERT_TRUE(streams.push(zxsim::Stream::Trades,
                             zxsim::trades_group(0, {{packed_time(20120214100500), "12", "3", 2},
                                                     {packed_time(20120214100459), "10", "2", 1}})));
    ASSERT_TRUE(wait([&] { return log.calls.size() == 2; }));
    EXPECT_EQ(log.times(0), std::vector<zx_dm_time>{packed_time(20120214100500)});
    EXPECT_EQ(log.times(1), std::vector<zx_dm_time>{packed_time(20120214101000)});
    EXPECT_EQ(log.calls[1].bars[0].close, 12);
    EXPECT_EQ(log.calls[1].bars[0].volume, 3);
}

// Seven empty days in a row: the request asks for its remaining bars times
// the interval's factor, from the end of the last empty day back.
TEST_F(DmBarDownload, EmptyDaysSwitchToOneCountDownload)
{
    store.add("MICEX", "GAZP", "1min", minutes(201202141001, 10));
    store.add("MICEX", "GAZP", "1min", minutes(201202011201, 10));
    login();
    BarsLog log;
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", ZX_DM_BAR_5MIN, packed_time(20120214101000),
                               -20, BarsLog::cb, &log), 0);
    ASSERT_TRUE(wait([&] { return log.calls.size() == 1; }, 8000));
    EXPECT_EQ(most_bar_sockets, 1);
    EXPECT_EQ(log.times(0), (std::vector<zx_dm_time>{
                                packed_time(20120214101000), packed_time(20120214100500),
                                packed_time(20120201121000), packed_time(20120201120500)}));
    std::vector<std::string> targets = store.targets();
    ASSERT_EQ(targets.size(), 9u);
    EXPECT_EQ(targets[7], prefix("GAZP", "1min") + "&from=20120207000000&to=20120208000000&SID=sim0001");
    EXPECT_EQ(targets[8], prefix("GAZP", "1min") + "&from=20120208000000&count=-90&SID=sim0001");
    pump_for(50);
    EXPECT_EQ(bar_sockets(), 0) << "a finished download keeps no socket";
}

// The count download refers to its request: cancelling the request ends
// the download with it, and the queue goes on with the next request.
TEST_F(DmBarDownload, CancellingARequestWhoseCountDownloadRunsEndsTheDownload)
{
    store.add("MICEX", "GAZP", "1min", minutes(201202141001, 10));
    store.add("MICEX", "GAZP", "1min", minutes(201202011201, 10));
    login();
    BarsLog cancelled, next;
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214101000), -20,
                               BarsLog::cb, &cancelled), 0);
    ASSERT_TRUE(wait([&] { return store.targets().size() == 8; }, 8000));
    store.set_delay(300);
    ASSERT_TRUE(wait([&] {
        return store.targets().size() == 9 && dm->bar_download &&
               dm->bar_download->user != dm_block_find(&dm->bar_blocks, "MICEX", "GAZP", 1,
                                                       packed_time(20120207000000));
    }));
    ASSERT_EQ(zx_dm_cancel_prices(dm, "MICEX", "GAZP", 1, BarsLog::cb, &cancelled), 0);
    EXPECT_EQ(dm->bar_download, nullptr);
    EXPECT_EQ(bar_sockets(), 0);
    store.set_delay(0);
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214101000), -1,
                               BarsLog::cb, &next), 0);
    ASSERT_TRUE(wait([&] { return next.calls.size() == 1; }));
    pump_for(400);
    EXPECT_TRUE(cancelled.calls.empty());
    EXPECT_EQ(dm->state, ZX_DM_STATE_LOGGED_IN);
}

// A block reply with more bars than the day holds fails the connection
// with a protocol error; every queued request still gets its one callback,
// with the bars it has, before the end is reported.
TEST_F(DmBarDownload, FailedDownloadAnswersEveryRequestBeforeTheEnd)
{
    std::vector<SimBar> too_many;
    for (int i = 0; i < 1441; i++)
        too_many.push_back({packed_time(20120214000000) + ((uint64_t)(i / 60 / 60) << 24) +
                                ((uint64_t)(i / 60 % 60 / 10 * 16 + i / 60 % 60 % 10) << 16) +
                                ((uint64_t)(i % 60 / 10 * 16 + i % 60 % 10) << 8),
                            1, 1, 1, 1, 1});
    store.add("MICEX", "GAZP", "1min", too_many);
    login();
    std::vector<std::string> events;
    status.hook = [&](zx_dm_connection *, int state, int code) {
        events.push_back("status " + std::to_string(state) + " " + std::to_string(code));
    };
    struct Recorder {
        std::vector<std::string> *events;
        const char *name;
        static void cb(void *user, zx_dm_connection *, int status, const char *, const char *,
                       int, const zx_dm_bar *, int count)
        {
            Recorder *r = (Recorder *)user;
            r->events->push_back(std::string(r->name) + " " + std::to_string(status) + " " +
                                 std::to_string(count));
        }
    } a{&events, "a"}, b{&events, "b"};
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214100000), -5,
                               Recorder::cb, &a), 0);
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "LKOH", 1, packed_time(20120214100000), 5,
                               Recorder::cb, &b), 0);
    ASSERT_TRUE(wait([&] { return status.has(ZX_DM_STATE_CLOSED); }));
    EXPECT_EQ(events, (std::vector<std::string>{"status -1 -1001", "b 0 0", "a 0 0",
                                                "status -2 0"}));
}

// A refused download (an HTTP error status) fails the connection too; the
// request is still answered exactly once.
TEST_F(DmBarDownload, RefusedDownloadFailsTheConnectionAndAnswersOnce)
{
    sim.route("GET", "/zx2/get-prices-zbin.php",
              zxsim::Reply::message(500, "Internal Server Error", "no bars"));
    login();
    BarsLog log;
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214100000), -5,
                               BarsLog::cb, &log), 0);
    ASSERT_TRUE(wait([&] { return status.has(ZX_DM_STATE_CLOSED); }));
    EXPECT_TRUE(status.has(ZX_DM_STATE_FAILED));
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_TRUE(log.calls[0].bars.empty());
}

}  // namespace
