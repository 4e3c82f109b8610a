#include "sink_bars_sink.h"

namespace ZarnoDts {

STDMETHODIMP CBarsSink::SetBars(BSTR, LONG, ZxBar*, LONG) {
  return S_OK;
}

}  // namespace ZarnoDts
