// ZarnoDts::CMapSymbolsSink: IZxSymbols, called by the server program on
// the host's thread. The answer to the symbol-directory request made after
// a connect. Its methods answer S_OK and do nothing until the symbol
// directory and the import are built.
#ifndef ZX_AMIPLUGIN_SINK_MAP_SYMBOLS_SINK_H
#define ZX_AMIPLUGIN_SINK_MAP_SYMBOLS_SINK_H

#include <windows.h>

#include "feed_link.h"
#include "object.h"
#include "sink_symbols_base.h"

namespace ZarnoDts {

class CMapSymbolsSink : public comkit::implements<CMapSymbolsSink, CSymbolsSinkBase>, public FeedOwned {
 public:
  STDMETHODIMP SetSymbols(ZxSymbol* symbols, LONG count) override;
};

}  // namespace ZarnoDts

#endif
