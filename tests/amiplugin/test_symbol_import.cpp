// Which host group the instrument import puts a server symbol in, what the
// host record of an imported symbol carries, and its hand-over through the
// test host's information site.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "bar_test_support.h"
#include "import_label.h"
#include "info_site.h"
#include "symbol_directory.h"
#include "symbol_import.h"
#include "symbol_test_support.h"

namespace {

// The feed's market table: EQ 0, FOB 1, RTS_FUT 2, CETS 3.
const ImportMarkets kMarkets = {0, 1, 2, 3};

// Whole days since 30 December 1899 with the time of day as the fraction, so 18:00 adds 0.75. The
// system's own conversion makes the double, and its return flag is dropped, so pass a real
// calendar date.
DATE OleDate(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME t = Time(y, mo, d, h, mi, s);
  DATE date = 0;
  SystemTimeToVariantTime(&t, &date);
  return date;
}

}  // namespace

TEST(SymbolImport, TheGroupFollowsTheMarketTypeAndExpiry) {
  struct Case { const char* exchange; int market; const char* type; DATE expiry; const char* group; };
  // The exchange RUSIDX decides first, even with market -1 and whatever the type. Otherwise the
  // market index chooses: for 0 and 1 the type is ignored and any expiry other than 0, even 1e-9,
  // means bonds. For 2 the type must match exactly, case included, and for 3 neither type nor
  // expiry matters. No match gives null, which leaves the symbol out of the import.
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
    // Groups are compared by text, not by address. A null group becomes "(none)" first, because a
    // std::string must not be built from a null pointer.
    EXPECT_EQ(c.group ? std::string(c.group) : "(none)", group ? std::string(group) : "(none)")
        << (c.exchange ? c.exchange : "(null)") << " " << (c.type ? c.type : "(null)") << " "
        << c.expiry;
  }
}

TEST(SymbolImport, TheGroupNamesAreTheHostsBytes) {
  // The literal is split after \xD1 because a hex escape takes in all hex digits that follow it.
  // Unsplit, the E of "EX" would become part of the escape.
  EXPECT_EQ(std::string("MI\xD1" "EX Equities"), kGroupEquities);
  EXPECT_EQ(std::string("MI\xD1" "EX Bonds"), kGroupBonds);
  EXPECT_EQ(std::string("MICEX Currency"), kGroupCurrency) << "plain Latin C";
}

TEST(SymbolImport, AKnownMarketSetsStepLotDecimalsAndExpiry) {
  SymbolList list;
  const ZxSymbol& s = list.Add({"RIM4", "RTS-6.24", "RTS_FUT", "FUT", OleDate(2024, 6, 20, 18, 45, 30)});
  // Add hands back a const reference, so the numbers are varied on a copy.
  ZxSymbol copy = s;
  copy.step = 10;
  copy.lot_size = 1;
  copy.decimals = 0;
  HostStockInfo record = NamedRecord(copy);
  SetMarketFields(record, copy, 2);
  EXPECT_EQ(2, record.marketIndex);
  EXPECT_EQ(0, record.groupIndex) << "the group is the import's choice, set apart";
  EXPECT_EQ(10.0f, record.priceStep);
  EXPECT_EQ(1.0f, record.lotSize);
  EXPECT_EQ(0, record.decimals);
  // The second call reuses the record, so step, lot, decimals and market must be overwritten and
  // not just filled in once.
  copy.step = 0.0001;
  copy.lot_size = 100000;
  copy.decimals = 4;
  SetMarketFields(record, copy, 3);
  EXPECT_EQ(3, record.marketIndex);
  // 0.0001 has no exact binary form, so the expected value is rounded to float first. Against the
  // plain double the comparison would fail.
  EXPECT_EQ(float(0.0001), record.priceStep);
  EXPECT_EQ(100000.0f, record.lotSize);
  EXPECT_EQ(4, record.decimals);
  EXPECT_EQ(0.0f, record.indexFlag);
}

