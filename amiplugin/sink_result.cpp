/*
 * Passes the server's answer to the feed's order book, with the cookie to match it to its order
 * and both texts narrowed; exceptions become an HRESULT.
 */
#include "sink_result.h"

#include "ami_data_feed.h"
#include "bstr.h"
#include "caught_exception.h"

namespace ZarnoDts {

STDMETHODIMP CZxResult::SetResult2(HRESULT hr, LONG cookie, BSTR orderid, BSTR reason) {
  try {
    CAmiDataFeed* feed = Owner();
    if (!feed) return S_OK;
    feed->Orders().OnPlaceAnswer(hr, cookie, comkit::Bstr::Narrow(orderid),
                                 comkit::Bstr::Narrow(reason));
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CZxResult::SetResult2");
  }
}

}  // namespace ZarnoDts
