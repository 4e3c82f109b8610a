#include "sink_trades_sink.h"

namespace ZarnoDts {

STDMETHODIMP CTradesSink::SetTrades(BSTR, ZxTick*, LONG) {
  return S_OK;
}

}  // namespace ZarnoDts
