#include "bar_cache.h"

#include <cstdlib>

#include "bar_time.h"

namespace {

const int32_t kDaySeconds = 86400;

void FillNewRecord(HostQuotation& record, float price, const ZxTick& trade) {
  record.close = record.open = record.high = record.low = price;
  record.volume += float(trade.volume);
  record.openInterest = float(trade.open_int);
}

}  // namespace

TickAggregator::TickAggregator(BarCache& cache, int32_t intervalSeconds,
                               const HostQuotation& seed)
    : cache(cache), intervalSeconds(intervalSeconds), barTime(ReadQuotationDate(seed)) {}

void TickAggregator::AddTick(const ZxTick& trade) {
  if (intervalSeconds == 0) {
    AddTickRecord(trade);
    return;
  }
  SYSTEMTIME t;
  if (!SystemTimeFromOleDate(trade.datetime, t)) return;
  if (intervalSeconds >= kDaySeconds) {
    barTime.wHour = 23;
    barTime.wMinute = 59;
    barTime.wSecond = 0;
    barTime.wMilliseconds = 0;
  }
  const int64_t R = SecondsSince1601(barTime);
  const int64_t D = R - SecondsSince1601(t);
  // Negative intervals come only from a broken request; they bucket like
  // their magnitude rather than dividing by a sign the grid cannot have.
  const int64_t interval = std::llabs(int64_t(intervalSeconds));
  if (D > 0 && D / interval >= 2) return;

  // A current bar that the cache has dropped since counts as none.
  HostQuotation* bar = hasCurrentBar ? cache.At(currentBar) : nullptr;
  if (!bar && (bar = cache.Last()) != nullptr) {
    hasCurrentBar = true;
    currentBar = cache.PositionOfLast();
  }
  const float price = float(trade.price);
  if (bar && D > 0) {
    if (!(price < bar->high)) bar->high = price;
    if (price <= bar->low) bar->low = price;
    bar->close = price;
    bar->volume += float(trade.volume);
    bar->openInterest = float(trade.open_int);
    return;
  }

  HostQuotation& record = cache.Append();
  hasCurrentBar = true;
  currentBar = cache.PositionOfLast();
  // The grid step count and its product stay in 64 bits: a trade far from
  // the seed (or a seed without a valid date) would wrap a 32-bit product.
  const int64_t n = std::llabs(D / interval) + 1;
  SystemTimeFromSeconds(R + interval * n, barTime);
  WriteQuotationDate(record, barTime, intervalSeconds < kDaySeconds);
  FillNewRecord(record, price, trade);
}

void TickAggregator::AddTickRecord(const ZxTick& trade) {
  SYSTEMTIME t;
  if (!SystemTimeFromOleDate(trade.datetime, t)) return;
  if (SecondsSince1601(t) < SecondsSince1601(barTime)) return;
  HostQuotation& record = cache.Append();
  hasCurrentBar = true;
  currentBar = cache.PositionOfLast();
  WriteQuotationDate(record, t, true);
  FillNewRecord(record, float(trade.price), trade);
  if (trade.action == 1 || trade.action == 2) record.aux1 = float(trade.action);
}
