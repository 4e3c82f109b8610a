#include "sink_portfolio_listener.h"

namespace ZarnoDts {

STDMETHODIMP CZxPortfolioListener::SetPortfolio(BSTR, DOUBLE, DOUBLE, DOUBLE, DOUBLE) {
  return S_OK;
}

STDMETHODIMP CZxPortfolioListener::SetPortfolioOrder(BSTR, BSTR, ZxOrder*) {
  return S_OK;
}

STDMETHODIMP CZxPortfolioListener::SetPortfolioTrade(BSTR, BSTR, LONGLONG, DOUBLE, DOUBLE, DATE, LONGLONG) {
  return S_OK;
}

STDMETHODIMP CZxPortfolioListener::SetPortfolioOpenPos(BSTR, BSTR, DOUBLE, DOUBLE, DOUBLE) {
  return S_OK;
}

}  // namespace ZarnoDts