TEST(SymbolImport, TheExpiryIsPackedToTheSecondWithoutFlagBits) {
  struct Case { DATE date; int y, mo, d, h, mi, s; };
  // Day 0 is packed as the real date 30 December 1899, not taken as "no date"; a caller that means
  // "no expiry" by 0 can't learn that from PackExpiryDate. The other rows try a full time, the
  // last second of a year and a leap day.
  const Case cases[] = {
      {0, 1899, 12, 30, 0, 0, 0},
      {OleDate(2024, 6, 20, 18, 45, 30), 2024, 6, 20, 18, 45, 30},
      {OleDate(2031, 12, 31, 23, 59, 59), 2031, 12, 31, 23, 59, 59},
      {OleDate(2024, 2, 29), 2024, 2, 29, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HostStockInfo record;
    // The 0xCC fill makes bits that PackExpiryDate fails to write show up as set ones.
    std::memset(&record, 0xCC, sizeof record);
    PackExpiryDate(record, c.date);
    // ReadQuotationDate takes a quotation, so the two packed halves are moved into an empty one.
    // This works because both structures use the same date layout.
    HostQuotation q;
    std::memset(&q, 0, sizeof q);
    q.dateLow = record.dateLow;
    q.dateHigh = record.dateHigh;
    EXPECT_TRUE(SameSecond(Time(c.y, c.mo, c.d, c.h, c.mi, c.s), ReadQuotationDate(q))) << c.date;
    // The mask is bits 0 to 25, so year down to second must sit above them.
    EXPECT_EQ(0u, record.dateLow & 0x03FFFFFFu) << "flag, reserved, milli- and sub-milliseconds 0";
  }
}

TEST(SymbolImport, ADateTheSystemCannotConvertLeavesTheExpiryZero) {
  // Both values lie far outside the OLE date range, which runs from year 100 to 9999. The halves
  // must be set to zero and not left as they were, which the 0xCC fill would reveal.
  for (DATE date : {-1e9, 1e9}) {
    HostStockInfo record;
    std::memset(&record, 0xCC, sizeof record);
    PackExpiryDate(record, date);
    EXPECT_EQ(0u, record.dateLow) << date;
    EXPECT_EQ(0u, record.dateHigh) << date;
  }
}

TEST(SymbolImport, TheHostGetsTheWholeRecordUnderTheServerSymbol) {
  AmiHost::InfoSite site;
  SymbolList list;
  HostStockInfo record = NamedRecord(list.Add({"SBER", "Sberbank", "EQ", "", 0, "Sber ord."}));
  SetMarketFields(record, list.data()[0], 0);
  // SetMarketFields leaves the group alone, so the caller sets it before the hand-over.
  record.groupIndex = 0;
  ASSERT_TRUE(AddToHost(*site.Table(), record));
  EXPECT_EQ(std::vector<std::string>{"SBER"}, site.AddedTickers());
  HostStockInfo hosts;
  ASSERT_TRUE(site.Stock("SBER", hosts));
  // All bytes are compared, padding included, so the record has to reach the host as one block and
  // not field by field.
  EXPECT_EQ(0, std::memcmp(&record, &hosts, sizeof record));
  EXPECT_STREQ("Sberbank", hosts.ticker) << "the host's record now carries the ticker";

  // A refusal by the host comes back as false, and no record may be found under the symbol
  // afterwards.
  site.RefuseAdds(true);
  SymbolList other;
  EXPECT_FALSE(AddToHost(*site.Table(), NamedRecord(other.Add({"LKOH", "Lukoil", "EQ"}))));
  EXPECT_FALSE(site.Stock("LKOH", hosts));
  HostInfoSite empty;
  // Zeroing the structure makes its function pointers null. AddToHost has to test for that before
  // it calls.
  std::memset(&empty, 0, sizeof empty);
  EXPECT_FALSE(AddToHost(empty, record)) << "a site without the function";
}

namespace {

// The feed's tables as the host is to see them.
ImportTables FeedTables() {
  // An index is a position in these lists: "EQ" is market 0 and kGroupIndices is group 5. The
  // codes below must keep the order of marketNames and of kMarkets, or symbols land in the wrong
  // category.
  ImportTables t;
  t.marketNames = {"MI\xD1" "EX Equities & Bonds", "MICEX Derivatives", "FORTS", "MICEX Currency"};
  t.groupNames = {kGroupEquities, kGroupBonds,    kGroupFutures, kGroupOptions,
                  "RTS Standard", kGroupIndices, kGroupCurrency};
  const std::vector<std::string> codes = {"EQ", "FOB", "RTS_FUT", "CETS"};
  // The lambda holds its own copy of the codes, since it lives on in the returned table after the
  // local vector is gone.
  t.findMarket = [codes](const std::string& code) {
    // The test comes before the decrement, so the body sees size-1 down to 0 and the unsigned
    // index never wraps inside it. With duplicates the last one would win.
    for (size_t i = codes.size(); i-- > 0;)
      if (codes[i] == code) return int(i);
    return -1;
  };
  // Copied for the same reason: a reference to t.groupNames could dangle once the table is copied
  // or moved.
  const std::vector<std::string> groups = t.groupNames;
  t.findGroup = [groups](const std::string& name) {
    for (size_t i = groups.size(); i-- > 0;)
      if (groups[i] == name) return int(i);
    return -1;
  };
  return t;
}

}  // namespace

TEST(SymbolImport, NamesTheHostsCategoriesEvenWithoutAnImportableSymbol) {
  AmiHost::InfoSite site;
  // NASDAQ is not among the codes, so findMarket answers -1 and the symbol is skipped, yet the
  // categories must be named all the same.
  SymbolList list{{"AAPL", "Apple", "NASDAQ"}};
  RecordingLabel label;
  ImportSymbols(*site.Table(), FeedTables(), label.Window(), list.data(), list.count());
  const ImportTables tables = FeedTables();
  for (int kind : {kHostCategoryMarket, kHostCategoryGroup}) {
    const std::vector<std::string>& names = kind == kHostCategoryMarket ? tables.marketNames : tables.groupNames;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string name;
      ASSERT_TRUE(site.CategoryName(kind, int(i), name)) << kind << " " << i;
      EXPECT_EQ(names[i], name) << kind << " " << i;
    }
  }
  // 4 markets and 7 groups make 11 calls, one for each name.
  EXPECT_EQ(11u, site.CategoryCalls());
  EXPECT_TRUE(site.AddedTickers().empty());
  EXPECT_EQ(std::vector<std::wstring>{L"Готово..."}, label.texts) << "an unknown market is not shown";
}

