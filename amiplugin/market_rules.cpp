/*
 * Rules that turn host values into server requests and server quotes into host records. A history
 * request takes its interval from a fixed table and its length from the time between two dates. A
 * quote is written over the caller's recent-info record in place, with its OLE date split into
 * separate decimal date and time numbers. No state is kept between calls.
 */
#include "market_rules.h"

#include <oleauto.h>

#include <cstring>

#include "bar_time.h"
#include "bstr.h"
#include "host_numbers.h"

namespace {

struct IntervalOf {
  int seconds;
  LONG interval;
};

// Month and quarter bars are never asked for.
const IntervalOf kIntervals[] = {
    {60, ZxBarInterval_1Min},       {300, ZxBarInterval_5Min},     {600, ZxBarInterval_10Min},
    {900, ZxBarInterval_15Min},     {1800, ZxBarInterval_30Min},   {3600, ZxBarInterval_60Min},
    {7200, ZxBarInterval_2Hour},    {14400, ZxBarInterval_4Hour},  {86400, ZxBarInterval_Day},
    {604800, ZxBarInterval_Week},   {31536000, ZxBarInterval_Year},
};

const int32_t kValidFields = 0x61FF;
// Without the bid and ask sizes and prices (bits 3, 4, 7, 8): an index has
// none.
const int32_t kIndexValidFields = 0x6067;

// Decimal digits in the order year, month, day: 5 March 2024 gives 20240305.
int32_t DateNumber(const SYSTEMTIME& t) {
  return t.wYear * 10000 + t.wMonth * 100 + t.wDay;
}

// Hours, minutes, seconds as one number, so a leading zero is lost: 09:05:07 gives 90507.
int32_t TimeNumber(const SYSTEMTIME& t) {
  return t.wHour * 10000 + t.wMinute * 100 + t.wSecond;
}

}  // namespace

LONG BarIntervalFor(int periodicity) {
  for (const IntervalOf& entry : kIntervals)
    if (entry.seconds == periodicity) return entry.interval;
  return ZxBarInterval_5Min;
}

LONG ContinuationCount(const SYSTEMTIME& last, const SYSTEMTIME& now, int periodicity) {
  if (periodicity == 0) return -2;
  // The division truncates toward zero: with 60-second bars and a last record 630 seconds old,
  // -630 / 60 is -10, and less 2 gives -12. The count stays in 64 bits until the clamps below have
  // run.
  const int64_t count = (SecondsSince1601(last) - SecondsSince1601(now)) / periodicity - 2;
  if (count > INT32_MAX) return INT32_MAX;
  if (count < -INT32_MAX) return -INT32_MAX;
  return LONG(count);
}

int32_t RecentInfoValidity(bool inDirectory, float indexFlag) {
  if (!inDirectory) return 0;
  return indexFlag == 1.0f ? kIndexValidFields : kValidFields;
}

void ApplyQuote(HostRecentInfo& record, const ZxQuote& quote) {
  SYSTEMTIME t;
  SystemTimeFromOleDate(quote.datetime, t);
  // Must come before the next line, which overwrites the old last price.
  record.previousLast = record.last;
  record.last = float(quote.last);
  record.ask = float(quote.ask);
  record.bid = float(quote.bid);
  record.askSize = ClampToInt32(quote.asksize);
  record.bidSize = ClampToInt32(quote.bidsize);
  record.high = float(quote.high);
  record.low = float(quote.low);
  record.open = float(quote.open);
  record.totalVolume = ClampToInt32(quote.volume);
  record.openInterest = float(quote.open_int);
  record.tradeVolume = ClampToInt32(quote.size);
  // Subtracted in double and narrowed afterwards, so the rounding of the two prices to float does
  // not add up in a small change.
  record.change = float(quote.last - quote.close);
  record.updateDate = record.changeDate = DateNumber(t);
  record.updateTime = record.changeTime = TimeNumber(t);
  record.status = 15;
  record.size = sizeof record;
}

std::string SymbolText(BSTR symbol) {
  return comkit::Bstr::Narrow(symbol, CP_ACP);
}
