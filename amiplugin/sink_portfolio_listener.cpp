#include "sink_portfolio_listener.h"

#include "ami_data_feed.h"
#include "caught_exception.h"

namespace ZarnoDts {

STDMETHODIMP CZxPortfolioListener::SetPortfolio(BSTR, DOUBLE, DOUBLE, DOUBLE, DOUBLE) {
  return S_OK;
}

// Only the order's number and state matter: the book follows its own
// orders by the server's number.
STDMETHODIMP CZxPortfolioListener::SetPortfolioOrder(BSTR, BSTR, ZxOrder* order) {
  try {
    CAmiDataFeed* feed = Owner();
    if (feed && order) feed->Orders().OnPortfolioOrder(order->orderid, order->state);
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CZxPortfolioListener::SetPortfolioOrder");
  }
}

STDMETHODIMP CZxPortfolioListener::SetPortfolioTrade(BSTR, BSTR, LONGLONG, DOUBLE, DOUBLE, DATE, LONGLONG) {
  return S_OK;
}

STDMETHODIMP CZxPortfolioListener::SetPortfolioOpenPos(BSTR, BSTR, DOUBLE, DOUBLE, DOUBLE) {
  return S_OK;
}

}  // namespace ZarnoDts
