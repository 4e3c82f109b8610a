// The feed's symbol operations: the instrument import's request and the
// lookup of a host ticker in the symbol directory.
#include "ami_data_feed.h"
#include "symbol_directory.h"

void CAmiDataFeed::RequestSymbolsForImport(HWND label) {
  mImportLabel = label;
  comkit::ComPtr<ZarnoDts::CSymbolsSink> sink = CreateSymbolsSink();
  // Refused without a session: no answer comes then.
  if (sink && mZxDataSource) mZxDataSource->GetSymbols(sink.get());
}

std::string LookupSymbol(const std::string& ticker) {
  const CAmiDataFeed* feed = TheFeed();
  return feed ? FindServerSymbol(feed->mSymbolDirectory, ticker) : std::string();
}
