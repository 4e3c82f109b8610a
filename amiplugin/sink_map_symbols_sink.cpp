#include "sink_map_symbols_sink.h"

#include "ami_data_feed.h"
#include "caught_exception.h"
#include "plugin_log.h"
#include "symbol_directory.h"

namespace ZarnoDts {

STDMETHODIMP CMapSymbolsSink::SetSymbols(ZxSymbol* symbols, LONG count) {
  try {
    CAmiDataFeed* feed = Owner();
    if (!feed) return S_OK;
    AddToDirectory(feed->mSymbolDirectory, symbols, count);
    // Also an empty directory counts as filled: it is not asked again, and
    // a lost connection is now reconnected on its own.
    if (feed->nConnectionLstn) feed->nConnectionLstn->symbolsCached = true;
    PluginLogLine("Symbols cached.. count: " + LogInt(count));
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CMapSymbolsSink::SetSymbols");
  }
}

}  // namespace ZarnoDts
