/*
 * Converts between calendar times, counts of seconds and the host's bit-packed date. The file-time
 * and OLE conversions are left to the system; the packed date is handled field by field with
 * PutBits and GetBits. WriteQuotationDate and ReadQuotationDate must use the same shift and width
 * for a field, or a stored date reads back wrong.
 */
#include "bar_time.h"

#include <oleauto.h>

#include <cstring>

namespace {

const int64_t kTicksPerSecond = 10000000;

// Replaces the `width` (below 32) bits of word starting at `shift` with value.
void PutBits(uint32_t& word, int shift, int width, uint32_t value) {
  const uint32_t mask = ((1u << width) - 1u) << shift;
  // The second mask drops the bits of a value too wide for its field, so they cannot spill into
  // the neighbouring one.
  word = (word & ~mask) | ((value << shift) & mask);
}

uint32_t GetBits(uint32_t word, int shift, int width) {
  return (word >> shift) & ((1u << width) - 1u);
}

}  // namespace

int64_t SecondsSince1601(const SYSTEMTIME& t) {
  FILETIME ft = {};
  if (!SystemTimeToFileTime(&t, &ft)) return 0;
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return int64_t(ticks / kTicksPerSecond);
}

bool SystemTimeFromSeconds(int64_t seconds, SYSTEMTIME& out) {
  std::memset(&out, 0, sizeof out);
  // FileTimeToSystemTime takes counts below 2^63 only.
  if (seconds < 0 || seconds > INT64_MAX / kTicksPerSecond) return false;
  // The range check above keeps this product from overflowing.
  const uint64_t ticks = uint64_t(seconds) * kTicksPerSecond;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(ticks);
  ft.dwHighDateTime = DWORD(ticks >> 32);
  if (FileTimeToSystemTime(&ft, &out)) return true;
  // Zeroed again, so out holds zeros whatever the failed call left there.
  std::memset(&out, 0, sizeof out);
  return false;
}

bool SystemTimeFromOleDate(double date, SYSTEMTIME& out) {
  std::memset(&out, 0, sizeof out);
  if (VariantTimeToSystemTime(date, &out)) return true;
  std::memset(&out, 0, sizeof out);
  return false;
}

void WriteQuotationDate(HostQuotation& record, const SYSTEMTIME& t, bool intraday) {
  record.dateLow |= 1u;
  if (intraday) {
    PutBits(record.dateLow, 6, 10, 0);
    PutBits(record.dateLow, 16, 10, t.wMilliseconds);
    PutBits(record.dateLow, 26, 6, t.wSecond);
    PutBits(record.dateHigh, 0, 6, t.wMinute);
    PutBits(record.dateHigh, 6, 5, t.wHour);
  }
  // For 2024-03-15 10:30 written with intraday, dateHigh becomes 0x7E837A9E: 2024 << 20, 3 << 16,
  // 15 << 11, 10 << 6 and 30.
  PutBits(record.dateHigh, 11, 5, t.wDay);
  PutBits(record.dateHigh, 16, 4, t.wMonth);
  PutBits(record.dateHigh, 20, 12, t.wYear);
}

SYSTEMTIME ReadQuotationDate(const HostQuotation& record) {
  SYSTEMTIME t;
  std::memset(&t, 0, sizeof t);
  t.wYear = WORD(GetBits(record.dateHigh, 20, 12));
  t.wMonth = WORD(GetBits(record.dateHigh, 16, 4));
  t.wDay = WORD(GetBits(record.dateHigh, 11, 5));
  t.wHour = WORD(GetBits(record.dateHigh, 6, 5));
  t.wMinute = WORD(GetBits(record.dateHigh, 0, 6));
  t.wSecond = WORD(GetBits(record.dateLow, 26, 6));
  return t;
}
