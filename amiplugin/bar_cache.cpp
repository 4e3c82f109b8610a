/*
 * Keeps a bounded run of records, dropping the oldest from the front while counting the drops, so
 * positions outlive the shifting.
 */
#include "bar_cache.h"

#include <cstring>

BarCache::BarCache(uint32_t capacity, int32_t intervalSeconds, bool newestFirst)
    : capacity(capacity), intervalSeconds(intervalSeconds), newestFirst(newestFirst) {}

// The returned reference holds only until the next Append, which may shift or reallocate the
// records.
HostQuotation& BarCache::Append() {
  if (!bars.empty() && bars.size() >= capacity) {
    bars.erase(bars.begin());
    ++dropped;
  }
  HostQuotation record;
  std::memset(&record, 0, sizeof record);
  bars.push_back(record);
  return bars.back();
}

HostQuotation* BarCache::Last() {
  return bars.empty() ? nullptr : &bars.back();
}

HostQuotation* BarCache::At(uint64_t position) {
  // With 3 dropped and 5 held, positions 3 to 7 resolve; testing dropped first keeps the unsigned
  // subtraction from wrapping.
  if (position < dropped || position - dropped >= bars.size()) return nullptr;
  return &bars[size_t(position - dropped)];
}

void BarCache::EnsureAggregator(const HostQuotation& seed) {
  if (!aggregator) aggregator.reset(new TickAggregator(*this, intervalSeconds, seed));
}
