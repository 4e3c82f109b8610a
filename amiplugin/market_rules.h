// The plug-in's market-data rules that need no server program: the bar
// interval asked for a host periodicity, the length of a history request,
// a quote written into the host's recent-info record, and symbol texts.
#ifndef ZX_AMIPLUGIN_MARKET_RULES_H
#define ZX_AMIPLUGIN_MARKET_RULES_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "host_records.h"
#include "zarnocom2.h"

// Host periodicities below this many seconds are served from trades,
// the others from bars.
const int kTicksBelowSeconds = 60;

// The server's bar interval (ZxBarInterval) for a host periodicity in
// seconds; five-minute bars for any periodicity without one of its own.
LONG BarIntervalFor(int periodicity);

// The count of a bar request that continues the host's records from its
// last record `last` up to `now`: the whole periods between them (negative
// with `last` in the past) less 2, clamped to the 32-bit range less its
// lowest value so that its magnitude stays representable.
LONG ContinuationCount(const SYSTEMTIME& last, const SYSTEMTIME& now, int periodicity);

// The recent-info record's validity bits for a ticker of the symbol
// directory (indexFlag is its directory record's index flag), or for one
// the directory does not know.
int32_t RecentInfoValidity(bool inDirectory, float indexFlag);

// Writes one quote into the record: the previous last, the quote's prices,
// sizes and volumes (integers truncated and clamped to 32 bits), the change
// from the close, the dates and times of the quote, status 15, size 192.
void ApplyQuote(HostRecentInfo& record, const ZxQuote& quote);

// A symbol from the server program in the ANSI code page, all of its
// length; null is empty.
std::string SymbolText(BSTR symbol);

#endif
