// The host's legacy 30-byte quotation records (GetQuotes) to and from the
// 40-byte ones the plug-in's caches hold.
#ifndef ZX_AMIPLUGIN_LEGACY_QUOTES_H
#define ZX_AMIPLUGIN_LEGACY_QUOTES_H

#include <cstdint>

#include "host_records.h"

// The legacy packed date as the 40-byte record's two date words: year +
// 1900, seconds 63 for the marker 15 and field x 5 otherwise; milliseconds,
// sub-milliseconds, flag and reserved bits 0.
void LegacyDateToPacked(uint32_t legacy, HostQuotation& record);
// The record's date in the legacy packing: year - 1900 modulo 256, seconds
// 63 as the marker 15 and seconds / 5 otherwise; milliseconds and flags
// dropped.
uint32_t PackedDateToLegacy(const HostQuotation& record);

// The legacy record's date, prices, volume and open interest into a
// 40-byte record; its auxiliary fields are left as they are.
void FromLegacy(const HostLegacyQuotation& legacy, HostQuotation& record);
// The record's date, prices, volume and open interest into the legacy
// record (volume and open interest truncated and clamped to 32 bits); its
// last two bytes are left as they are.
void ToLegacy(const HostQuotation& record, HostLegacyQuotation& legacy);

#endif
