// ZarnoDts::CSymbolsSink: IZxSymbols, called by the server program on the
// host's thread. The answer to one instrument import (the settings dialog's
// button). Its methods answer S_OK and do nothing until the symbol
// directory and the import are built.
#ifndef ZX_AMIPLUGIN_SINK_SYMBOLS_SINK_H
#define ZX_AMIPLUGIN_SINK_SYMBOLS_SINK_H

#include <windows.h>

#include "feed_link.h"
#include "object.h"
#include "sink_symbols_base.h"

namespace ZarnoDts {

class CSymbolsSink : public comkit::implements<CSymbolsSink, CSymbolsSinkBase>, public FeedOwned {
 public:
  STDMETHODIMP SetSymbols(ZxSymbol* symbols, LONG count) override;
};

}  // namespace ZarnoDts

#endif
