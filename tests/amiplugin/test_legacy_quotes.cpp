// The host's legacy 30-byte records to and from the 40-byte ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "bar_test_support.h"
#include "legacy_quotes.h"

namespace {

// Packs fields as year - 1900 in bits 24-31, month in 20-23, day in 15-19, hour in 10-14, minute
// in 4-9 and five-second steps in 0-3. Nothing is masked, so an argument too large for its field
// would spill into the next one up.
uint32_t Legacy(int year, int month, int day, int hour, int minute, int fifths) {
  return uint32_t(year - 1900) << 24 | uint32_t(month) << 20 | uint32_t(day) << 15 |
         uint32_t(hour) << 10 | uint32_t(minute) << 4 | uint32_t(fifths);
}

}  // namespace

TEST(LegacyQuotes, DatesConvertBothWays) {
  struct Case {
    SYSTEMTIME time;
    uint32_t legacy;
  };
  const Case cases[] = {
      {Time(2011, 3, 14, 10, 5, 37), Legacy(2011, 3, 14, 10, 5, 7)},  // 37 s: field 7
      {Time(2026, 12, 31, 23, 59, 0), Legacy(2026, 12, 31, 23, 59, 0)},
      {Time(1900, 1, 1), Legacy(1900, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    HostQuotation record = Bar(c.time, 1);
    // Milliseconds sit in bits 16-25, just below the seconds, so 999 fits its ten bits and leaves
    // the second as it was.
    record.dateLow |= 999u << 16;  // milliseconds are dropped
    EXPECT_EQ(c.legacy, PackedDateToLegacy(record)) << c.time.wYear;
  }
  HostQuotation back = {};
  LegacyDateToPacked(Legacy(2011, 3, 14, 10, 5, 7), back);
  // The trip loses up to four seconds: 37 / 5 is stored as 7, and 7 * 5 gives 35.
  EXPECT_TRUE(SameSecond(Time(2011, 3, 14, 10, 5, 35), ReadQuotationDate(back)));
  EXPECT_EQ(35u << 26, back.dateLow) << "no flag, milliseconds or reserved bits";
  EXPECT_EQ(111u, PackedDateToLegacy(Bar(Time(2011, 1, 1), 1)) >> 24);
  // 2156 - 1900 = 256, which needs a ninth bit, so the eight-bit year field becomes 0.
  EXPECT_EQ(0u, PackedDateToLegacy(Bar(Time(2156, 1, 1), 1)) >> 24) << "modulo 256";

  // The seconds marker: field 15 is second 63, and back.
  LegacyDateToPacked(Legacy(2011, 3, 14, 10, 5, 15), back);
  // 15 * 5 = 75 would not fit the six-bit seconds field, so 15 cannot go through the usual
  // multiplication.
  EXPECT_EQ(63u, back.dateLow >> 26);
  // Plain division would give 63 / 5 = 12, so the way back needs its own case too.
  EXPECT_EQ(15u, PackedDateToLegacy(back) & 0xF);
}

TEST(LegacyQuotes, VolumesTruncateTowardZeroAndClampTo32Bits) {
  struct Case {
    float volume;
    int32_t legacy;
  };
  // The float 2147483648 is one above INT32_MAX, which a float cannot hold exactly, so a limit
  // check must already clamp at that value. NaN fails every ordered comparison and needs an answer
  // of its own.
  const Case cases[] = {{12.9f, 12}, {-12.9f, -12}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN},
                        {2147483648.0f, INT32_MAX}, {std::nanf(""), 0}};
  for (const Case& c : cases) {
    HostQuotation record = Bar(Time(2012, 2, 14, 10, 1), 1);
    record.volume = record.openInterest = c.volume;
    HostLegacyQuotation legacy = {};
    ToLegacy(record, legacy);
    EXPECT_EQ(c.legacy, legacy.volume) << c.volume;
    EXPECT_EQ(c.legacy, legacy.openInterest) << c.volume;
  }
}

TEST(LegacyQuotes, PricesAndCountsCrossUnchanged) {
  HostLegacyQuotation legacy;
  // The same fill goes into both legacy records, so bytes that no conversion writes compare equal
  // at the end.
  std::memset(&legacy, 0x5A, sizeof legacy);
  legacy.date = Legacy(2012, 2, 14, 10, 1, 0);
  legacy.close = 1.5f, legacy.open = 2.5f, legacy.high = 3.5f, legacy.low = 0.5f;
  legacy.volume = 1000, legacy.openInterest = 7;
  HostQuotation record;
  std::memset(&record, 0, sizeof record);
  FromLegacy(legacy, record);
  EXPECT_EQ(1.5f, record.close);
  EXPECT_EQ(2.5f, record.open);
  EXPECT_EQ(3.5f, record.high);
  EXPECT_EQ(0.5f, record.low);
  EXPECT_EQ(1000.0f, record.volume);
  EXPECT_EQ(7.0f, record.openInterest);
  HostLegacyQuotation out;
  std::memset(&out, 0x5A, sizeof out);
  ToLegacy(record, out);
  // The date, four prices and two counts take 28 of the 30 bytes; comparing the whole record also
  // catches a write to the tail.
  EXPECT_EQ(0, std::memcmp(&legacy, &out, sizeof out)) << "the last two bytes are left alone";
}
