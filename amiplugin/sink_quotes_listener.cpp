#include "sink_quotes_listener.h"

namespace ZarnoDts {

STDMETHODIMP CQuotesListener::SetQuote(BSTR, ZxQuote*) {
  return S_OK;
}

}  // namespace ZarnoDts
