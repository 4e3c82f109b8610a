// Packed-BCD timestamps to OLE DATE values and back, with the Gregorian
// calendar worked out by integer arithmetic. Both directions refuse input
// that would lead outside the month table.
#include "packed_time.h"

#include <cmath>

namespace {

// Days before each month of a common year; entry 12 is the year's length.
const int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Subtracted from the day count below so that 1899-12-30 (DATE 0) becomes
// day 0.
const long kDate0Day = 693959;

// DATE day numbers of 0001-01-01 and 9999-12-31.
const long kFirstDay = -693593;
const long kLastDay = 2958465;

const double kHalfSecond = 1.0 / 172800.0;

bool IsLeapYear(long year)
{
    return year % 4 == 0 && !(year % 100 == 0 && year % 400 != 0);
}

int Nibble(zx_dm_time t, int shift)
{
    return static_cast<int>((t >> shift) & 0xF);
}

zx_dm_time Bcd(int value)
{
    return static_cast<zx_dm_time>((value / 10) << 4 | (value % 10));
}

}  // namespace

double PackedTimeToDate(zx_dm_time t)
{
    if (t == 0)
        return 0;
    for (int shift = 8; shift < 64; shift += 4)
        if (Nibble(t, shift) > 9)
            return 0;
    const long year = 1000 * Nibble(t, 60) + 100 * Nibble(t, 56) + 10 * Nibble(t, 52) + Nibble(t, 48);
    const int month = 10 * Nibble(t, 44) + Nibble(t, 40);
    const int day = 10 * Nibble(t, 36) + Nibble(t, 32);
    const long seconds = 36000L * Nibble(t, 28) + 3600L * Nibble(t, 24) + 600L * Nibble(t, 20) +
                         60L * Nibble(t, 16) + 10L * Nibble(t, 12) + Nibble(t, 8);
    if (month < 1 || month > 12)
        return 0;
    const long days = year * 365 + year / 4 - year / 100 + year / 400 + kDaysBeforeMonth[month - 1] + day -
                      (IsLeapYear(year) && month <= 2 ? 1 : 0) - kDate0Day;
    const double fraction = seconds / 86400.0;
    return days >= 0 ? days + fraction : days - fraction;
}

zx_dm_time DateToPackedTime(double d)
{
    if (!std::isfinite(d) || d < kFirstDay - 1.0 || d > kLastDay + 1.0)
        return 0;
    // To the nearest second: half a second away from zero, since the
    // fraction of a negative DATE also counts away from zero.
    const double r = d > 0 ? d + kHalfSecond : d - kHalfSecond;
    long dateDay = static_cast<long>(r);
    const double a = std::fabs(r);
    long secondsOfDay = static_cast<long>((a - std::floor(a)) * 86400.0);
    // A negative DATE within half a second of its day's end: moving away from
    // zero crossed into the day before, but the next day is meant.
    if (d <= 0 && dateDay != static_cast<long>(d)) {
        dateDay = static_cast<long>(d) + 1;
        secondsOfDay = 0;
    }
    if (dateDay < kFirstDay || dateDay > kLastDay)
        return 0;

    long day = dateDay + kDate0Day;
    const long blocks400 = day / 146097;
    day %= 146097;
    const long century = (day - 1) / 36524;
    long blocks4, dayIn4;
    bool leapBlock;
    if (century != 0) {
        day = (day - 1) % 36524;
        blocks4 = (day + 1) / 1461;
        leapBlock = blocks4 != 0;
        dayIn4 = leapBlock ? (day + 1) % 1461 : day;
    } else {
        blocks4 = day / 1461;
        dayIn4 = day % 1461;
        leapBlock = true;
    }
    long yearIn4;
    if (leapBlock) {
        yearIn4 = (dayIn4 - 1) / 365;
        if (yearIn4 != 0)
            dayIn4 = (dayIn4 - 1) % 365;
    } else {
        yearIn4 = dayIn4 / 365;
        dayIn4 %= 365;
    }
    const long year = 400 * blocks400 + 100 * century + 4 * blocks4 + yearIn4;

    int month, dayOfMonth;
    if (leapBlock && yearIn4 == 0 && dayIn4 == 59) {
        month = 2;
        dayOfMonth = 29;
    } else {
        if (leapBlock && yearIn4 == 0 && dayIn4 >= 60)
            --dayIn4;
        const int n = static_cast<int>(dayIn4) + 1;
        month = n / 32 + 1;
        while (month < 12 && n > kDaysBeforeMonth[month])
            ++month;
        dayOfMonth = n - kDaysBeforeMonth[month - 1];
    }

    const int hours = static_cast<int>(secondsOfDay / 3600);
    const int minutes = static_cast<int>(secondsOfDay / 60 - 60 * hours);
    const int seconds = static_cast<int>(secondsOfDay % 60);
    const int y = static_cast<int>(year);
    return Bcd(y / 100) << 56 | Bcd(y % 100) << 48 | Bcd(month) << 40 | Bcd(dayOfMonth) << 32 | Bcd(hours) << 24 |
           Bcd(minutes) << 16 | Bcd(seconds) << 8;
}
