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

// One instrument of the host's database (stock information). The plug-in
// starts from a zeroed record and sets only the named fields; texts are
// zero-terminated in the ANSI code page.
struct HostStockInfo {
  char ticker[48];
  char alias[48];
  char reserved96[48];
  char fullName[128];
  char reserved272[204];
  int32_t marketId;          // index of the host's market category
  int32_t groupId;           // index of the host's group category
  char reserved484[20];
  float priceStep;
  float lotSize;
  char reserved512[4];
  int32_t decimals;
  char reserved520[24];
  uint32_t expiryLow;        // packed as HostQuotation's date
  uint32_t expiryHigh;
  char reserved552[224];
  float indexFlag;           // 1.0 for an index instrument
  char reserved780[396];
};
static_assert(sizeof(HostStockInfo) == 1176, "host stock information is 1176 bytes");
static_assert(offsetof(HostStockInfo, alias) == 48, "alias at 48");
static_assert(offsetof(HostStockInfo, fullName) == 144, "full name at 144");
static_assert(offsetof(HostStockInfo, marketId) == 476, "market at 476");
static_assert(offsetof(HostStockInfo, groupId) == 480, "group at 480");
static_assert(offsetof(HostStockInfo, priceStep) == 504, "price step at 504");
static_assert(offsetof(HostStockInfo, lotSize) == 508, "lot size at 508");
static_assert(offsetof(HostStockInfo, decimals) == 516, "decimals at 516");
static_assert(offsetof(HostStockInfo, expiryLow) == 544, "expiry date at 544");
static_assert(offsetof(HostStockInfo, indexFlag) == 776, "index flag at 776");

// Host category kinds of HostInfoSite::SetCategoryName.
const int kHostCategoryMarket = 0;
const int kHostCategoryGroup = 1;

// The host's information site: a table of plain caller-cleans functions
// that Configure hands the plug-in. The plug-in calls only the two named
// ones; the other slots are the host's own business.
struct HostInfoSite {
  int32_t size;              // of the table, set by the host
  void* reserved4[2];
  // Names the index-th category of the given kind.
  int(__cdecl* SetCategoryName)(int category, int index, const char* name);
  void* reserved16[3];
  // Adds the instrument ticker (or finds it) and returns its record, which
  // stays the host's; null when the host adds none.
  HostStockInfo*(__cdecl* AddStockNew)(const char* ticker);
};
static_assert(offsetof(HostInfoSite, SetCategoryName) == 12, "set category name at 12");
static_assert(offsetof(HostInfoSite, AddStockNew) == 28, "add stock at 28");

#endif
