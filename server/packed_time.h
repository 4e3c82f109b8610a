// Conversion between the data manager's packed-BCD timestamps (zx_dm_time,
// the digits YYYYMMDDHHMMSS as nibbles, lowest byte 0, 0 = no time) and OLE
// DATE values (days since 1899-12-30; for negative values the fraction
// counts forward from the start of the day the integer part names). No
// time-zone conversion in either direction.
#ifndef ZX_SERVER_PACKED_TIME_H
#define ZX_SERVER_PACKED_TIME_H

#include "zx_dm_types.h"

// The OLE DATE of t. 0 for the zero timestamp, and also for a value that is
// no timestamp: a nibble above the lowest byte that is no decimal digit, or
// a month outside 1 to 12. An hour above 23 or a day beyond the month's end
// simply adds its amount.
double PackedTimeToDate(zx_dm_time t);

// The packed timestamp of d, brought to the nearest second. 0 (no time) for
// NaN, infinities and any DATE outside 0001-01-01 00:00:00 to
// 9999-12-31 23:59:59 after rounding. Inverse of PackedTimeToDate for whole
// seconds.
zx_dm_time DateToPackedTime(double d);

#endif
