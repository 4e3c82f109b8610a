// Benchmarks of bar aggregation (see bench_bars.h).
#include "bench_bars.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dm_bars.h"

namespace {

// The position is the interval number handed to the aggregation (1 is 1min, 9 is day), so the
// order must not change. The names also build the keys by which the table finds its rates.
const char *const kIntervalNames[14] = {"tick", "1min",  "5min", "10min",   "15min",
                                        "30min", "60min", "2hour", "4hour", "day",
                                        "week",  "month", "quarter", "year"};

// Packs a time as 14 decimal digits, one per 4 bits, above a zero low byte: 2026-03-02 14:05:00
// becomes 0x2026030214050000. With the year on top, comparing two values as integers compares the
// times.
zx_dm_time packed(int y, int mo, int d, int h, int mi, int s)
{
    uint64_t v = 0;
    for (int digits : {y / 1000, y / 100 % 10, y / 10 % 10, y % 10, mo / 10, mo % 10, d / 10, d % 10,
                       h / 10, h % 10, mi / 10, mi % 10, s / 10, s % 10})
        v = v << 4 | (uint64_t)digits;
    return v << 8;
}

// A full day block of 1-minute bars (keys 00:00 to 23:59).
struct DayBlock {
    dm_bar_block block = {};
    DayBlock()
    {
        // The bounds come first because they set the capacity, and the bars may be written only
        // after the reserve.
        dm_block_bounds(1, packed(2026, 3, 2, 0, 0, 0), &block.start, &block.end, &block.capacity);
        dm_block_reserve(&block);
        for (int m = 0; m < 1440; m++) {
            // A repeatable price from 100.00 to 101.99; minute 1 gives 7919 % 200 = 119, so
            // 101.19. The bar's other prices lie within 0.5 of it.
            double p = 100 + (m * 7919 % 200) / 100.0;
            block.bars[m] = {packed(2026, 3, 2, m / 60, m % 60, 0), p, p + 0.5, p - 0.5, p + 0.1,
                             (double)(1 + m % 17), 1000.0 + m};
        }
        block.count = 1440;
    }
    ~DayBlock() { std::free(block.bars); }
};

void aggregate(benchmark::State &state, int interval)
{
    // Static, so the day is built once and shared by the runs of all intervals, outside the timed
    // loop.
    static DayBlock day;
    int64_t bars = 0;
    for (auto _ : state) {
        dm_bar_request r = {};
        r.interval = interval;
        r.cursor = day.block.start;
        r.remaining = 1440;
        // An extraction that yields nothing would finish quickly and show a flattering rate, so it
        // is reported as an error instead.
        if (dm_request_extract(&r, &day.block) < 0 || r.count == 0) {
            state.SkipWithError("no bars extracted");
            break;
        }
        benchmark::DoNotOptimize(r.bars);
        std::free(r.bars);
        // Counts the 1440 base bars read, not the bars produced, so that the rates of a 1-minute
        // and a yearly interval compare directly.
        bars += day.block.count;
    }
    state.SetItemsProcessed(bars);
}

// Called back by dm_series_fold. It derives the 60-minute bar from the current block and adds its
// close to the sink, so the work has a visible result.
void report(dm_price_series *series, void *sink)
{
    zx_dm_bar bar;
    dm_block_current_bar(series->current, ZX_DM_BAR_60MIN, &bar);
    *(double *)sink += bar.close;
}

void live(benchmark::State &state)
{
    // A day of trades, 20 a minute, in stream messages of 8 newest first.
    std::vector<zx_dm_trade> trades;
    // 86400 / 3 = 28800 trades, which is 3600 full messages of 8, so the fixed count of 8 in the
    // fold call below never reaches past the end.
    for (int s = 0; s < 86400; s += 3) {
        zx_dm_trade t = {};
        t.time = packed(2026, 3, 2, s / 3600, s / 60 % 60, s % 60);
        t.price = 100 + (s * 31 % 500) / 100.0;
        t.volume = 1 + s % 5;
        // Inserts at the start of the message being filled, which reverses the trades within a
        // message but keeps the messages in time order: after ten trades the vector holds 7 to 0,
        // then 9, 8.
        trades.insert(trades.begin() + (trades.size() / 8) * 8, t);
    }
    double sink = 0;
    int64_t folded = 0;
    for (auto _ : state) {
        // Each iteration starts from an empty list and series, so it folds the same day afresh
        // instead of adding to the blocks of the one before.
        list_node blocks;
        list_init(&blocks);
        dm_price_series series = {};
        series.exchange = (char *)"EX";
        series.security = (char *)"SEC";
        series.base = ZX_DM_BAR_1MIN;
        list_init(&series.listeners);
        for (size_t at = 0; at < trades.size(); at += 8)
            dm_series_fold(&series, &blocks, &trades[at], 8, report, &sink);
        dm_blocks_free(&blocks);
        folded += (int64_t)trades.size();
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(folded);
}

// Accepts the name alone or followed by "/", since the library may append run options to it;
// "bars/live" matches "bars/live/min_time:2.000" but not "bars/live2". 0 means the benchmark did
// not run.
double find(const std::map<std::string, double> &m, const std::string &name)
{
    for (const auto &e : m)
        if (e.first == name || e.first.compare(0, name.size() + 1, name + "/") == 0)
            return e.second;
    return 0;
}

}  // namespace

void register_bar_benchmarks()
{
    for (int i = 0; i < 14; i++)
        benchmark::RegisterBenchmark((std::string("bars/aggregate/") + kIntervalNames[i]).c_str(),
                                     aggregate, i);
    benchmark::RegisterBenchmark("bars/live", live);
}

void print_bar_table(const std::map<std::string, double> &items_per_second)
{
    bool header = false;
    for (int i = 0; i < 14; i++) {
        double r = find(items_per_second, std::string("bars/aggregate/") + kIntervalNames[i]);
        if (r <= 0)
            continue;
        // The heading waits for the first rate, so a run whose filter leaves out these benchmarks
        // prints no empty table.
        if (!header)
            std::printf("\nBars: 1-minute base bars aggregated per second, by interval\n");
        header = true;
        std::printf("%-8s %12.0f\n", kIntervalNames[i], r);
    }
    double live_rate = find(items_per_second, "bars/live");
    if (live_rate > 0)
        std::printf("\nLive trades folded into bars per second: %.0f\n", live_rate);
}
