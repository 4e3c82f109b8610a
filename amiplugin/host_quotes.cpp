/*
 * Answers the host's quotation calls from the process's feed. A quotes call resolves the ticker,
 * lets the feed request history if it has no cache yet, then copies out what the cache holds now;
 * later replies show up in later calls. The legacy form wraps this with a conversion in each
 * direction.
 */
#include "host_quotes.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ami_data_feed.h"
#include "legacy_quotes.h"
#include "market_rules.h"
#include "plugin_log.h"

int HostQuotesEx(const char* ticker, int periodicity, int lastValid, int size, HostQuotation* array) {
  const std::string name = ticker ? ticker : "";
  PluginLogLine("GetQuotes called: Size: " + LogInt(size) + " nLastValid: " + LogInt(lastValid) +
                " nPeriodicity: " + LogInt(periodicity) + " " + name);
  CAmiDataFeed* feed = TheFeed();
  if (!feed || !array) return lastValid + 1;
  const std::string symbol = LookupSymbol(name);
  if (symbol.empty()) return lastValid + 1;
  // The feed takes the last index of the array, hence size - 1.
  if (periodicity < kTicksBelowSeconds)
    feed->AskTicks(symbol, periodicity, size - 1, lastValid, array);
  else
    feed->AskBars(symbol, periodicity, size - 1, lastValid, array);
  // The request may have let calls in that ended the feed's market data,
  // never the feed itself (only Release does, on this thread).
  return feed->CopyBars(symbol, size, lastValid, array) + 1;
}

int HostQuotesLegacy(const char* ticker, int periodicity, int lastValid, int size,
                     HostLegacyQuotation* array) {
  std::vector<HostQuotation> copy;
  try {
    copy.resize(size_t(std::max(size, 0)));
  } catch (const std::bad_alloc&) {
    return lastValid + 1;
  }
  // Limits reading to the array: with size 100 and lastValid 120, records 0 to 99 are converted. A
  // null array gives -1 and skips the loop.
  const int valid = array ? std::min(lastValid, size - 1) : -1;
  for (int i = 0; i <= valid; ++i) FromLegacy(array[i], copy[size_t(i)]);
  const int count = HostQuotesEx(ticker, periodicity, lastValid, size, copy.empty() ? nullptr : copy.data());
  // The count can exceed size when lastValid did, so the copy back is limited separately.
  const int back = array ? std::min(count, size) : 0;
  for (int i = 0; i < back; ++i) ToLegacy(copy[size_t(i)], array[i]);
  return count;
}

HostRecentInfo* HostRecentInfoOf(const char* ticker) {
  CAmiDataFeed* feed = TheFeed();
  if (!feed) return nullptr;
  const std::string name = ticker ? ticker : "";
  const std::string symbol = LookupSymbol(name);
  if (symbol.empty()) return nullptr;
  // Must precede the lookup, because it creates the record that GetRecentRecord finds.
  feed->AddQuoteListener(name, symbol);
  return feed->GetRecentRecord(symbol);
}
