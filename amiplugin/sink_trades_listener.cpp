#include "sink_trades_listener.h"

namespace ZarnoDts {

STDMETHODIMP CTradesListener::AddTrades(BSTR, ZxTick*, LONG) {
  return S_OK;
}

}  // namespace ZarnoDts
