// Bucketing of live trades into the host's bars, the tick mode, and the
// bounded store behind them.
#include <gtest/gtest.h>

#include "bar_cache.h"
#include "bar_test_support.h"

namespace {

// Every record the cache hands to the host carries the plug-in's flag.
void ExpectAllFlagged(const BarCache& cache) {
  for (const HostQuotation& r : cache.bars) EXPECT_EQ(1u, r.dateLow & 1u);
}

// A one-minute cache holding one history bar stamped 10:00:00 (price 100),
// with the aggregator seeded from it: barTime 10:00:00 and that bar current.
struct MinuteCache {
  BarCache cache{100, 60};
  MinuteCache() {
    // The record must be in the cache before the next line, which reads the seed through Last().
    cache.Append() = Bar(Time(2026, 3, 2, 10, 0, 0), 100);
    cache.EnsureAggregator(*cache.Last());
  }
  void Add(const ZxTick& t) { cache.aggregator->AddTick(t); }
};

}  // namespace

TEST(TickAggregator, MinuteTradesMergeOpenOrAreDroppedByTheirDistance) {
  struct Case { SYSTEMTIME trade; size_t bars; SYSTEMTIME newStamp; };
  // The bar time is the end of the bar and no longer belongs to it: a trade at 10:00:00 opens the
  // bar stamped 10:01:00. One at 10:03:10 goes straight to 10:04:00, and the empty minutes between
  // get no bars.
  const Case cases[] = {
      {Time(2026, 3, 2, 9, 59, 30), 1, {}},   // 30 s before: merges
      {Time(2026, 3, 2, 9, 58, 30), 1, {}},   // 90 s: still within two intervals
      {Time(2026, 3, 2, 9, 57, 59), 1, {}},   // 121 s: dropped
      {Time(2026, 3, 2, 10, 0, 0), 2, Time(2026, 3, 2, 10, 1, 0)},
      {Time(2026, 3, 2, 10, 3, 10), 2, Time(2026, 3, 2, 10, 4, 0)},
  };
  for (const Case& c : cases) {
    MinuteCache m;
    m.Add(Trade(c.trade, 101));
    ASSERT_EQ(c.bars, m.cache.bars.size()) << c.trade.wMinute << ":" << c.trade.wSecond;
    const HostQuotation& first = m.cache.bars.front();
    if (c.bars == 1) {
      // The 9:57:59 trade is the only dropped one, so its minute is enough to tell it from the
      // merged trades.
      const bool dropped = c.trade.wMinute == 57;
      EXPECT_EQ(dropped ? 100.0f : 101.0f, first.close);
      // Neither a merged nor a dropped trade moves the bar time.
      EXPECT_TRUE(SameSecond(Time(2026, 3, 2, 10, 0, 0), m.cache.aggregator->BarTime()));
    } else {
      const HostQuotation& bar = m.cache.bars.back();
      EXPECT_EQ(100.0f, first.close) << "the old bar is left alone";
      EXPECT_TRUE(SameSecond(c.newStamp, ReadQuotationDate(bar)));
      EXPECT_TRUE(SameSecond(c.newStamp, m.cache.aggregator->BarTime()));
      EXPECT_EQ(101.0f, bar.open);
    }
    ExpectAllFlagged(m.cache);
  }
}

TEST(TickAggregator, TradesOfOneIntervalBuildOneBar) {
  MinuteCache m;
  // The first trade is past the seed's 10:00:00 and opens the bar of 10:01:00; the next three lie
  // before that time and merge into it.
  m.Add(Trade(Time(2026, 3, 2, 10, 0, 5), 101, 3, 0, 7));
  m.Add(Trade(Time(2026, 3, 2, 10, 0, 20), 104, 2, 0, 8));
  m.Add(Trade(Time(2026, 3, 2, 10, 0, 40), 99, 5, 0, 9));
  m.Add(Trade(Time(2026, 3, 2, 10, 0, 50), 102, 1, 0, 6));
  ASSERT_EQ(2u, m.cache.bars.size());
  const HostQuotation& bar = m.cache.bars.back();
  EXPECT_EQ(101.0f, bar.open);
  EXPECT_EQ(104.0f, bar.high);
  EXPECT_EQ(99.0f, bar.low);
  EXPECT_EQ(102.0f, bar.close);
  // The sum of the four trades: 3 + 2 + 5 + 1.
  EXPECT_EQ(11.0f, bar.volume);
  EXPECT_EQ(6.0f, bar.openInterest) << "the latest trade's open interest";
  EXPECT_EQ(0.0f, bar.aux1);
  EXPECT_EQ(0.0f, bar.aux2);
  EXPECT_EQ(100.0f, m.cache.bars.front().close);
}

