// Packed-BCD timestamps and OLE dates: the worked values, rounding, a sweep
// of every day from 0001 to 9999 against an independent calendar, and input
// that is no timestamp or no usable date.
#include "packed_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

zx_dm_time Bcd2(int v)
{
    return static_cast<zx_dm_time>((v / 10) << 4 | (v % 10));
}

zx_dm_time Pack(int year, int month, int day, int h = 0, int m = 0, int s = 0)
{
    return Bcd2(year / 100) << 56 | Bcd2(year % 100) << 48 | Bcd2(month) << 40 | Bcd2(day) << 32 | Bcd2(h) << 24 |
           Bcd2(m) << 16 | Bcd2(s) << 8;
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), a calendar independent of the code under test.
long DaysFromCivil(long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

long OleDay(long y, unsigned m, unsigned d)
{
    return DaysFromCivil(y, m, d) - DaysFromCivil(1899, 12, 30);
}

TEST(PackedTime, WorkedValues)
{
    const zx_dm_time feb14 = 0x2012021418162700ULL;
    EXPECT_EQ(Pack(2012, 2, 14, 18, 16, 27), feb14);
    EXPECT_DOUBLE_EQ(PackedTimeToDate(feb14), 40953.0 + 65787.0 / 86400.0);
    EXPECT_NEAR(PackedTimeToDate(feb14), 40953.76142361111, 1e-10);
    EXPECT_EQ(DateToPackedTime(40953.76142361111), feb14);

    EXPECT_EQ(PackedTimeToDate(Pack(1899, 12, 30)), 0.0);
    EXPECT_EQ(DateToPackedTime(0.0), Pack(1899, 12, 30));
    EXPECT_EQ(PackedTimeToDate(Pack(2000, 2, 29)), 36585.0);
    EXPECT_EQ(DateToPackedTime(60.0), Pack(1900, 2, 28));
    EXPECT_EQ(DateToPackedTime(61.0), Pack(1900, 3, 1));
    EXPECT_EQ(PackedTimeToDate(Pack(1900, 3, 1)), 61.0);
    EXPECT_EQ(DateToPackedTime(-1.25), Pack(1899, 12, 29, 6, 0, 0));
    EXPECT_EQ(PackedTimeToDate(Pack(1899, 12, 29, 6, 0, 0)), -1.25);
    EXPECT_EQ(PackedTimeToDate(0), 0.0);
}

TEST(PackedTime, RoundsToNearestSecond)
{
    const double day = 40953.0;
    const double second = 1.0 / 86400.0;
    struct Case {
        double date;
        zx_dm_time expected;
    } cases[] = {
        {day + 1.0 - 0.4 * second, Pack(2012, 2, 15)},          // within half a second of the next day
        {day + 0.4 * second, Pack(2012, 2, 14)},                // just below half a second
        {day + 0.6 * second, Pack(2012, 2, 14, 0, 0, 1)},
        {day + 0.5 - 0.1 * second, Pack(2012, 2, 14, 12, 0, 0)},
        {day + 1.0 - 0.6 * second, Pack(2012, 2, 14, 23, 59, 59)},
        {-1.25 - 0.4 * second, Pack(1899, 12, 29, 6, 0, 0)},
        {-1.25 - 0.6 * second, Pack(1899, 12, 29, 6, 0, 1)},
        {-0.25, Pack(1899, 12, 30, 6, 0, 0)},
        {-0.4 * second, Pack(1899, 12, 30)},
        // Negative dates within half a second of their day's end belong to
        // the next day, as positive ones do.
        {-2.0 + 0.4 * second, Pack(1899, 12, 30)},  // 1899-12-29 23:59:59.6
        {-1.0 + 0.4 * second, Pack(1899, 12, 31)},  // 1899-12-30 23:59:59.6
        {-1.0 + 0.6 * second, Pack(1899, 12, 30, 23, 59, 59)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateToPackedTime(c.date), c.expected) << std::hex << c.date << " " << c.expected;
}

TEST(PackedTime, EveryDayOfYears1To9999MatchesIndependentCalendar)
{
    const int times[][3] = {{0, 0, 0}, {12, 34, 56}, {23, 59, 59}};
    for (long y = 1; y <= 9999; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            static const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
            const unsigned length = lengths[m - 1] + (m == 2 && leap ? 1 : 0);
            for (unsigned d = 1; d <= length; ++d) {
                const long oleDay = OleDay(y, m, d);
                for (const int* t : times) {
                    const zx_dm_time packed = Pack(y, m, d, t[0], t[1], t[2]);
                    const double fraction = (t[0] * 3600 + t[1] * 60 + t[2]) / 86400.0;
                    const double expected = oleDay >= 0 ? oleDay + fraction : oleDay - fraction;
                    const double date = PackedTimeToDate(packed);
                    ASSERT_EQ(date, expected) << y << "-" << m << "-" << d;
                    ASSERT_EQ(DateToPackedTime(date), packed) << std::hex << packed;
                }
            }
        }
    }
}

TEST(PackedTime, ValueThatIsNoTimestampGivesZero)
{
    const zx_dm_time cases[] = {
        Pack(2012, 2, 14) & ~(0xFFULL << 40),            // month 00
        (Pack(2012, 1, 14) & ~(0xFFULL << 40)) | (0x13ULL << 40),  // month 13
        (Pack(2012, 1, 14) & ~(0xFFULL << 40)) | (0x99ULL << 40),  // month 99
        (Pack(2012, 1, 14) & ~(0xFFULL << 40)) | (0x1AULL << 40),  // month nibble A
        (Pack(2012, 1, 14) & ~(0xFULL << 60)) | (0xFULL << 60),    // year nibble F
        (Pack(2012, 1, 14) & ~(0xFFULL << 32)) | (0x3AULL << 32),  // day nibble A
        Pack(2012, 1, 14, 12, 0, 0) | (0xBULL << 12),               // seconds nibble B
        0xFFFFFFFFFFFFFFFFULL,
        0x0000000000000100ULL,                                      // year 0, month 0
    };
    for (zx_dm_time t : cases)
        EXPECT_EQ(PackedTimeToDate(t), 0.0) << std::hex << t;
    // The lowest byte is not part of the time.
    EXPECT_EQ(PackedTimeToDate(Pack(2012, 2, 14) | 0xFF), 40953.0);
    // An hour or a day beyond its range adds its amount, as the digits say.
    EXPECT_EQ(PackedTimeToDate(Pack(2012, 2, 14, 24, 0, 0)), 40954.0);
    EXPECT_EQ(PackedTimeToDate(Pack(2012, 2, 30)), PackedTimeToDate(Pack(2012, 3, 1)));
}

TEST(PackedTime, DateOutsideFourDigitYearsOrNotFiniteGivesZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double cases[] = {nan, -nan, inf, -inf, 1e300, -1e300, 2958466.0,
                            2958465.0 + 1.0 - 0.4 / 86400.0,  // rounds into year 10000
                            -693594.0, -693594.5, 1e10, -1e10,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
    for (double d : cases)
        EXPECT_EQ(DateToPackedTime(d), 0u) << d;
    EXPECT_EQ(DateToPackedTime(2958465.0 + 0.5), Pack(9999, 12, 31, 12, 0, 0));
    EXPECT_EQ(DateToPackedTime(-693593.0), Pack(1, 1, 1));
    EXPECT_EQ(DateToPackedTime(-693593.5), Pack(1, 1, 1, 12, 0, 0));
}

}  // namespace
