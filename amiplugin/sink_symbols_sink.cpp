/*
 * Answers S_OK without looking at the symbols or their count.
 */
#include "sink_symbols_sink.h"

namespace ZarnoDts {

STDMETHODIMP CSymbolsSink::SetSymbols(ZxSymbol*, LONG) {
  return S_OK;
}

}  // namespace ZarnoDts
