/*
 * Translates quotation records between the host's legacy layout and its packed one. Prices are
 * copied as they are, while dates and volumes lose precision on the way.
 */
#include "legacy_quotes.h"

#include "host_numbers.h"

namespace {

uint32_t Bits(uint32_t word, int low, int count) {
  return (word >> low) & ((1u << count) - 1);
}

const uint32_t kSecondsMarker = 15;
const uint32_t kMarkedSeconds = 63;

}  // namespace

void LegacyDateToPacked(uint32_t legacy, HostQuotation& record) {
  // Legacy seconds are stored in steps of five: 37 is written as 7 and reads back as 35. The value
  // 15 is a marker, exchanged with 63 in both directions.
  const uint32_t fifths = Bits(legacy, 0, 4);
  const uint32_t seconds = fifths == kSecondsMarker ? kMarkedSeconds : fifths * 5;
  // Assigns the whole word, so its lower 26 bits become zero.
  record.dateLow = seconds << 26;
  record.dateHigh = (Bits(legacy, 24, 8) + 1900) << 20 | Bits(legacy, 20, 4) << 16 |
                    Bits(legacy, 15, 5) << 11 | Bits(legacy, 10, 5) << 6 | Bits(legacy, 4, 6);
}

uint32_t PackedDateToLegacy(const HostQuotation& record) {
  const uint32_t seconds = Bits(record.dateLow, 26, 6);
  const uint32_t fifths = seconds == kMarkedSeconds ? kSecondsMarker : seconds / 5;
  const uint32_t year = Bits(record.dateHigh, 20, 12);
  // One byte holds the year from 1900, so 2024 is stored as 124; years outside 1900 to 2155 wrap.
  return ((year - 1900) & 0xFF) << 24 | Bits(record.dateHigh, 16, 4) << 20 |
         Bits(record.dateHigh, 11, 5) << 15 | Bits(record.dateHigh, 6, 5) << 10 |
         Bits(record.dateHigh, 0, 6) << 4 | fifths;
}

void FromLegacy(const HostLegacyQuotation& legacy, HostQuotation& record) {
  LegacyDateToPacked(legacy.date, record);
  record.close = legacy.close;
  record.open = legacy.open;
  record.high = legacy.high;
  record.low = legacy.low;
  record.volume = float(legacy.volume);
  record.openInterest = float(legacy.openInterest);
}

void ToLegacy(const HostQuotation& record, HostLegacyQuotation& legacy) {
  legacy.date = PackedDateToLegacy(record);
  legacy.close = record.close;
  legacy.open = record.open;
  legacy.high = record.high;
  legacy.low = record.low;
  // A volume of 2147483647 rounds up to 2147483648 as a float; clamping restores it.
  legacy.volume = ClampToInt32(record.volume);
  legacy.openInterest = ClampToInt32(record.openInterest);
}
