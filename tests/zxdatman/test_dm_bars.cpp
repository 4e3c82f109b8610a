// Live bars: price series fed by the trades stream, the bars their
// listeners get in each interval, and trades that arrive out of order.
#include "bars_support.h"

namespace {

using DmBars = BarsContext;

TEST_F(DmBars, BoundarySecondEndsTheBarAndReportsItsFinalState)
{
    BarsLog log;
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_5MIN, BarsLog::cb, &log), 0);
    EXPECT_TRUE(log.calls.empty()) << "no bar before the first trade";
    // Newest first, as the stream sends them.
    feed("MICEX", "GAZP", {trade_at(20120214100500, 12, 3), trade_at(20120214100459, 10, 2)});
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0].interval, ZX_DM_BAR_5MIN);
    EXPECT_EQ(log.calls[0].exchange, "MICEX");
    EXPECT_EQ(log.calls[0].security, "GAZP");
    EXPECT_EQ(log.times(0), std::vector<zx_dm_time>{packed_time(20120214100500)});
    EXPECT_EQ(log.calls[0].bars[0].close, 10);
    EXPECT_EQ(log.calls[0].bars[0].volume, 2);
    EXPECT_EQ(log.times(1), std::vector<zx_dm_time>{packed_time(20120214101000)});
    EXPECT_EQ(log.calls[1].bars[0].open, 12);
    EXPECT_EQ(log.calls[1].bars[0].volume, 3);
}

TEST_F(DmBars, BatchOfOneMinuteGivesOneReportPerListenerAggregatedToItsInterval)
{
    BarsLog tick, hour;
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_TICK, BarsLog::cb, &tick), 0);
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_60MIN, BarsLog::cb, &hour), 0);
    feed("MICEX", "GAZP", {trade_at(20120214100130, 11, 1), trade_at(20120214100120, 14, 1),
                           trade_at(20120214100110, 9, 1, 70)});
    ASSERT_EQ(tick.calls.size(), 1u);
    zx_dm_bar b = tick.calls[0].bars[0];
    EXPECT_EQ(b.time, packed_time(20120214100200)) << "tick listeners get 1-minute bars";
    EXPECT_EQ(tick.calls[0].interval, ZX_DM_BAR_TICK);
    EXPECT_EQ(b.open, 9);
    EXPECT_EQ(b.high, 14);
    EXPECT_EQ(b.low, 9);
    EXPECT_EQ(b.close, 11);
    EXPECT_EQ(b.volume, 3);
    EXPECT_EQ(b.open_int, 0) << "the newest trade's open interest";
    // The 30-minute base keeps its own series and blocks.
    ASSERT_EQ(hour.calls.size(), 1u);
    EXPECT_EQ(hour.calls[0].bars[0].time, packed_time(20120214110000));

    // Another minute: the tick listener gets the old minute's final state,
    // then the new one; the hour listener its updated 30-minute base bar.
    feed("MICEX", "GAZP", {trade_at(20120214102000, 20, 5)});
    ASSERT_EQ(tick.calls.size(), 3u);
    EXPECT_EQ(tick.calls[1].bars[0].time, packed_time(20120214100200));
    EXPECT_EQ(tick.calls[2].bars[0].time, packed_time(20120214102100));
    ASSERT_EQ(hour.calls.size(), 2u);
    EXPECT_EQ(hour.calls[1].bars[0].open, 9);
    EXPECT_EQ(hour.calls[1].bars[0].high, 20);
    EXPECT_EQ(hour.calls[1].bars[0].close, 20);
    EXPECT_EQ(hour.calls[1].bars[0].volume, 8);
}

TEST_F(DmBars, ListenerAddedToABuiltSeriesGetsTheCurrentBarDuringTheAdd)
{
    BarsLog first, later;
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_1MIN, BarsLog::cb, &first), 0);
    feed("MICEX", "GAZP", {trade_at(20120214100459, 10)});
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_DAY, nullptr, nullptr), 0);
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_5MIN, BarsLog::cb, &later), 0);
    ASSERT_EQ(later.calls.size(), 1u);
    EXPECT_EQ(later.times(0), std::vector<zx_dm_time>{packed_time(20120214100500)});
    // Not logged in any more: a built series still takes listeners, an
    // unbuilt one is refused.
    dm->state = ZX_DM_STATE_FAILED;
    BarsLog offline;
    EXPECT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_15MIN, BarsLog::cb, &offline), 0);
    EXPECT_EQ(offline.calls.size(), 1u);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_prices_listener(dm, "MICEX", "LKOH", ZX_DM_BAR_1MIN,
                                                         BarsLog::cb, &offline)),
              ZX_DM_E_NOT_CONNECTED);
    // The day series was made but has had no trade yet.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_WEEK,
                                                         BarsLog::cb, &offline)),
              ZX_DM_E_NOT_CONNECTED);
}

TEST_F(DmBars, RefusedNamesLeaveNoSeries)
{
    BarsLog log;
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_prices_listener(dm, "NYSE", "IBM", 1, BarsLog::cb, &log)),
              ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_prices_listener(dm, nullptr, "IBM", 1, BarsLog::cb, &log)),
              ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_prices_listener(dm, "MICEX", nullptr, 1, BarsLog::cb, &log)),
              ZX_DM_E_GENERAL);
    // The trades subscription refuses a key that would forge stream lines.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_prices_listener(dm, "MICEX", "GA ZP", 1, BarsLog::cb, &log)),
              ZX_DM_E_GENERAL);
    EXPECT_TRUE(list_is_empty(&dm->price_series));
    EXPECT_TRUE(list_is_empty(&dm->trades.subscriptions));
}

