// Bar history requests answered from cached blocks, in process: extraction
// back and forward in counts and ranges, aggregation to longer intervals,
// the fall-back after empty blocks, unavailable blocks, cancellation and
// callbacks that change the queue while it is walked.
#include "bars_support.h"

namespace {

// Fills the connection's block store by hand, queues requests through the public calls and then
// runs dm_process_bar_requests itself, so no message loop or server takes part. Answers land in a
// BarsLog, whose address a queued request holds until it is answered or cancelled. Where a test
// sets the state to ZX_DM_STATE_FAILED, a block that is needed but not loaded becomes unavailable
// instead of being downloaded, and block_at then shows how far the walk went.
class DmBarHistory : public BarsContext {
protected:
    // A loaded block of base `base` holding `key`, with these bars.
    dm_bar_block *loaded_block(int base, uint64_t key, const std::vector<zx_dm_bar> &bars = {})
    {
        dm_bar_block *b = dm_block_get(&dm->bar_blocks, "MICEX", "GAZP", base, packed_time(key));
        // Must come before the loop, which writes straight into b->bars; callers pass the bars
        // oldest first and no more than the block holds.
        EXPECT_EQ(dm_block_reserve(b), 0);
        for (const zx_dm_bar &bar : bars)
            b->bars[b->count++] = bar;
        // Set even when no bars were given: a loaded block with count 0 means a period known to be
        // empty, which a walk treats differently from an unavailable one.
        b->load_state = DM_BLOCK_LOADED;
        return b;
    }
    // 1-minute bars keyed 10:01 to 10:10 on 2012-02-14: open 100 + i,
    // close 200 + i, volume i.
    dm_bar_block *ten_minutes()
    {
        std::vector<zx_dm_bar> bars;
        // With i = 10 the key is 20120214101000, open 110, high 310, low 40, close 210, volume 10
        // and open interest 1010. Adding i * 100 to the digits gives valid times only while the
        // minutes stay below 60.
        for (int i = 1; i <= 10; i++)
            bars.push_back({packed_time(20120214100000ull + (uint64_t)i * 100), 100.0 + i, 300.0 + i,
                            50.0 - i, 200.0 + i, (double)i, 1000.0 + i});
        return loaded_block(1, 20120214000000, bars);
    }
    // A null result tells a test that no request has wanted this block so far.
    dm_bar_block *block_at(int base, uint64_t key)
    {
        return dm_block_find(&dm->bar_blocks, "MICEX", "GAZP", base, packed_time(key));
    }
};

std::vector<zx_dm_time> keys(std::initializer_list<uint64_t> digits)
{
    std::vector<zx_dm_time> out;
    for (uint64_t d : digits)
        out.push_back(packed_time(d));
    return out;
}

// A bar is keyed by the end of its period, so 10:09:30 lies in the bar of 10:10. In ranges the bar
// holding the end time is left out: forward to 10:05:30 stops at 10:05, and back to 10:02:30 stops
// at 10:04.
TEST_F(DmBarHistory, CountsAndRangesFromALoadedBlock)
{
    ten_minutes();
    struct {
        const char *what;
        int interval;
        uint64_t from, till;  // till 0: count mode
        int count;
        std::vector<zx_dm_time> expected;
    } cases[] = {
        {"3 back from inside a minute", 1, 20120214100930, 0, -3,
         keys({20120214101000, 20120214100900, 20120214100800})},
        {"3 forward", 1, 20120214100230, 0, 3,
         keys({20120214100300, 20120214100400, 20120214100500})},
        {"2 back in 5 minutes", 2, 20120214101000, 0, -2, keys({20120214101000, 20120214100500})},
        {"range forward, end excluded", 1, 20120214100230, 20120214100530, 0,
         keys({20120214100300, 20120214100400, 20120214100500})},
        {"range back, end excluded", 1, 20120214100530, 20120214100230, 0,
         keys({20120214100600, 20120214100500, 20120214100400})},
        {"count 0", 1, 20120214100530, 0, 0, {}},
    };
    for (auto &c : cases) {
        BarsLog log;
        int r = c.till ? zx_dm_get_prices_by_time(dm, "MICEX", "GAZP", c.interval,
                                                  packed_time(c.from), packed_time(c.till),
                                                  BarsLog::cb, &log)
                       : zx_dm_get_prices(dm, "MICEX", "GAZP", c.interval, packed_time(c.from),
                                          c.count, BarsLog::cb, &log);
        ASSERT_EQ(r, 0) << c.what;
        EXPECT_TRUE(log.calls.empty()) << "answered on the window, not in the call";
        // Answers the request within this round, because log goes out of scope at its end.
        dm_process_bar_requests(dm);
        ASSERT_EQ(log.calls.size(), 1u) << c.what;
        EXPECT_EQ(log.calls[0].interval, c.interval);
        EXPECT_EQ(log.times(0), c.expected) << c.what;
    }
    // Answered requests leave the queue, including the one for count 0, which still got its one
    // callback.
    EXPECT_TRUE(list_is_empty(&dm->bar_requests));
}

// Going back meets the newest base bar first and going forward the oldest, yet both must build the
// same 5-minute bar from the keys 10:06 to 10:10.
TEST_F(DmBarHistory, AggregatesTakeOpenHighLowCloseAndVolumeAcrossTheirBaseBars)
{
    ten_minutes();
    BarsLog back, forward;
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 2, packed_time(20120214101000), -1, BarsLog::cb,
                               &back), 0);
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 2, packed_time(20120214100600), 1, BarsLog::cb,
                               &forward), 0);
    dm_process_bar_requests(dm);
    for (BarsLog *log : {&back, &forward}) {
        ASSERT_EQ(log->calls.size(), 1u);
        ASSERT_EQ(log->calls[0].bars.size(), 1u);
        zx_dm_bar b = log->calls[0].bars[0];
        EXPECT_EQ(b.time, packed_time(20120214101000));
        // Open comes from the 10:06 bar (100 + 6), close and open interest from the 10:10 bar, and
        // high and low are the extremes of all five.
        EXPECT_EQ(b.open, 106);
        EXPECT_EQ(b.close, 210);
        EXPECT_EQ(b.high, 310);
        EXPECT_EQ(b.low, 40);
        EXPECT_EQ(b.volume, 6 + 7 + 8 + 9 + 10);
        EXPECT_EQ(b.open_int, 1010);
    }
}

