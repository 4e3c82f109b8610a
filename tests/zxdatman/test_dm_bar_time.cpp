// Bucketing of times into bar periods, straight against the key functions:
// period ends, week starts, leap Februaries, quarters, years and the
// boundary second; calendar additions and the base-bar blocks.
#include "parse_support.h"

#include "dm_bars.h"

namespace {

struct KeyCase {
    int interval;
    uint64_t time, key;  // digits YYYYMMDDHHMMSS
};

const KeyCase kKeys[] = {
    // One minute; the boundary second opens the next bar.
    {ZX_DM_BAR_1MIN, 20120214100459, 20120214100500},
    {ZX_DM_BAR_1MIN, 20120214100500, 20120214100600},
    {ZX_DM_BAR_1MIN, 20120228235930, 20120229000000},
    {ZX_DM_BAR_1MIN, 20121231235900, 20130101000000},
    {ZX_DM_BAR_TICK, 20120214100459, 20120214100500},
    {99, 20120214100459, 20120214100500},
    {-1, 20120214100459, 20120214100500},
    // Intraday periods end on multiples of their length.
    {ZX_DM_BAR_5MIN, 20120214100459, 20120214100500},
    {ZX_DM_BAR_5MIN, 20120214100500, 20120214101000},
    {ZX_DM_BAR_10MIN, 20120214101530, 20120214102000},
    {ZX_DM_BAR_15MIN, 20120214101530, 20120214103000},
    {ZX_DM_BAR_30MIN, 20120214102959, 20120214103000},
    {ZX_DM_BAR_30MIN, 20120214103000, 20120214110000},
    {ZX_DM_BAR_60MIN, 20120214230000, 20120215000000},
    {ZX_DM_BAR_2HOUR, 20120214115959, 20120214120000},
    {ZX_DM_BAR_2HOUR, 20120214130000, 20120214140000},
    {ZX_DM_BAR_4HOUR, 20120214210000, 20120215000000},
    {ZX_DM_BAR_4HOUR, 20121231200000, 20130101000000},
    // Days end at 23:59:59 of the same date.
    {ZX_DM_BAR_DAY, 20120214101530, 20120214235959},
    {ZX_DM_BAR_DAY, 20120214000000, 20120214235959},
    // Weeks run Monday to Sunday and are keyed with their Friday.
    {ZX_DM_BAR_WEEK, 20120213000000, 20120217235959},  // Monday
    {ZX_DM_BAR_WEEK, 20120214101530, 20120217235959},  // Tuesday
    {ZX_DM_BAR_WEEK, 20120217235959, 20120217235959},  // Friday
    {ZX_DM_BAR_WEEK, 20120218120000, 20120217235959},  // Saturday
    {ZX_DM_BAR_WEEK, 20120219235959, 20120217235959},  // Sunday
    {ZX_DM_BAR_WEEK, 20120101120000, 20111230235959},  // Sunday on New Year's Day
    {ZX_DM_BAR_WEEK, 20121231090000, 20130104235959},  // Monday on New Year's Eve
    {ZX_DM_BAR_WEEK, 20120227090000, 20120302235959},  // Monday before a leap day
    // Months, with leap Februaries (2000 leap, 1900 not).
    {ZX_DM_BAR_MONTH, 20120215120000, 20120229235959},
    {ZX_DM_BAR_MONTH, 20130215120000, 20130228235959},
    {ZX_DM_BAR_MONTH, 20000210000000, 20000229235959},
    {ZX_DM_BAR_MONTH, 19000210000000, 19000228235959},
    {ZX_DM_BAR_MONTH, 20121205000000, 20121231235959},
    {ZX_DM_BAR_MONTH, 20120430235959, 20120430235959},
    // Quarters.
    {ZX_DM_BAR_QUARTER, 20120101000000, 20120331235959},
    {ZX_DM_BAR_QUARTER, 20120401000000, 20120630235959},
    {ZX_DM_BAR_QUARTER, 20120930235959, 20120930235959},
    {ZX_DM_BAR_QUARTER, 20121120101500, 20121231235959},
    // Years.
    {ZX_DM_BAR_YEAR, 20120615101500, 20121231235959},
    {ZX_DM_BAR_YEAR, 20120101000000, 20121231235959},
};

TEST(DmBarTime, KeysOfEveryInterval)
{
    for (const KeyCase &c : kKeys)
        EXPECT_EQ(dm_bar_key(packed_time(c.time), c.interval), packed_time(c.key))
            << "interval " << c.interval << " time " << c.time;
}

// A base bar's key maps to the bar of the asked interval that contains its
// period: intraday keys are period ends, day-base keys are dates.
TEST(DmBarTime, KeyOfBaseBarKeys)
{
    const KeyCase cases[] = {
        {ZX_DM_BAR_5MIN, 20120214100500, 20120214100500},
        {ZX_DM_BAR_5MIN, 20120214100600, 20120214101000},
        {ZX_DM_BAR_1MIN, 20120215000000, 20120215000000},
        {ZX_DM_BAR_60MIN, 20120215000000, 20120215000000},  // the hour ending at midnight
        {ZX_DM_BAR_4HOUR, 20120214203000, 20120215000000},
        {ZX_DM_BAR_DAY, 20120214000000, 20120214235959},
        {ZX_DM_BAR_WEEK, 20120219000000, 20120217235959},
        {ZX_DM_BAR_MONTH, 20120201000000, 20120229235959},
    };
    for (const KeyCase &c : cases)
        EXPECT_EQ(dm_bar_key_of(c.interval, packed_time(c.time)), packed_time(c.key))
            << "interval " << c.interval << " key " << c.time;
}

TEST(DmBarTime, AddingSecondsFollowsTheCalendar)
{
    struct {
        uint64_t time;
        int seconds;
        uint64_t result;
    } cases[] = {
        {20120228235959, 1, 20120229000000},
        {20120301000000, -1, 20120229235959},
        {20130301000000, -1, 20130228235959},
        {19000301000000, -1, 19000228235959},
        {20121231235959, 1, 20130101000000},
        {20120101000000, 366 * 86400, 20130101000000},
        {20120214101530, 0, 20120214101530},
        // Clamped at the ends of what a packed time can say.
        {99991231235959, 1, 99991231235959},
        {101000000, -1, 101000000},
    };
    for (auto &c : cases)
        EXPECT_EQ(dm_time_add_seconds(packed_time(c.time), c.seconds), packed_time(c.result))
            << c.time << " + " << c.seconds;
}

// Server data may hold any nibbles: out-of-range fields roll over instead
// of producing a key that no block range holds.
TEST(DmBarTime, OutOfRangeFieldsRollOver)
{
    EXPECT_EQ(dm_time_add_seconds(packed_time(20120230120000), 0), packed_time(20120301120000));
    EXPECT_EQ(dm_bar_key(packed_time(20120214107000), ZX_DM_BAR_1MIN), packed_time(20120214111100));
    zx_dm_time junk = 0xFFFFFFFFFFFFFF00ull;
    EXPECT_EQ(dm_bar_key(junk, ZX_DM_BAR_DAY), dm_time_date(dm_bar_key(junk, ZX_DM_BAR_DAY)) +
                                                   (packed_time(235959) & 0xFFFFFFFFull));
}

TEST(DmBarTime, BaseIntervalsAndBlocks)
{
    const int bases[14] = {1, 1, 1, 1, 1, 5, 5, 5, 5, 9, 9, 9, 9, 9};
    for (int i = 0; i < 14; i++)
        EXPECT_EQ(dm_base_interval(i), bases[i]) << i;
    EXPECT_EQ(dm_base_interval(14), 1);
    EXPECT_EQ(dm_base_interval(-5), 1);

    struct {
        int base;
        uint64_t key, start, end;
        int capacity;
    } cases[] = {
        {1, 20120214100500, 20120214000000, 20120215000000, 1440},
        {1, 20120229000000, 20120229000000, 20120301000000, 1440},
        {5, 20120214103000, 20120201000000, 20120301000000, 1488},
        {5, 20121210100000, 20121201000000, 20130101000000, 1488},
        {9, 20120214000000, 20120101000000, 20130101000000, 366},
    };
    for (auto &c : cases) {
        zx_dm_time start, end;
        int32_t capacity;
        dm_block_bounds(c.base, packed_time(c.key), &start, &end, &capacity);
        EXPECT_EQ(start, packed_time(c.start)) << c.key;
        EXPECT_EQ(end, packed_time(c.end)) << c.key;
        EXPECT_EQ(capacity, c.capacity) << c.key;
    }
    // The key of the last minute a packed time can say is clamped to its
    // last second, which the last day's block must still hold.
    for (int base : {1, 5, 9}) {
        zx_dm_time key = dm_base_key(packed_time(99991231235930), base);
        zx_dm_time start, end;
        int32_t capacity;
        dm_block_bounds(base, key, &start, &end, &capacity);
        EXPECT_LE(start, key) << base;
        EXPECT_LT(key, end) << base;
    }
    EXPECT_EQ(dm_base_key(packed_time(20120214101530), 9), packed_time(20120214000000));
    EXPECT_EQ(dm_base_key(packed_time(20120214101530), 5), packed_time(20120214103000));
}

}  // namespace
