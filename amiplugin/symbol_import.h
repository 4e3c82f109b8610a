// The instrument import into the host's database: which host group a
// server symbol goes to and what its host record carries. Pure logic on
// the host records; ZarnoDts::CSymbolsSink runs it through the host's
// information site.
#ifndef ZX_AMIPLUGIN_SYMBOL_IMPORT_H
#define ZX_AMIPLUGIN_SYMBOL_IMPORT_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "host_records.h"
#include "zarnocom2.h"

// Group names of the feed's group table that the import chooses. The third
// character of the MICEX equities and bonds names is the Cyrillic ES of
// code page 1251 (0xD1), as the host has always been given them.
extern const char kGroupEquities[];
extern const char kGroupBonds[];
extern const char kGroupFutures[];
extern const char kGroupOptions[];
extern const char kGroupIndices[];
extern const char kGroupCurrency[];

// The feed's market indices (FindMarket) of the codes the group choice
// looks at; -1 for a code the feed does not know.
struct ImportMarkets {
  int equities;  // "EQ"
  int bonds;     // "FOB"
  int futures;   // "RTS_FUT"
  int currency;  // "CETS"
};

// The name of the group a symbol is imported into, given its market index
// (FindMarket of its exchange name, -1 for none); null when it is not
// imported. Texts compare exactly: same length, same bytes.
const char* ImportGroup(const ZxSymbol& symbol, int market, const ImportMarkets& markets);

// Sets what an import record of a known market carries besides its names:
// the market index, price step, lot size, decimals and expiry date.
void SetMarketFields(HostStockInfo& record, const ZxSymbol& symbol, int market);

// The record's expiry date from an OLE date: calendar date and time to the
// second, the flag and sub-second bits 0 (date 0 is 1899-12-30 00:00:00).
// A date the system cannot convert leaves the field 0.
void PackExpiryDate(HostStockInfo& record, DATE date);

// Adds the instrument to the host under its alias (the server symbol) and
// copies the whole record over the one the host gives back. False when the
// host gives none (or the site has no such function).
bool AddToHost(const HostInfoSite& site, const HostStockInfo& record);

// What the import needs of the feed: its market and group tables.
struct ImportTables {
  std::vector<std::string> marketNames;  // the host's markets, in table order
  std::vector<std::string> groupNames;   // the host's groups, in table order
  std::function<int(const std::string& code)> findMarket;  // -1: none
  std::function<int(const std::string& name)> findGroup;   // -1: none
};

// Imports count server symbols into the host through its site: names the
// host's market and group categories after the tables, then adds each
// symbol of a known market (or of the index exchange) with its group. While
// label is not null it shows the ticker of each symbol of a known market as
// it is processed and finally "Готово...". symbols may be null when count
// is 0 or less.
void ImportSymbols(const HostInfoSite& site, const ImportTables& tables, HWND label,
                   const ZxSymbol* symbols, LONG count);

#endif