// Not logged in: the request gets what the loaded blocks hold, the blocks
// it still needed become unavailable, and later requests do not wait for
// them either.
TEST_F(DmBarHistory, UnloadedBlocksAreUnavailableWhileNotLoggedIn)
{
    ten_minutes();
    dm->state = ZX_DM_STATE_FAILED;
    BarsLog first, second;
    // The day's block holds 10 of the 20 bars, so the walk goes on into the 13th, which nobody
    // loaded.
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214101000), -20,
                               BarsLog::cb, &first), 0);
    dm_process_bar_requests(dm);
    ASSERT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(first.calls[0].bars.size(), 10u);
    dm_bar_block *before = block_at(1, 20120213000000);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->load_state, DM_BLOCK_UNAVAILABLE);
    // Starts inside the unavailable block. The bars of the 14th lie ahead but are not returned, so
    // such a block ends a request instead of being skipped.
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120213120000), 5,
                               BarsLog::cb, &second), 0);
    dm_process_bar_requests(dm);
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_TRUE(second.calls[0].bars.empty());
}

// Seven loaded empty blocks in a row switch a count request to a count
// download (answered with the bars it has while not logged in); a range
// request walks on instead.
TEST_F(DmBarHistory, EmptyBlocksSwitchACountRequestToACountDownload)
{
    ten_minutes();
    // Adding day * 1000000 sets the day digits: 7 gives 20120207000000. Together with the 14th
    // this leaves the 6th as the first day without a block.
    for (int day = 7; day <= 13; day++)
        loaded_block(1, 20120200000000ull + (uint64_t)day * 1000000);
    dm->state = ZX_DM_STATE_FAILED;
    BarsLog counted, ranged;
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214101000), -50,
                               BarsLog::cb, &counted), 0);
    dm_process_bar_requests(dm);
    ASSERT_EQ(counted.calls.size(), 1u);
    EXPECT_EQ(counted.calls[0].bars.size(), 10u);
    // Has to be checked before the range request below, which creates this very block by walking
    // past the empty run.
    EXPECT_EQ(block_at(1, 20120206000000), nullptr) << "no block wanted past the empty run";

    ASSERT_EQ(zx_dm_get_prices_by_time(dm, "MICEX", "GAZP", 1, packed_time(20120214101000),
                                       packed_time(20120201000000), BarsLog::cb, &ranged), 0);
    dm_process_bar_requests(dm);
    ASSERT_EQ(ranged.calls.size(), 1u);
    ASSERT_NE(block_at(1, 20120206000000), nullptr);
    EXPECT_EQ(block_at(1, 20120206000000)->load_state, DM_BLOCK_UNAVAILABLE);
}

// The range reaches back to 1700 through two loaded, empty blocks. A walk without a lower limit
// would go on to want a block in 1899.
TEST_F(DmBarHistory, GoingBackStopsBeforeTheYear1900)
{
    loaded_block(9, 19010101000000);
    loaded_block(9, 19000101000000);
    dm->state = ZX_DM_STATE_FAILED;
    BarsLog log;
    ASSERT_EQ(zx_dm_get_prices_by_time(dm, "MICEX", "GAZP", ZX_DM_BAR_DAY,
                                       packed_time(19010601000000), packed_time(17000101000000),
                                       BarsLog::cb, &log), 0);
    dm_process_bar_requests(dm);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(block_at(9, 18990601000000), nullptr);
}