TEST_F(DmBars, RemoveMatchesIntervalCallbackAndUser)
{
    BarsLog log;
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_5MIN, BarsLog::cb, &log), 0);
    EXPECT_EQ(zx_dm_remove_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_10MIN, BarsLog::cb, &log), 0);
    EXPECT_EQ(zx_dm_remove_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_5MIN, BarsLog::cb, nullptr), 0);
    feed("MICEX", "GAZP", {trade_at(20120214100459, 10)});
    EXPECT_EQ(log.calls.size(), 1u) << "neither removal matched";
    EXPECT_EQ(zx_dm_remove_prices_listener(dm, "MICEX", "GAZP", ZX_DM_BAR_5MIN, BarsLog::cb, &log), 0);
    feed("MICEX", "GAZP", {trade_at(20120214100559, 10)});
    EXPECT_EQ(log.calls.size(), 1u);
    // The series and its trades subscription stay.
    EXPECT_FALSE(list_is_empty(&dm->price_series));
    EXPECT_FALSE(list_is_empty(&dm->trades.subscriptions));
}

TEST_F(DmBars, ListenerRemovingItselfAndAnotherDuringTheReport)
{
    BarsLog a, b, c;
    for (BarsLog *log : {&a, &b, &c})
        ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", 1, BarsLog::cb, log), 0);
    a.during = [&](zx_dm_connection *d) {
        zx_dm_remove_prices_listener(d, "MICEX", "GAZP", 1, BarsLog::cb, &a);
        zx_dm_remove_prices_listener(d, "MICEX", "GAZP", 1, BarsLog::cb, &b);
        a.during = nullptr;
    };
    feed("MICEX", "GAZP", {trade_at(20120214100459, 10)});
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 0u);
    EXPECT_EQ(c.calls.size(), 1u);
    feed("MICEX", "GAZP", {trade_at(20120214100459, 11)});
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(c.calls.size(), 2u);
}

// Trades older than the newest bar (late, or out of order in one message)
// update their own bar, in their own block when they fall before the
// current one; the current bar and its block stay.
TEST_F(DmBars, OlderTradesJoinTheirOwnBarsAndBlocks)
{
    BarsLog log;
    ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", 1, BarsLog::cb, &log), 0);
    feed("MICEX", "GAZP", {trade_at(20120214100500, 10)});
    feed("MICEX", "GAZP", {trade_at(20120214100100, 7), trade_at(20120213120000, 5),
                           trade_at(20120214100300, 9)});
    dm_price_series *s = dm_find_series(dm, "MICEX", "GAZP", 1);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->current, nullptr);
    EXPECT_EQ(s->current->start, packed_time(20120214000000));
    ASSERT_EQ(s->current->count, 3);
    EXPECT_EQ(s->current->bars[0].time, packed_time(20120214100200));
    EXPECT_EQ(s->current->bars[1].time, packed_time(20120214100400));
    EXPECT_EQ(s->current->bars[2].time, packed_time(20120214100600));
    dm_bar_block *older = dm_block_find(&dm->bar_blocks, "MICEX", "GAZP", 1,
                                        packed_time(20120213120100));
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(older->count, 1);
    // Every report is of the newest bar, unchanged by the late trades.
    for (auto &call : log.calls)
        EXPECT_EQ(call.bars[0].time, packed_time(20120214100600));
}

// Whatever times the server sends, a block never holds more bars than its
// capacity, stays in time order and holds only keys of its range.
TEST_F(DmBars, ScatteredTradesNeverOverflowOrDisorderABlock)
{
    for (int base_interval : {1, 5, 9}) {
        ASSERT_EQ(zx_dm_add_prices_listener(dm, "MICEX", "GAZP", base_interval, nullptr, nullptr), 0);
        unsigned seed = 12345;
        std::vector<zx_dm_trade> batch;
        for (int i = 0; i < 6000; i++) {
            seed = seed * 1103515245u + 12345u;
            zx_dm_trade t = trade_at(0, 1 + seed % 100);
            t.time = ((uint64_t)(seed >> 3) * 0x9E3779B97F4A7C15ull) & 0xFFFFFFFFFFFFFF00ull;
            if (i % 3)  // mostly plausible times: one year, any second
                t.time = packed_time(20120000000000ull + (1 + seed % 12) * 100000000ull +
                                     (1 + (seed >> 4) % 31) * 1000000ull + (seed >> 9) % 24 * 10000 +
                                     (seed >> 14) % 60 * 100 + (seed >> 20) % 60);
            batch.push_back(t);
            if (batch.size() == 50) {
                feed("MICEX", "GAZP", batch);
                batch.clear();
            }
        }
    }
    list_node *head = &dm->bar_blocks;
    ASSERT_FALSE(list_is_empty(head));
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_bar_block *b = list_entry(n, dm_bar_block, link);
        ASSERT_LE(b->count, b->capacity);
        for (int i = 0; i < b->count; i++) {
            EXPECT_GE(b->bars[i].time, b->start);
            EXPECT_LT(b->bars[i].time, b->end);
            if (i > 0) {
                ASSERT_LT(b->bars[i - 1].time, b->bars[i].time);
            }
        }
    }
}

}  // namespace
