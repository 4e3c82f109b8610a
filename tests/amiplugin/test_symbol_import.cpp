// Which host group the instrument import puts a server symbol in, what the
// host record of an imported symbol carries, and its hand-over through the
// test host's information site.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "bar_time.h"
#include "info_site.h"
#include "symbol_directory.h"
#include "symbol_import.h"
#include "symbol_test_support.h"

namespace {

// The feed's market table: EQ 0, FOB 1, RTS_FUT 2, CETS 3.
const ImportMarkets kMarkets = {0, 1, 2, 3};

DATE OleDate(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME t;
  std::memset(&t, 0, sizeof t);
  t.wYear = WORD(y);
  t.wMonth = WORD(mo);
  t.wDay = WORD(d);
  t.wHour = WORD(h);
  t.wMinute = WORD(mi);
  t.wSecond = WORD(s);
  DATE date = 0;
  SystemTimeToVariantTime(&t, &date);
  return date;
}

}  // namespace

TEST(SymbolImport, TheGroupFollowsTheMarketTypeAndExpiry) {
  struct Case { const char* exchange; int market; const char* type; DATE expiry; const char* group; };
  const Case cases[] = {
      {"RUSIDX", -1, "", 0, kGroupIndices},
      {"RUSIDX", -1, "FUT", 45000, kGroupIndices},
      {"rusidx", -1, "", 0, nullptr},
      {"NYSE", -1, "FUT", 0, nullptr},
      {nullptr, -1, "", 0, nullptr},
      {"RTS_FUT", 2, "FUT", 45000, kGroupFutures},
      {"RTS_FUT", 2, "OPTM", 45000, kGroupOptions},
      {"RTS_FUT", 2, "OPT", 45000, kGroupOptions},
      {"RTS_FUT", 2, "fut", 45000, nullptr},
      {"RTS_FUT", 2, "opt", 45000, nullptr},
      {"RTS_FUT", 2, "FUTX", 45000, nullptr},
      {"RTS_FUT", 2, "OPTMX", 45000, nullptr},
      {"RTS_FUT", 2, "", 45000, nullptr},
      {"RTS_FUT", 2, nullptr, 45000, nullptr},
      {"EQ", 0, "", 0, kGroupEquities},
      {"EQ", 0, "", 45000, kGroupBonds},
      {"FOB", 1, "FUT", 0, kGroupEquities},
      {"FOB", 1, "", 1e-9, kGroupBonds},
      {"CETS", 3, "", 0, kGroupCurrency},
      {"CETS", 3, "FUT", 45000, kGroupCurrency},
  };
  for (const Case& c : cases) {
    SymbolList list;
    const char* group = ImportGroup(list.Add({"S", "T", c.exchange, c.type, c.expiry}), c.market, kMarkets);
    EXPECT_EQ(c.group ? std::string(c.group) : "(none)", group ? std::string(group) : "(none)")
        << (c.exchange ? c.exchange : "(null)") << " " << (c.type ? c.type : "(null)") << " "
        << c.expiry;
  }
}

TEST(SymbolImport, TheGroupNamesAreTheHostsBytes) {
  EXPECT_EQ(std::string("MI\xD1" "EX Equities"), kGroupEquities);
  EXPECT_EQ(std::string("MI\xD1" "EX Bonds"), kGroupBonds);
  EXPECT_EQ(std::string("MICEX Currency"), kGroupCurrency) << "plain Latin C";
}