// A forward request ends where live data begins: at the server's time once
// known, but a server time of 0 (no ping answer yet) does not end it.
TEST_F(DmBarHistory, ForwardRequestsEndAtTheServerTimeOnceKnown)
{
    struct {
        zx_dm_time server_time;
        bool walks_on;
    } cases[] = {{0, true}, {packed_time(20120214120000), false}};
    for (auto &c : cases) {
        // The first round leaves a block for the 15th behind; without a fresh store the second
        // round would find it and fail.
        dm_blocks_free(&dm->bar_blocks);
        ten_minutes();
        dm->info.server_time = c.server_time;
        dm->state = ZX_DM_STATE_FAILED;
        BarsLog log;
        // Six bars remain from 10:05 to 10:10, so a count of 100 pushes the walk towards the 15th
        // unless the server time, noon on the 14th, ends it first.
        ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214100500), 100,
                                   BarsLog::cb, &log), 0);
        dm_process_bar_requests(dm);
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0].bars.size(), 6u);
        EXPECT_EQ(block_at(1, 20120215000000) != nullptr, c.walks_on) << c.server_time;
    }
}

TEST_F(DmBarHistory, ForwardRequestEndsAtTheNewestTrade)
{
    ten_minutes();
    // The listener has no callback; it is added for the live series behind it, which subscribes to
    // the trades. Without that subscription feed would report a failure.
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", 1, nullptr, nullptr), 0);
    feed("MICEX", "GAZP", {trade_at(20120214235000, 10)});
    dm_subscription *sub = list_entry(dm->trades.subscriptions.next, dm_subscription, link);
    // The feed helper only calls the listeners and stores nothing, so the newest trade is put into
    // the subscription's cache by hand, with cached_count to match.
    sub->cache = malloc(sizeof(zx_dm_trade));  // what the parser keeps after a message
    *(zx_dm_trade *)sub->cache = trade_at(20120214235000, 10);
    sub->cached_count = 1;
    BarsLog log;
    ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214100500), 100,
                               BarsLog::cb, &log), 0);
    dm_process_bar_requests(dm);
    // The connection is logged in here, so wanting the 15th would start a download and keep the
    // request waiting without a callback.
    ASSERT_EQ(log.calls.size(), 1u) << "no download of the next day";
    EXPECT_EQ(log.calls[0].bars.size(), 7u) << "six bars and the live one";
    EXPECT_EQ(dm->bar_download, nullptr);
}

TEST_F(DmBarHistory, CancelDropsMatchingRequestsWithoutTheirCallbacks)
{
    ten_minutes();
    BarsLog a, b;
    // Queues a twice and b once; the requests differ only in their user pointer.
    for (BarsLog *log : {&a, &a, &b})
        ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214101000), -2,
                                   BarsLog::cb, log), 0);
    EXPECT_EQ(zx_dm_cancel_prices(dm, "MICEX", "GAZP", 2, BarsLog::cb, &a), 0);
    EXPECT_EQ(zx_dm_cancel_prices(dm, "MICEX", "gazp", 1, BarsLog::cb, &a), 0);
    // This exact match has to drop both requests of a in one call. That b is still answered shows
    // the user pointer is part of the match. The two calls before it, with another interval and a
    // lower-case security, must report success as well.
    EXPECT_EQ(zx_dm_cancel_prices(dm, "MICEX", "GAZP", 1, BarsLog::cb, &a), 0);
    dm_process_bar_requests(dm);
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(b.calls.size(), 1u);
}

TEST_F(DmBarHistory, CallbacksMayQueueAndCancelDuringTheWalk)
{
    ten_minutes();
    BarsLog a, b, c;
    // Runs inside a's callback, while the queue is being walked: it removes b, the request right
    // behind a, and adds c. A walk that had kept a plain pointer to its next entry would follow a
    // removed one.
    a.during = [&](zx_dm_connection *d) {
        zx_dm_cancel_prices(d, "MICEX", "GAZP", 1, BarsLog::cb, &b);
        zx_dm_get_prices(d, "MICEX", "GAZP", 1, packed_time(20120214100500), -1, BarsLog::cb, &c);
    };
    for (BarsLog *log : {&a, &b})
        ASSERT_EQ(zx_dm_get_prices(dm, "MICEX", "GAZP", 1, packed_time(20120214101000), -2,
                                   BarsLog::cb, log), 0);
    dm_process_bar_requests(dm);
    // The second pass lets c be answered whether or not the first one already reached it; the
    // counts below still demand exactly one answer for a and for c.
    dm_process_bar_requests(dm);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_TRUE(b.calls.empty());
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.times(0), keys({20120214100500}));
}

// The context knows two exchanges, so another name or a null one is an unknown name, while a null
// callback or security is a general error. The error comes back from the call itself.
TEST_F(DmBarHistory, RefusedRequestsQueueNothing)
{
    BarsLog log;
    const zx_dm_time t = packed_time(20120214101000);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_prices(dm, "NYSE", "IBM", 1, t, -1, BarsLog::cb, &log)),
              ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_prices(dm, nullptr, "IBM", 1, t, -1, BarsLog::cb, &log)),
              ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_prices_by_time(dm, "MICEX", "GAZP", 1, t, t, nullptr, &log)),
              ZX_DM_E_GENERAL);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_prices(dm, "MICEX", nullptr, 1, t, -1, BarsLog::cb, &log)),
              ZX_DM_E_GENERAL);
    // An entry left here would still hold the address of log after the test body ends.
    EXPECT_TRUE(list_is_empty(&dm->bar_requests));
}

}  // namespace
