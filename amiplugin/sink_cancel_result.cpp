/*
 * Logs the server's answer to a cancel, success or failure alike, and turns an exception into an
 * HRESULT so none crosses the COM call.
 */
#include "sink_cancel_result.h"

#include "bstr.h"
#include "caught_exception.h"
#include "order_book.h"

namespace ZarnoDts {

STDMETHODIMP CZxCancelResult::SetResult(HRESULT hr, BSTR reason) {
  try {
    LogCancelAnswer(hr, comkit::Bstr::Narrow(reason));
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CZxCancelResult::SetResult");
  }
}

}  // namespace ZarnoDts
