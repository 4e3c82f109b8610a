// The market-data rules without a server program: intervals, request
// counts, validity bits and quotes written into the recent-info record.
#include <gtest/gtest.h>

#include <cstdint>

#include "bar_test_support.h"
#include "market_rules.h"

// The period is in seconds. One without an interval of its own, such as 120 or the negative -60,
// falls back to interval 2, the same as 300.
TEST(MarketRules, HostPeriodicitiesAskForTheirBarIntervals) {
  const struct {
    int periodicity;
    LONG interval;
  } cases[] = {{60, 1},     {300, 2},    {600, 3},     {900, 4},      {1800, 5},
               {3600, 6},   {7200, 7},   {14400, 8},   {86400, 9},    {604800, 10},
               {31536000, 13}, {120, 2}, {2592000, 2}, {7776000, 2}, {-60, 2}};
  for (const auto& c : cases) EXPECT_EQ(c.interval, BarIntervalFor(c.periodicity)) << c.periodicity;
}

// The count is (last - now) / period, truncated toward zero, less 2. From 10:00 on the 2nd to 9:00
// on the 5th is 71 hours, so -255600 / 86400 gives -2 and the result is -4. A record one minute
// ahead gives 1 - 2 = -1. The last case spans more minutes than 32 bits hold and stops at
// -INT32_MAX, which can still be negated, unlike INT32_MIN.
TEST(MarketRules, AContinuationCountsWholePeriodsToNowLessTwo) {
  const struct {
    SYSTEMTIME last, now;
    int periodicity;
    LONG count;
  } cases[] = {
      {Time(2026, 3, 2, 10, 0, 0), Time(2026, 3, 2, 10, 10, 30), 60, -12},  // -630 / 60 = -10
      {Time(2026, 3, 2, 10, 0, 0), Time(2026, 3, 2, 10, 0, 59), 60, -2},
      {Time(2026, 3, 2, 10, 0, 0), Time(2026, 3, 5, 9, 0, 0), 86400, -4},
      {Time(2026, 3, 2, 10, 1, 0), Time(2026, 3, 2, 10, 0, 0), 60, -1},    // a record ahead of now
      {Time(1601, 1, 1), Time(30000, 1, 1), 60, -INT32_MAX},               // clamped
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.count, ContinuationCount(c.last, c.now, c.periodicity)) << c.count;
}

// Type 1.0 clears bits 3, 4, 7 and 8 of the full mask (0x61FF - 0x6067 = 0x198). Without a
// directory record the answer is 0, whatever the type.
TEST(MarketRules, ValidityBitsDependOnTheDirectoryRecord) {
  EXPECT_EQ(0x61FF, RecentInfoValidity(true, 0.0f));
  EXPECT_EQ(0x6067, RecentInfoValidity(true, 1.0f)) << "an index has no bid and ask";
  EXPECT_EQ(0x61FF, RecentInfoValidity(true, 2.0f));
  EXPECT_EQ(0, RecentInfoValidity(false, 1.0f));
}

namespace {

// Unset fields stay zero. The prices are exact in binary, so they survive the narrowing to float
// and can be compared with EXPECT_EQ, while the bid size of 30.9 is there to show truncation.
ZxQuote Quote(double last, double close) {
  ZxQuote quote;
  std::memset(&quote, 0, sizeof quote);
  SYSTEMTIME t = Time(2026, 3, 2, 10, 15, 42);
  // The time becomes a fraction of a day in a double, which cannot hold 10:15:42 exactly; the
  // reader has to recover second 42 from it.
  SystemTimeToVariantTime(&t, &quote.datetime);
  quote.last = last;
  quote.close = close;
  quote.open = 99.5, quote.high = 102, quote.low = 99;
  quote.bid = 101.25, quote.ask = 101.75, quote.bidsize = 30.9, quote.asksize = 40;
  quote.volume = 123456, quote.size = 7, quote.open_int = 55;
  return quote;
}

}  // namespace

TEST(MarketRules, AQuoteFillsTheRecordAndKeepsThePreviousLast) {
  HostRecentInfo record;
  std::memset(&record, 0, sizeof record);
  // Set beforehand so the last check can show that ApplyQuote leaves the mask alone.
  record.validFields = 0x61FF;
  ApplyQuote(record, Quote(101.0, 100.0));
  // The second quote is needed because previousLast is taken from the last price already in the
  // record, here 101.0.
  ApplyQuote(record, Quote(101.5, 100.0));
  EXPECT_EQ(101.0f, record.previousLast);
  EXPECT_EQ(101.5f, record.last);
  // Measured against the quote's close, 101.5 - 100.0, and not against the previous last, which
  // would give 0.5.
  EXPECT_EQ(1.5f, record.change);
  EXPECT_EQ(99.5f, record.open);
  EXPECT_EQ(102.0f, record.high);
  EXPECT_EQ(99.0f, record.low);
  EXPECT_EQ(101.25f, record.bid);
  EXPECT_EQ(101.75f, record.ask);
  EXPECT_EQ(30, record.bidSize) << "truncated";
  EXPECT_EQ(40, record.askSize);
  EXPECT_EQ(123456, record.totalVolume);
  EXPECT_EQ(7, record.tradeVolume);
  EXPECT_EQ(55.0f, record.openInterest);
  // Dates are packed as year * 10000 + month * 100 + day, and times likewise as hour * 10000 +
  // minute * 100 + second.
  EXPECT_EQ(20260302, record.changeDate);
  EXPECT_EQ(101542, record.changeTime);
  EXPECT_EQ(20260302, record.updateDate);
  EXPECT_EQ(101542, record.updateTime);
  EXPECT_EQ(15, record.status);
  // The record started zeroed, so ApplyQuote itself writes the size and the status.
  EXPECT_EQ(192, record.size);
  EXPECT_EQ(0x61FF, record.validFields) << "set when the record is made, not here";
}

TEST(MarketRules, VolumesAndSizesBeyond32BitsAreClamped) {
  const struct {
    double value;
    int32_t stored;
  } cases[] = {{5e9, INT32_MAX}, {2147483648.0, INT32_MAX}, {-5e9, INT32_MIN}, {2147483647.9, INT32_MAX}};
  for (const auto& c : cases) {
    HostRecentInfo record;
    std::memset(&record, 0, sizeof record);
    ZxQuote quote = Quote(1, 1);
    // One value goes into all four fields, since each is narrowed to 32 bits separately.
    quote.volume = quote.size = quote.bidsize = quote.asksize = c.value;
    ApplyQuote(record, quote);
    EXPECT_EQ(c.stored, record.totalVolume) << c.value;
    EXPECT_EQ(c.stored, record.tradeVolume) << c.value;
    EXPECT_EQ(c.stored, record.bidSize) << c.value;
    EXPECT_EQ(c.stored, record.askSize) << c.value;
  }
}

TEST(MarketRules, SymbolTextsTakeTheWholeBstr) {
  // A null BSTR is by convention an empty string, so it must not be dereferenced.
  EXPECT_EQ("", SymbolText(nullptr));
  BSTR text = SysAllocStringLen(L"SBER", 4);
  EXPECT_EQ("SBER", SymbolText(text));
  // SymbolText only reads the BSTR; the caller still owns it and frees it.
  SysFreeString(text);
}
