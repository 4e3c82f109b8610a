// The plug-in's per-symbol store of host quotation records (oldest first,
// bounded by the host's array size) and the aggregator that turns live
// trades into those records. The feed object owns one cache per server
// symbol; history replies fill it and live trades go through its
// aggregator. Host thread only; nothing is locked.
#ifndef ZX_AMIPLUGIN_BAR_CACHE_H
#define ZX_AMIPLUGIN_BAR_CACHE_H

#include <windows.h>

#include <cstdint>
#include <vector>
#include <memory>

#include "host_records.h"
#include "zarnocom2.h"

class BarCache;

// Where trades go: one record per trade (interval 0) or bars on a fixed grid
// of intervalSeconds whose stamps are the ends of their intervals.
class TickAggregator {
 public:
  // The time stamp of the current bar comes from the seed's date.
  TickAggregator(BarCache& cache, int32_t intervalSeconds, const HostQuotation& seed);

  // Applies one trade (callers pass trades oldest first): merges it into the
  // current bar, opens a new bar, or drops it when it is two intervals or
  // more older than the current bar. A trade whose date the system cannot
  // convert is dropped.
  void AddTick(const ZxTick& trade);
  // The interval-0 form: one record per trade at or after the seed's second.
  void AddTickRecord(const ZxTick& trade);

  const SYSTEMTIME& BarTime() const { return barTime; }

 private:
  BarCache& cache;
  // The current bar as a position counted from the cache's first record
  // ever (see BarCache::Position), so that it keeps designating the same
  // record, or none, when older records are dropped.
  bool hasCurrentBar = false;
  uint64_t currentBar = 0;
  int32_t intervalSeconds;
  SYSTEMTIME barTime;
};

class BarCache {
 public:
  BarCache(uint32_t capacity, int32_t intervalSeconds, bool newestFirst = false);
  BarCache(const BarCache&) = delete;
  BarCache& operator=(const BarCache&) = delete;

  // Drops the oldest record when the cache is full, then appends a zeroed
  // record and returns it. A cache of capacity 0 keeps the newest record
  // only: a store that must hand back a record cannot stay empty.
  HostQuotation& Append();
  // The newest record, or null when the cache is empty.
  HostQuotation* Last();
  // Makes the aggregator from the seed when there is none yet; otherwise the
  // seed is ignored.
  void EnsureAggregator(const HostQuotation& seed);
  TickAggregator* Aggregator() { return aggregator.get(); }

  // Positions number records from the first one ever appended, so that they
  // survive the dropping of older records. At returns null for a position
  // whose record was dropped or not yet made.
  uint64_t PositionOfLast() const { return dropped + bars.size() - 1; }
  HostQuotation* At(uint64_t position);

  std::vector<HostQuotation> bars;
  std::unique_ptr<TickAggregator> aggregator;
  uint32_t capacity;
  int32_t intervalSeconds;
  bool newestFirst;
  // The tag of the history request that fills this cache (0: none).
  uint64_t request = 0;

 private:
  uint64_t dropped = 0;
};

#endif
