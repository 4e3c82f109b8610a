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

// One quotation in the host's legacy form (GetQuotes): 30 bytes without
// padding, in arrays of stride 30. The date is packed into one word:
//   bits 0-3 seconds / 5 (15 is a marker), 4-9 minute, 10-14 hour,
//   15-19 day, 20-23 month, 24-31 year - 1900.
#pragma pack(push, 1)
struct HostLegacyQuotation {
  uint32_t date;
  float close;
  float open;
  float high;
  float low;
  int32_t volume;
  int32_t openInterest;
  char opaque28[2];          // neither read nor written
};
#pragma pack(pop)
static_assert(sizeof(HostLegacyQuotation) == 30, "host legacy quotation is 30 bytes");
static_assert(offsetof(HostLegacyQuotation, close) == 4, "close at 4");
static_assert(offsetof(HostLegacyQuotation, low) == 16, "low at 16");
static_assert(offsetof(HostLegacyQuotation, volume) == 20, "volume at 20");
static_assert(offsetof(HostLegacyQuotation, openInterest) == 24, "open interest at 24");

// The plug-in's status, filled by GetStatus (the size at offset 0 is
// neither read nor written).
struct HostPluginStatus {
  int32_t size;
  int32_t statusCode;
  uint32_t statusColor;      // COLORREF 0x00BBGGRR
  char longMessage[256];     // zero-terminated
  char shortMessage[32];     // zero-terminated
};
static_assert(sizeof(HostPluginStatus) == 300, "host plug-in status is 300 bytes");
static_assert(offsetof(HostPluginStatus, statusCode) == 4, "status code at 4");
static_assert(offsetof(HostPluginStatus, longMessage) == 12, "long message at 12");
static_assert(offsetof(HostPluginStatus, shortMessage) == 268, "short message at 268");

// Reason bits of a notification.
enum HostNotifyReason : int32_t {
  kHostDatabaseLoaded = 1,
  kHostDatabaseUnloaded = 2,
  kHostSettingsChanged = 4,
  kHostStatusRightClick = 8,
};

// A notification from the host; the plug-in reads the reason and the main
// window only (offsets as in the 32-bit programs both are).
struct HostPluginNotification {
  int32_t size;
  int32_t reason;
  const char* databasePath;
  void* mainWindow;          // HWND
  void* workspace;
};
static_assert(offsetof(HostPluginNotification, reason) == 4, "reason at 4");
static_assert(offsetof(HostPluginNotification, mainWindow) == 12, "main window at 12");

// The host's information about one stock, as the symbol directory keeps
// it and the instrument import fills it; the plug-in names the fields it
// sets.
struct HostStockInfo {
  char ticker[48];
  char alias[48];
  char opaque96[48];
  char fullName[128];
  char opaque272[204];
  int32_t marketIndex;
  int32_t groupIndex;
  char opaque484[20];
  float priceStep;
  float lotSize;
  char opaque512[4];
  int32_t decimals;
  char opaque520[24];
  uint32_t dateLow;          // packed as HostQuotation's date
  uint32_t dateHigh;
  char opaque552[224];
  float indexFlag;
  char opaque780[396];
};
static_assert(sizeof(HostStockInfo) == 1176, "host stock information is 1176 bytes");
static_assert(offsetof(HostStockInfo, alias) == 48, "alias at 48");
static_assert(offsetof(HostStockInfo, fullName) == 144, "full name at 144");
static_assert(offsetof(HostStockInfo, marketIndex) == 476, "market index at 476");
static_assert(offsetof(HostStockInfo, groupIndex) == 480, "group index at 480");
static_assert(offsetof(HostStockInfo, priceStep) == 504, "price step at 504");
static_assert(offsetof(HostStockInfo, lotSize) == 508, "lot size at 508");
static_assert(offsetof(HostStockInfo, decimals) == 516, "decimals at 516");
static_assert(offsetof(HostStockInfo, dateLow) == 544, "packed date at 544");
static_assert(offsetof(HostStockInfo, indexFlag) == 776, "index flag at 776");

// The real-time quote of one symbol; the host reads it in place.
struct HostRecentInfo {
  int32_t size;              // 192
  char name[64];
  char exchange[8];
  int32_t status;
  int32_t validFields;
  float open;
  float high;
  float low;
  float last;
  int32_t tradeVolume;
  int32_t totalVolume;
  float openInterest;
  float change;
  float previousLast;
  float bid;
  int32_t bidSize;
  float ask;
  int32_t askSize;
  char opaque136[32];
  int32_t changeDate;        // YYYYMMDD
  int32_t changeTime;        // HHMMSS
  int32_t updateDate;
  int32_t updateTime;
  char opaque184[8];
};
static_assert(sizeof(HostRecentInfo) == 192, "host recent information is 192 bytes");
static_assert(offsetof(HostRecentInfo, exchange) == 68, "exchange at 68");
static_assert(offsetof(HostRecentInfo, status) == 76, "status at 76");
static_assert(offsetof(HostRecentInfo, validFields) == 80, "validity bits at 80");
static_assert(offsetof(HostRecentInfo, open) == 84, "open at 84");
static_assert(offsetof(HostRecentInfo, tradeVolume) == 100, "trade volume at 100");
static_assert(offsetof(HostRecentInfo, change) == 112, "change at 112");
static_assert(offsetof(HostRecentInfo, bid) == 120, "bid at 120");
static_assert(offsetof(HostRecentInfo, askSize) == 132, "ask size at 132");
static_assert(offsetof(HostRecentInfo, changeDate) == 168, "change date at 168");
static_assert(offsetof(HostRecentInfo, updateTime) == 180, "update time at 180");

// Host category kinds of HostInfoSite::SetCategoryName.
const int kHostCategoryMarket = 0;
const int kHostCategoryGroup = 1;

// The host's information site: a table of plain caller-cleans functions
// that Configure hands the plug-in. The plug-in calls only the two named
// ones; the other slots are the host's own business.
struct HostInfoSite {
  int32_t size;              // of the table, set by the host
  void* opaque4[2];
  // Names the index-th category of the given kind.
  int(__cdecl* SetCategoryName)(int category, int index, const char* name);
  void* opaque16[3];
  // Adds the instrument ticker (or finds it) and returns its record, which
  // stays the host's; null when the host adds none.
  HostStockInfo*(__cdecl* AddStockNew)(const char* ticker);
};
static_assert(offsetof(HostInfoSite, SetCategoryName) == 12, "set category name at 12");
static_assert(offsetof(HostInfoSite, AddStockNew) == 28, "add stock at 28");

#endif
