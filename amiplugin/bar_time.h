// Time conversions of the plug-in's bar cache: whole seconds since
// 1601-01-01 (the system's file-time origin), trade times given as OLE
// dates, and the packed date of the host's quotation record.
#ifndef ZX_AMIPLUGIN_BAR_TIME_H
#define ZX_AMIPLUGIN_BAR_TIME_H

#include <windows.h>

#include <cstdint>

#include "host_records.h"

// Whole seconds since 1601-01-01 of t, the remainder dropped. A time the
// system cannot convert (month 0, for example) counts as 0, the origin.
int64_t SecondsSince1601(const SYSTEMTIME& t);

// The time `seconds` after 1601-01-01 (milliseconds 0). False when the
// system cannot represent it; out is then zeroed.
bool SystemTimeFromSeconds(int64_t seconds, SYSTEMTIME& out);

// An OLE date as the system converts it (whole seconds). False when the
// date is outside the system's range; out is then zeroed.
bool SystemTimeFromOleDate(double date, SYSTEMTIME& out);

// Writes t into the record's packed date: sets the flag bit; with
// `intraday`, also clears the sub-milliseconds and puts milliseconds,
// second, minute and hour; always puts day, month and year. Bits not named
// keep their value.
void WriteQuotationDate(HostQuotation& record, const SYSTEMTIME& t, bool intraday);

// The record's date (milliseconds and day of week 0).
SYSTEMTIME ReadQuotationDate(const HostQuotation& record);

#endif
