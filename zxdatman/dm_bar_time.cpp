/* Calendar arithmetic on packed times and the bucketing of times into the
 * periods of the bar intervals.
 *
 * Packed times are turned into seconds since 1970-01-01 on the proleptic
 * Gregorian calendar (days from civil dates), so additions roll months,
 * years and leap days over as the calendar does. */
#include "dm_bars.h"

namespace {

const int64_t kDay = 86400;

/* Days since 1970-01-01 of a civil date (month 1..12). */
int64_t days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int *y, int *m, int *d)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

/* The decimal value of `digits` nibbles of v from bit `shift` up; a nibble
 * above 9 counts with its value, which normalising then rolls over. */
int field(uint64_t v, int shift, int digits)
{
    int value = 0;
    for (int i = digits - 1; i >= 0; i--)
        value = value * 10 + (int)((v >> (shift + 4 * i)) & 0xF);
    return value;
}

const int64_t kMinSeconds = days_from_civil(0, 1, 1) * kDay;
const int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * kDay + kDay - 1;

int64_t to_seconds(zx_dm_time t)
{
    uint64_t v = t >> 8;
    int month = field(v, 32, 2);
    if (month < 1)
        month = 1;
    if (month > 12)
        month = 12;
    int64_t days = days_from_civil(field(v, 40, 4), month, 1) + field(v, 24, 2) - 1;
    int64_t s = days * kDay + field(v, 16, 2) * 3600 + field(v, 8, 2) * 60 + field(v, 0, 2);
    return s < kMinSeconds ? kMinSeconds : s > kMaxSeconds ? kMaxSeconds : s;
}

uint64_t bcd(int value, int digits)
{
    uint64_t out = 0;
    for (int i = 0; i < digits; i++, value /= 10)
        out |= (uint64_t)(value % 10) << (4 * i);
    return out;
}

zx_dm_time from_seconds(int64_t s)
{
    if (s < kMinSeconds)
        s = kMinSeconds;
    if (s > kMaxSeconds)
        s = kMaxSeconds;
    int64_t days = floor_div(s, kDay);
    int tod = (int)(s - days * kDay);
    int y, m, d;
    civil_from_days(days, &y, &m, &d);
    uint64_t v = bcd(y, 4) << 40 | bcd(m, 2) << 32 | bcd(d, 2) << 24 | bcd(tod / 3600, 2) << 16 |
                 bcd(tod / 60 % 60, 2) << 8 | bcd(tod % 60, 2);
    return v << 8;
}

/* 23:59:59 of a day. */
int64_t day_last_second(int64_t days) { return days * kDay + kDay - 1; }

}  // namespace

int dm_base_interval(int interval)
{
    if (interval >= ZX_DM_BAR_30MIN && interval <= ZX_DM_BAR_4HOUR)
        return ZX_DM_BAR_30MIN;
    if (interval >= ZX_DM_BAR_DAY && interval <= ZX_DM_BAR_YEAR)
        return ZX_DM_BAR_DAY;
    return ZX_DM_BAR_1MIN;
}

zx_dm_time dm_time_add_seconds(zx_dm_time t, int seconds)
{
    return from_seconds(to_seconds(t) + seconds);
}

zx_dm_time dm_time_date(zx_dm_time t)
{
    return t & 0xFFFFFFFF00000000ull;
}

zx_dm_time dm_bar_key(zx_dm_time t, int interval)
{
    int64_t s = to_seconds(t);
    int64_t days = floor_div(s, kDay);
    int64_t tod = s - days * kDay;
    int64_t step = 0; /* period length in seconds for intraday intervals */
    switch (interval) {
    case ZX_DM_BAR_5MIN: step = 300; break;
    case ZX_DM_BAR_10MIN: step = 600; break;
    case ZX_DM_BAR_15MIN: step = 900; break;
    case ZX_DM_BAR_30MIN: step = 1800; break;
    case ZX_DM_BAR_60MIN: step = 3600; break;
    case ZX_DM_BAR_2HOUR: step = 7200; break;
    case ZX_DM_BAR_4HOUR: step = 14400; break;
    case ZX_DM_BAR_DAY:
        return from_seconds(day_last_second(days));
    case ZX_DM_BAR_WEEK: {
        int w = (int)((days % 7 + 7 + 4) % 7); /* 1970-01-01 was a Thursday; 0 = Sunday */
        return from_seconds(day_last_second(w >= 1 ? days + (5 - w) : days - 2));
    }
    case ZX_DM_BAR_MONTH:
    case ZX_DM_BAR_QUARTER:
    case ZX_DM_BAR_YEAR: {
        int y, m, d;
        civil_from_days(days, &y, &m, &d);
        int next = interval == ZX_DM_BAR_MONTH     ? m + 1
                   : interval == ZX_DM_BAR_QUARTER ? (m - 1) / 3 * 3 + 4
                                                   : 13;
        if (next == 13) {
            next = 1;
            y++;
        }
        return from_seconds(day_last_second(days_from_civil(y, next, 1) - 1));
    }
    default: step = 60; break;
    }
    return from_seconds(days * kDay + tod / step * step + step);
}

zx_dm_time dm_bar_key_of(int interval, zx_dm_time t)
{
    if (interval >= ZX_DM_BAR_DAY && interval <= ZX_DM_BAR_YEAR)
        return dm_bar_key(t, interval);
    return dm_bar_key(dm_time_add_seconds(t, -1), interval);
}

zx_dm_time dm_base_key(zx_dm_time t, int base)
{
    zx_dm_time key = dm_bar_key(t, base);
    return base == ZX_DM_BAR_DAY ? dm_time_date(key) : key;
}

void dm_block_bounds(int base, zx_dm_time key, zx_dm_time *start, zx_dm_time *end,
                     int32_t *capacity)
{
    int64_t days = floor_div(to_seconds(key), kDay);
    int y, m, d;
    civil_from_days(days, &y, &m, &d);
    int64_t first, next;
    if (base == ZX_DM_BAR_DAY) {
        first = days_from_civil(y, 1, 1);
        next = days_from_civil(y + 1, 1, 1);
        *capacity = 366;
    } else if (base == ZX_DM_BAR_30MIN) {
        first = days_from_civil(y, m, 1);
        next = m == 12 ? days_from_civil(y + 1, 1, 1) : days_from_civil(y, m + 1, 1);
        *capacity = 1488;
    } else {
        first = days;
        next = days + 1;
        *capacity = 1440;
    }
    *start = from_seconds(first * kDay);
    /* The last block's end would lie past the range of packed times: one
     * above the last packed second still holds every key of the block
     * (keys there are clamped to that second) and prints as that second. */
    *end = next * kDay > kMaxSeconds ? from_seconds(kMaxSeconds) + 1 : from_seconds(next * kDay);
}