TEST(TickAggregator, DailyBarsEndAtTheLastMinuteOfTheirDay) {
  struct Case { SYSTEMTIME trade; size_t bars; int newDay; };
  // The seed's bar ends at 23:59:00 on March 2, so 23:58:59 still merges, while a trade on March 5
  // opens that day's bar and leaves out the days between.
  const Case cases[] = {
      {Time(2026, 3, 2, 10, 0, 0), 1, 0},
      {Time(2026, 3, 2, 23, 58, 59), 1, 0},
      {Time(2026, 3, 2, 23, 59, 30), 2, 3},  // past 23:59:00: the next day's bar
      {Time(2026, 3, 3, 10, 0, 0), 2, 3},
      {Time(2026, 3, 5, 10, 0, 0), 2, 5},
  };
  for (const Case& c : cases) {
    BarCache cache(100, 86400);
    cache.Append() = Bar(Time(2026, 3, 2), 50, false);
    cache.EnsureAggregator(*cache.Last());
    cache.aggregator->AddTick(Trade(c.trade, 51));
    ASSERT_EQ(c.bars, cache.bars.size()) << c.trade.wDay << " " << c.trade.wHour;
    if (c.bars == 1) {
      EXPECT_EQ(51.0f, cache.bars[0].close);
      continue;
    }
    const HostQuotation& bar = cache.bars.back();
    EXPECT_TRUE(SameSecond(Time(2026, 3, c.newDay), ReadQuotationDate(bar)))
        << "a daily bar keeps time bits 0";
    // Only the plug-in's flag is set; seconds and milliseconds stay 0.
    EXPECT_EQ(1u, bar.dateLow);
    // The aggregator keeps the real end of the day, although the record itself shows no time.
    EXPECT_TRUE(SameSecond(Time(2026, 3, c.newDay, 23, 59, 0), cache.aggregator->BarTime()));
  }
}

TEST(TickAggregator, AFirstTradeWithNothingToMergeIntoOpensABar) {
  // Before and after the seed's time: with no record in the cache there is
  // nothing to read, so both open a bar.
  const SYSTEMTIME trades[] = {Time(2026, 3, 2, 10, 0, 30), Time(2026, 3, 2, 9, 59, 30)};
  for (const SYSTEMTIME& t : trades) {
    BarCache cache(10, 60);
    // Seeds from a bar that was never appended, so the aggregator has a time to start from but no
    // record to merge into.
    cache.EnsureAggregator(Bar(Time(2026, 3, 2, 10, 0, 0), 0));
    ASSERT_EQ(nullptr, cache.Last());
    cache.aggregator->AddTick(Trade(t, 7, 4));
    ASSERT_EQ(1u, cache.bars.size());
    EXPECT_EQ(7.0f, cache.bars[0].open);
    EXPECT_EQ(4.0f, cache.bars[0].volume);
    ExpectAllFlagged(cache);
  }
}

TEST(TickAggregator, GridStepsFarFromTheSeedDoNotWrap) {
  // 126 years of one-minute steps: the step count times the interval is far
  // past 32 bits, and the new bar still lands on the next minute.
  BarCache cache(10, 60);
  // From here to the trade there are about 66 million steps, or 3.98 thousand million seconds,
  // more than a signed 32-bit number holds.
  cache.EnsureAggregator(Bar(Time(1900, 1, 1), 0));
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 10, 3, 10), 5));
  ASSERT_EQ(1u, cache.bars.size());
  EXPECT_TRUE(SameSecond(Time(2026, 3, 2, 10, 4, 0), ReadQuotationDate(cache.bars[0])));
}

TEST(TickAggregator, ASeedWithoutAValidDateStillPutsBarsOnTheGrid) {
  BarCache cache(10, 300);
  HostQuotation zero;
  std::memset(&zero, 0, sizeof zero);
  // An all-zero record has month 0, which is no date. The bars still fall on five-minute marks:
  // 10:03:10 opens the bar of 10:05:00, and the trade at 10:04:00 merges into it.
  cache.EnsureAggregator(zero);
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 10, 3, 10), 5));
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 10, 4, 0), 6));
  ASSERT_EQ(1u, cache.bars.size());
  EXPECT_TRUE(SameSecond(Time(2026, 3, 2, 10, 5, 0), ReadQuotationDate(cache.bars[0])));
  EXPECT_EQ(6.0f, cache.bars[0].close);
}

TEST(BarCache, AFullCacheDropsItsOldestRecordForEachNewBar) {
  BarCache cache(3, 60);
  for (int i = 0; i < 3; ++i) cache.Append() = Bar(Time(2026, 3, 2, 10, i, 0), float(i));
  cache.EnsureAggregator(*cache.Last());
  // The seed's time is 10:02:00, so this trade opens 10:03:00 and pushes out the record with close
  // 0. The next opens 10:04:00 and pushes out close 1, which leaves 2, 10 and the bar that the
  // last trade brings to 12.
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 10, 2, 0), 10));
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 10, 3, 0), 11));
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 10, 3, 30), 12));  // merges after the move
  ASSERT_EQ(3u, cache.bars.size());
  EXPECT_EQ(2.0f, cache.bars[0].close);
  EXPECT_EQ(10.0f, cache.bars[1].close);
  EXPECT_EQ(11.0f, cache.bars[2].open);
  EXPECT_EQ(12.0f, cache.bars[2].close);
}

