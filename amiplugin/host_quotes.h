// What the host's quotation exports do (GetQuotesEx, GetQuotes,
// GetRecentInfo) on the process's feed, apart from the exports themselves
// so that tests run them in-process. Host thread only.
#ifndef ZX_AMIPLUGIN_HOST_QUOTES_H
#define ZX_AMIPLUGIN_HOST_QUOTES_H

#include "host_records.h"

// The host's array (size records, lastValid the index of its last valid
// one) brought up to date for the ticker; the number of valid records.
// Without a feed, or for a ticker the directory does not know, the host's
// records stay as they are (lastValid + 1).
int HostQuotesEx(const char* ticker, int periodicity, int lastValid, int size, HostQuotation* array);
// The same on the host's legacy records, through a 40-byte copy. When the
// copy cannot be allocated the host's array is left alone.
int HostQuotesLegacy(const char* ticker, int periodicity, int lastValid, int size,
                     HostLegacyQuotation* array);
// The ticker's recent-info record (its quotes subscribed on the first
// call), or null without a feed, for an unknown ticker or while not
// connected. The record stays at its address until Release.
HostRecentInfo* HostRecentInfoOf(const char* ticker);

#endif