TEST(SymbolImport, AddsEachSymbolOfAKnownMarketToItsGroup) {
  AmiHost::InfoSite site;
  const DATE june = OleDate(2024, 6, 20, 18, 45);
  SymbolList list{
      {"SBER", "Sberbank", "EQ", "", 0, "Sber ord.", 2, 10, 0.01},
      {"SU26", "OFZ-26", "EQ", "", june, "OFZ", 3, 1, 0.001},
      {"RIM4", "RTS-6.24", "RTS_FUT", "FUT", june, "RTS fut", 0, 1, 10},
      {"RI150", "RTS-150C", "RTS_FUT", "OPTM", june},
      {"RIX", "RTS-X", "RTS_FUT", "fut", june},
      {"MICEXINDEX", "MICEX", "RUSIDX", "", june, "Index", 2, 1, 0.01},
      {"USD", "USDRUB", "CETS", "", 0, "Dollar", 4, 1000, 0.0025},
      {"GAZP", "Gazprom", "FOB", "", 0},
      {"SBER", "Sberbank", "FOB", "", june},
  };
  RecordingLabel label;
  ImportSymbols(*site.Table(), FeedTables(), label.Window(), list.data(), list.count());
  // RIX is missing: its market is known, but the type "fut" matches no group, so it is dropped
  // after its ticker was shown.
  const std::vector<std::string> added = {"SBER", "SU26", "RIM4", "RI150", "MICEXINDEX",
                                          "USD",  "GAZP", "SBER"};
  EXPECT_EQ(added, site.AddedTickers()) << "in order; a repeated symbol is added again";
  const std::vector<std::wstring> shown = {L"Sberbank", L"OFZ-26", L"RTS-6.24", L"RTS-150C", L"RTS-X",
                                           L"USDRUB",   L"Gazprom", L"Sberbank", L"Готово..."};
  EXPECT_EQ(shown, label.texts) << "the index is not shown; the lower-case type is";
  struct Case { const char* symbol; const char* ticker; int market; int group; float step; float lot; int decimals; bool dated; };
  // Group numbers are positions in groupNames: SU26 has an expiry on EQ and gets 1, GAZP has none
  // on FOB and gets 0. MICEXINDEX keeps market, step, lot and decimals at 0 although its symbol
  // has values for them, because RUSIDX is no market in the table.
  const Case cases[] = {
      {"SU26", "OFZ-26", 0, 1, 0.001f, 1, 3, true},
      {"RIM4", "RTS-6.24", 2, 2, 10, 1, 0, true},
      {"RI150", "RTS-150C", 2, 3, 0, 0, 0, true},
      {"MICEXINDEX", "MICEX", 0, 5, 0, 0, 0, false},
      {"USD", "USDRUB", 3, 6, 0.0025f, 1000, 4, false},
      {"GAZP", "Gazprom", 1, 0, 0, 0, 0, false},
      {"SBER", "Sberbank", 1, 1, 0, 0, 0, true},  // the later record copied over the first
  };
  for (const Case& c : cases) {
    HostStockInfo r;
    ASSERT_TRUE(site.Stock(c.symbol, r)) << c.symbol;
    EXPECT_STREQ(c.ticker, r.ticker) << c.symbol;
    EXPECT_STREQ(c.symbol, r.alias) << c.symbol;
    EXPECT_EQ(c.market, r.marketIndex) << c.symbol;
    EXPECT_EQ(c.group, r.groupIndex) << c.symbol;
    EXPECT_EQ(c.step, r.priceStep) << c.symbol;
    EXPECT_EQ(c.lot, r.lotSize) << c.symbol;
    EXPECT_EQ(c.decimals, r.decimals) << c.symbol;
    // The year is the top 12 bits of the high half. The shift binds tighter than the comparison,
    // so this reads (dateHigh >> 20) == 2024.
    EXPECT_EQ(c.dated, r.dateHigh >> 20 == 2024) << c.symbol;
    EXPECT_EQ(0.0f, r.indexFlag) << "the import leaves the index flag 0";
  }
  HostStockInfo index;
  ASSERT_TRUE(site.Stock("MICEXINDEX", index));
  EXPECT_EQ(0u, index.dateLow | index.dateHigh) << "an index carries its group only";
  EXPECT_STREQ("Index", index.fullName);
}

TEST(SymbolImport, WithoutALabelOrWithRefusedAddsTheImportStillRuns) {
  AmiHost::InfoSite site;
  site.RefuseAdds(true);
  SymbolList list{{"SBER", "Sberbank", "EQ"}, {"LKOH", "Lukoil", "EQ"}};
  ImportSymbols(*site.Table(), FeedTables(), nullptr, list.data(), list.count());
  // The test site lists a ticker when the add is tried, even if it refuses it. Both being here
  // shows that the first refusal doesn't end the import.
  EXPECT_EQ((std::vector<std::string>{"SBER", "LKOH"}), site.AddedTickers());
  HostStockInfo r;
  EXPECT_FALSE(site.Stock("SBER", r));
  // A null list is fine with count 0. The categories are named again, which brings the calls to 11
  // + 11 = 22.
  ImportSymbols(*site.Table(), FeedTables(), nullptr, nullptr, 0);
  EXPECT_EQ(22u, site.CategoryCalls());
}