TEST(SymbolImport, AKnownMarketSetsStepLotDecimalsAndExpiry) {
  SymbolList list;
  const ZxSymbol& s = list.Add({"RIM4", "RTS-6.24", "RTS_FUT", "FUT", OleDate(2024, 6, 20, 18, 45, 30)});
  ZxSymbol copy = s;
  copy.step = 10;
  copy.lot_size = 1;
  copy.decimals = 0;
  HostStockInfo record = NamedRecord(copy);
  SetMarketFields(record, copy, 2);
  EXPECT_EQ(2, record.marketId);
  EXPECT_EQ(0, record.groupId) << "the group is the import's choice, set apart";
  EXPECT_EQ(10.0f, record.priceStep);
  EXPECT_EQ(1.0f, record.lotSize);
  EXPECT_EQ(0, record.decimals);
  copy.step = 0.0001;
  copy.lot_size = 100000;
  copy.decimals = 4;
  SetMarketFields(record, copy, 3);
  EXPECT_EQ(3, record.marketId);
  EXPECT_EQ(float(0.0001), record.priceStep);
  EXPECT_EQ(100000.0f, record.lotSize);
  EXPECT_EQ(4, record.decimals);
  EXPECT_EQ(0.0f, record.indexFlag);
}

TEST(SymbolImport, TheExpiryIsPackedToTheSecondWithoutFlagBits) {
  struct Case { DATE date; int y, mo, d, h, mi, s; };
  const Case cases[] = {
      {0, 1899, 12, 30, 0, 0, 0},
      {OleDate(2024, 6, 20, 18, 45, 30), 2024, 6, 20, 18, 45, 30},
      {OleDate(2031, 12, 31, 23, 59, 59), 2031, 12, 31, 23, 59, 59},
      {OleDate(2024, 2, 29), 2024, 2, 29, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HostStockInfo record;
    std::memset(&record, 0xCC, sizeof record);
    PackExpiryDate(record, c.date);
    HostQuotation q;
    std::memset(&q, 0, sizeof q);
    q.dateLow = record.expiryLow;
    q.dateHigh = record.expiryHigh;
    const SYSTEMTIME t = ReadQuotationDate(q);
    EXPECT_EQ(c.y, t.wYear) << c.date;
    EXPECT_EQ(c.mo, t.wMonth) << c.date;
    EXPECT_EQ(c.d, t.wDay) << c.date;
    EXPECT_EQ(c.h, t.wHour) << c.date;
    EXPECT_EQ(c.mi, t.wMinute) << c.date;
    EXPECT_EQ(c.s, t.wSecond) << c.date;
    EXPECT_EQ(0u, record.expiryLow & 0x03FFFFFFu) << "flag, reserved, milli- and sub-milliseconds 0";
  }
}

TEST(SymbolImport, ADateTheSystemCannotConvertLeavesTheExpiryZero) {
  for (DATE date : {-1e9, 1e9}) {
    HostStockInfo record;
    std::memset(&record, 0xCC, sizeof record);
    PackExpiryDate(record, date);
    EXPECT_EQ(0u, record.expiryLow) << date;
    EXPECT_EQ(0u, record.expiryHigh) << date;
  }
}

TEST(SymbolImport, TheHostGetsTheWholeRecordUnderTheServerSymbol) {
  AmiHost::InfoSite site;
  SymbolList list;
  HostStockInfo record = NamedRecord(list.Add({"SBER", "Sberbank", "EQ", "", 0, "Sber ord."}));
  SetMarketFields(record, list.data()[0], 0);
  record.groupId = 0;
  ASSERT_TRUE(AddToHost(*site.Table(), record));
  EXPECT_EQ(std::vector<std::string>{"SBER"}, site.AddedTickers());
  HostStockInfo hosts;
  ASSERT_TRUE(site.Stock("SBER", hosts));
  EXPECT_EQ(0, std::memcmp(&record, &hosts, sizeof record));
  EXPECT_STREQ("Sberbank", hosts.ticker) << "the host's record now carries the ticker";

  site.RefuseAdds(true);
  SymbolList other;
  EXPECT_FALSE(AddToHost(*site.Table(), NamedRecord(other.Add({"LKOH", "Lukoil", "EQ"}))));
  EXPECT_FALSE(site.Stock("LKOH", hosts));
  HostInfoSite empty;
  std::memset(&empty, 0, sizeof empty);
  EXPECT_FALSE(AddToHost(empty, record)) << "a site without the function";
}