TEST(BarCache, ACurrentBarDroppedByLaterAppendsIsNotWrittenThrough) {
  BarCache cache(2, 60);
  cache.Append() = Bar(Time(2026, 3, 2, 10, 0, 0), 1);
  cache.EnsureAggregator(*cache.Last());
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 9, 59, 30), 2));  // current = first bar
  cache.Append() = Bar(Time(2026, 3, 2, 10, 1, 0), 3);
  // The cache holds two records, so this append removes the one the aggregator was writing to.
  // Appending does not move its bar time, so the trade at 9:59:40 still counts as one to merge.
  cache.Append() = Bar(Time(2026, 3, 2, 10, 2, 0), 4);  // drops the current bar
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 9, 59, 40), 5));
  ASSERT_EQ(2u, cache.bars.size());
  EXPECT_EQ(3.0f, cache.bars[0].close);
  EXPECT_EQ(5.0f, cache.bars[1].close) << "merges into the newest record instead";
}

TEST(BarCache, CapacityZeroKeepsOnlyTheNewestRecord) {
  BarCache cache(0, 60);
  EXPECT_EQ(nullptr, cache.Last());
  HostQuotation& first = cache.Append();
  // Even with capacity 0 the appended record stays, since the caller still has to fill it through
  // the reference. The next append replaces it.
  EXPECT_EQ(1u, cache.bars.size());
  EXPECT_EQ(&first, cache.Last());
  cache.EnsureAggregator(Bar(Time(2026, 3, 2, 10, 0, 0), 0));
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 10, 0, 0), 8));
  cache.aggregator->AddTick(Trade(Time(2026, 3, 2, 10, 1, 0), 9));
  ASSERT_EQ(1u, cache.bars.size());
  EXPECT_EQ(9.0f, cache.bars[0].close);
}

TEST(BarCache, AppendHandsOutAZeroedRecordAndASecondSeedIsIgnored) {
  BarCache cache(5, 60);
  HostQuotation& r = cache.Append();
  const HostQuotation zero = {};
  EXPECT_EQ(0, std::memcmp(&zero, &r, sizeof r));
  cache.EnsureAggregator(Bar(Time(2026, 3, 2, 10, 0, 0), 0));
  TickAggregator* first = cache.aggregator.get();
  // Another seed must not restart a running aggregator: the object and its bar time stay those of
  // the first.
  cache.EnsureAggregator(Bar(Time(2027, 1, 1), 0));
  EXPECT_EQ(first, cache.aggregator.get());
  EXPECT_TRUE(SameSecond(Time(2026, 3, 2, 10, 0, 0), first->BarTime()));
}

TEST(TickAggregator, TickModeWritesOneRecordPerTradeFromTheSeedOn) {
  struct Case { SYSTEMTIME t; LONG action; bool kept; float aux1; };
  const Case cases[] = {
      {Time(2026, 3, 2, 9, 59, 59), 1, false, 0},  // older than the seed
      {Time(2026, 3, 2, 10, 0, 0), 1, true, 1},    // the seed's very second
      {Time(2026, 3, 2, 10, 0, 1), 2, true, 2},
      {Time(2026, 3, 2, 10, 0, 1), 0, true, 0},
      {Time(2026, 3, 2, 10, 0, 2), 3, true, 0},
  };
  // An interval of 0 selects the tick mode, in which trades are neither merged nor moved to a
  // grid; each keeps its own time.
  BarCache cache(100, 0);
  cache.EnsureAggregator(Bar(Time(2026, 3, 2, 10, 0, 0), 0));
  size_t expected = 0;
  for (const Case& c : cases) {
    // The price depends on the action, so a record can be matched to its trade: action 2 gives 22.
    // In aux1 only the actions 1 and 2 are passed on; 0 and 3 both give 0.
    cache.aggregator->AddTick(Trade(c.t, 20 + c.action, 3, c.action, 4));
    if (!c.kept) {
      EXPECT_EQ(expected, cache.bars.size());
      continue;
    }
    ASSERT_EQ(++expected, cache.bars.size());
    const HostQuotation& r = cache.bars.back();
    const float p = float(20 + c.action);
    EXPECT_EQ(p, r.open);
    EXPECT_EQ(p, r.high);
    EXPECT_EQ(p, r.low);
    EXPECT_EQ(p, r.close);
    EXPECT_EQ(3.0f, r.volume);
    EXPECT_EQ(4.0f, r.openInterest);
    EXPECT_EQ(c.aux1, r.aux1) << "action " << c.action;
    EXPECT_TRUE(SameSecond(c.t, ReadQuotationDate(r)));
  }
  // The bar time stays at the seed, so it remains the limit below which trades are dropped.
  EXPECT_TRUE(SameSecond(Time(2026, 3, 2, 10, 0, 0), cache.aggregator->BarTime()));
  ExpectAllFlagged(cache);
}
