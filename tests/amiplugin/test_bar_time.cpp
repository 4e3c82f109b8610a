// The packed date of the host's quotation record and the seconds count that
// the aggregator compares times with.
#include <gtest/gtest.h>

#include "bar_test_support.h"

// Checks two conversions with worked values: a system time to whole seconds and back, and a system
// time to the bit fields of dateLow and dateHigh. Times that cannot be converted give 0 seconds,
// and a negative count is refused.
TEST(SecondsSince1601, CountsWholeSecondsFromTheFileTimeOrigin) {
  struct Case { SYSTEMTIME t; int64_t seconds; };
  SYSTEMTIME withMillis = Time(1601, 1, 1, 0, 0, 1);
  withMillis.wMilliseconds = 999;
  const Case cases[] = {
      {Time(1601, 1, 1), 0},
      {withMillis, 1},  // the remainder is dropped, not rounded
      {Time(1601, 1, 2, 0, 0, 1), 86401},
      {Time(1970, 1, 1), 11644473600LL},  // beyond 32 bits
      {Time(2026, 3, 2, 10, 0, 0), 13416919200LL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.seconds, SecondsSince1601(c.t)) << c.t.wYear;
}

TEST(SecondsSince1601, ATimeTheSystemCannotConvertCountsAsTheOrigin) {
  EXPECT_EQ(0, SecondsSince1601(Time(0, 0, 0)));
  EXPECT_EQ(0, SecondsSince1601(Time(2026, 13, 1)));
}

TEST(SecondsSince1601, ConvertsBackToTheSameSecond) {
  const SYSTEMTIME t = Time(2026, 3, 2, 23, 59, 0);
  SYSTEMTIME back;
  ASSERT_TRUE(SystemTimeFromSeconds(SecondsSince1601(t), back));
  EXPECT_TRUE(SameSecond(t, back));
  EXPECT_FALSE(SystemTimeFromSeconds(-1, back));
  // A failed conversion also clears the output, so the earlier date does not remain in it.
  EXPECT_EQ(0, back.wYear);
}

TEST(QuotationDate, PacksEveryFieldIntoItsBits) {
  HostQuotation r;
  std::memset(&r, 0, sizeof r);
  SYSTEMTIME t = Time(2026, 3, 2, 10, 3, 10);
  t.wMilliseconds = 250;
  WriteQuotationDate(r, t, true);
  // The flag is bit 0, milliseconds start at bit 16 and seconds at bit 26.
  EXPECT_EQ(1u | (250u << 16) | (10u << 26), r.dateLow);
  EXPECT_EQ(3u | (10u << 6) | (2u << 11) | (3u << 16) | (2026u << 20), r.dateHigh);
  EXPECT_TRUE(SameSecond(t, ReadQuotationDate(r)));
}

TEST(QuotationDate, DailyWriteKeepsTheTimeBitsAndReservedBitsAlone) {
  HostQuotation r;
  std::memset(&r, 0, sizeof r);
  r.dateLow = 0x3Eu | (0x3FFu << 6) | (7u << 26);  // reserved, sub-ms, second 7
  r.dateHigh = 5u | (9u << 6);                       // 09:05
  WriteQuotationDate(r, Time(2026, 3, 3, 10, 0, 0), false);
  // Only the flag is added: 0x3E becomes 0x3F, and second 7 stays although the time passed has 0.
  EXPECT_EQ(0x3Fu | (0x3FFu << 6) | (7u << 26), r.dateLow);
  EXPECT_EQ(5u | (9u << 6) | (3u << 11) | (3u << 16) | (2026u << 20), r.dateHigh);

  WriteQuotationDate(r, Time(2027, 4, 5, 11, 12, 13), true);
  // Second 13 replaces 7, and milliseconds become 0.
  EXPECT_EQ(0x3Fu | (13u << 26), r.dateLow) << "intraday clears sub-ms, keeps reserved";
}
