#include "sink_symbols_sink.h"

#include <string>

#include "ami_data_feed.h"
#include "caught_exception.h"
#include "plugin_log.h"
#include "symbol_import.h"

namespace ZarnoDts {

namespace {

ImportTables TablesOf(const CAmiDataFeed& feed) {
  ImportTables tables;
  for (const auto& market : feed.mMarkets) tables.marketNames.push_back(market.second);
  tables.groupNames = feed.mGroups;
  tables.findMarket = [&feed](const std::string& code) { return feed.FindMarket(code); };
  tables.findGroup = [&feed](const std::string& name) { return feed.FindGroup(name); };
  return tables;
}

}  // namespace

STDMETHODIMP CSymbolsSink::SetSymbols(ZxSymbol* symbols, LONG count) {
  try {
    CAmiDataFeed* feed = Owner();
    // The site kept by the last Configure; without one nothing is imported.
    if (!feed || !feed->mInfoSite) return S_OK;
    ImportSymbols(*feed->mInfoSite, TablesOf(*feed), feed->mImportLabel, symbols, count);
    PluginLogLine("Symbols loaded.. count: " + LogInt(count));
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CSymbolsSink::SetSymbols");
  }
}

}  // namespace ZarnoDts
