// Times, trades and records for the bar cache tests.
#ifndef ZX_TESTS_AMIPLUGIN_BAR_TEST_SUPPORT_H
#define ZX_TESTS_AMIPLUGIN_BAR_TEST_SUPPORT_H

#include <windows.h>
#include <oleauto.h>

#include <cstring>

#include "bar_time.h"
#include "host_records.h"
#include "zarnocom2.h"

// The day of week and the milliseconds stay zero.
inline SYSTEMTIME Time(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME t;
  std::memset(&t, 0, sizeof t);
  t.wYear = WORD(y);
  t.wMonth = WORD(mo);
  t.wDay = WORD(d);
  t.wHour = WORD(h);
  t.wMinute = WORD(mi);
  t.wSecond = WORD(s);
  return t;
}

inline ZxTick Trade(const SYSTEMTIME& t, double price, double volume = 1,
                    LONG action = 0, double openInt = 0) {
  ZxTick trade;
  std::memset(&trade, 0, sizeof trade);
  // The conversion takes a non-const pointer, hence the copy. The result counts days from 30
  // December 1899 with the time as a fraction: noon on 1 January 2000 is 36526.5.
  SYSTEMTIME copy = t;
  SystemTimeToVariantTime(&copy, &trade.datetime);
  trade.price = price;
  trade.volume = volume;
  trade.action = action;
  trade.open_int = openInt;
  return trade;
}

// A bar as a history reply leaves it: dated t, all four prices `price`.
inline HostQuotation Bar(const SYSTEMTIME& t, float price, bool intraday = true) {
  HostQuotation r;
  // Fields not set below, such as the volume, stay zero.
  std::memset(&r, 0, sizeof r);
  WriteQuotationDate(r, t, intraday);
  r.open = r.high = r.low = r.close = price;
  return r;
}

// Compares field by field, because comparing the whole structures would also count the day of week
// and milliseconds, which Time leaves zero but system conversions may fill.
inline bool SameSecond(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

#endif
