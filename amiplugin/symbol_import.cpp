/*
 * Turns server symbols into host instrument records and adds those that belong to a group.
 * ImportSymbols first names the host's categories, then takes each symbol down one path:
 * NamedRecord for the names, SetMarketFields for the details of a known market, ImportGroup for
 * the group, AddToHost for the copy into the host. A null from ImportGroup is what keeps a symbol
 * out. Nothing is kept between calls; the site and the tables carry all the state.
 */
#include "symbol_import.h"

#include <cstring>
#include <string>

#include "bar_time.h"
#include "bstr.h"
#include "symbol_directory.h"

// The literal is split after \xD1 because E is a hex digit: written in one piece, the escape would
// read on as \xD1E, which does not fit a char.
const char kGroupEquities[] = "MI\xD1" "EX Equities";
const char kGroupBonds[] = "MI\xD1" "EX Bonds";
const char kGroupFutures[] = "FORTS Futures";
const char kGroupOptions[] = "FORTS Options";
const char kGroupIndices[] = "RUSIDX";
const char kGroupCurrency[] = "MICEX Currency";

const char* ImportGroup(const ZxSymbol& symbol, int market, const ImportMarkets& markets) {
  // Has to come first: a code the feed does not know is -1 in markets too, so a symbol without a
  // market would match it below.
  if (market == -1)
    return comkit::Bstr::Narrow(symbol.sec_exch_name) == kIndexExchange ? kGroupIndices : nullptr;
  if (market == markets.futures) {
    const std::string type = comkit::Bstr::Narrow(symbol.type);
    if (type == "FUT") return kGroupFutures;
    if (type == "OPTM" || type == "OPT") return kGroupOptions;
    return nullptr;
  }
  // The expiry date decides here, not the market: an "FOB" symbol with date 0 goes to equities, an
  // "EQ" symbol with a date to bonds.
  if (market == markets.equities || market == markets.bonds)
    return symbol.expiry_date == 0 ? kGroupEquities : kGroupBonds;
  if (market == markets.currency) return kGroupCurrency;
  return nullptr;
}

void SetMarketFields(HostStockInfo& record, const ZxSymbol& symbol, int market) {
  record.marketIndex = market;
  record.priceStep = float(symbol.step);
  record.lotSize = float(symbol.lot_size);
  record.decimals = symbol.decimals;
  PackExpiryDate(record, symbol.expiry_date);
}

void PackExpiryDate(HostStockInfo& record, DATE date) {
  record.dateLow = 0;
  record.dateHigh = 0;
  SYSTEMTIME t;
  if (!SystemTimeFromOleDate(date, t)) return;
  t.wMilliseconds = 0;
  // The quotation date's packing, without the quotation's flag bit.
  HostQuotation packed;
  std::memset(&packed, 0, sizeof packed);
  WriteQuotationDate(packed, t, true);
  // Clears the lowest bit, where the quotation's flag sits; the other 31 bits are kept.
  record.dateLow = packed.dateLow & ~1u;
  record.dateHigh = packed.dateHigh;
}

bool AddToHost(const HostInfoSite& site, const HostStockInfo& record) {
  if (!site.AddStockNew) return false;
  HostStockInfo* hosts = site.AddStockNew(record.alias);
  if (!hosts) return false;
  std::memcpy(hosts, &record, sizeof record);
  return true;
}

void ImportSymbols(const HostInfoSite& site, const ImportTables& tables, HWND label,
                   const ZxSymbol* symbols, LONG count) {
  if (site.SetCategoryName) {
    for (size_t i = 0; i < tables.marketNames.size(); ++i)
      site.SetCategoryName(kHostCategoryMarket, int(i), tables.marketNames[i].c_str());
    for (size_t i = 0; i < tables.groupNames.size(); ++i)
      site.SetCategoryName(kHostCategoryGroup, int(i), tables.groupNames[i].c_str());
  }
  const ImportMarkets markets = {tables.findMarket("EQ"), tables.findMarket("FOB"),
                                 tables.findMarket("RTS_FUT"), tables.findMarket("CETS")};
  for (LONG i = 0; i < count; ++i) {
    const ZxSymbol& symbol = symbols[i];
    HostStockInfo record = NamedRecord(symbol);
    const int market = tables.findMarket(comkit::Bstr::Narrow(symbol.sec_exch_name));
    // Only symbols of the feed's markets show in the label and carry
    // trading details; an index carries its group only.
    if (market != -1) {
      if (label) SetWindowTextA(label, record.ticker);
      SetMarketFields(record, symbol, market);
    }
    const char* group = ImportGroup(symbol, market, markets);
    if (!group) continue;
    record.groupIndex = tables.findGroup(group);
    AddToHost(site, record);
  }
  if (label) SetWindowTextW(label, L"Готово...");
}
