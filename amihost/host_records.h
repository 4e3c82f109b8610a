// The charting host's data plug-in records, as both sides of the plug-in
// boundary see them: the plug-in (amiplugin/) fills them and our test host
// (tools/amihost/) reads them. Only the fields the plug-in reads or writes
// are named; the rest is kept as opaque room so that offsets and sizes match
// the host's layout exactly.
#ifndef ZX_AMIHOST_HOST_RECORDS_H
#define ZX_AMIHOST_HOST_RECORDS_H

#include <cstddef>
#include <cstdint>

// Plug-in information, filled by GetPluginInfo.
struct HostPluginInfo {
  int32_t size;              // 152
  int32_t type;              // 2: data plug-in
  int32_t version;           // major * 10000 + minor * 100 + release
  int32_t idCode;            // four characters, the first in the top byte
  char name[64];
  char vendor[64];
  int32_t certificate;
  int32_t minHostVersion;
};
static_assert(sizeof(HostPluginInfo) == 152, "host plug-in information is 152 bytes");
static_assert(offsetof(HostPluginInfo, vendor) == 80, "vendor at 80");
static_assert(offsetof(HostPluginInfo, minHostVersion) == 148, "minimum version at 148");

// One quotation. The date is packed into two words:
//   low:  bit 0 plug-in flag, bits 1-5 reserved, 6-15 sub-milliseconds,
//         16-25 milliseconds, 26-31 seconds;
//   high: bits 0-5 minute, 6-10 hour, 11-15 day, 16-19 month, 20-31 year.
struct HostQuotation {
  uint32_t dateLow;
  uint32_t dateHigh;
  float close;
  float open;
  float high;
  float low;
  float volume;
  float openInterest;
  float aux1;
  float aux2;
};
static_assert(sizeof(HostQuotation) == 40, "host quotation is 40 bytes");
static_assert(offsetof(HostQuotation, close) == 8, "close at 8");
static_assert(offsetof(HostQuotation, aux2) == 36, "aux2 at 36");

#endif
