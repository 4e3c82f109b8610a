// ZarnoDts::CZxPortfolioListener: IZxPortfolio, called by the server
// program on the host's thread. Portfolio news for the order book-keeping;
// registered per portfolio. Only SetPortfolioOrder acts: it moves the
// status of the feed's own orders; the other methods answer S_OK.
#ifndef ZX_AMIPLUGIN_SINK_PORTFOLIO_LISTENER_H
#define ZX_AMIPLUGIN_SINK_PORTFOLIO_LISTENER_H

#include <windows.h>

#include "feed_link.h"
#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class CZxPortfolioListenerBase : public IZxPortfolio {
 public:
  STDMETHOD(SetPortfolio)(BSTR portfolio, DOUBLE cash, DOUBLE leverage, DOUBLE comission, DOUBLE saldo) override = 0;
  STDMETHOD(SetPortfolioOrder)(BSTR portfolio, BSTR symbol, ZxOrder* order) override = 0;
  STDMETHOD(SetPortfolioTrade)(BSTR portfolio, BSTR symbol, LONGLONG orderid, DOUBLE price, DOUBLE amount, DATE datetime, LONGLONG tradeno) override = 0;
  STDMETHOD(SetPortfolioOpenPos)(BSTR portfolio, BSTR symbol, DOUBLE avprice, DOUBLE amount, DOUBLE planned) override = 0;

 protected:
  virtual ~CZxPortfolioListenerBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::CZxPortfolioListenerBase> {
  static const IID& get() { return IID_IZxPortfolio; }
};

namespace ZarnoDts {

class CZxPortfolioListener : public comkit::implements<CZxPortfolioListener, CZxPortfolioListenerBase>, public FeedOwned {
 public:
  STDMETHODIMP SetPortfolio(BSTR portfolio, DOUBLE cash, DOUBLE leverage, DOUBLE comission, DOUBLE saldo) override;
  STDMETHODIMP SetPortfolioOrder(BSTR portfolio, BSTR symbol, ZxOrder* order) override;
  STDMETHODIMP SetPortfolioTrade(BSTR portfolio, BSTR symbol, LONGLONG orderid, DOUBLE price, DOUBLE amount, DATE datetime, LONGLONG tradeno) override;
  STDMETHODIMP SetPortfolioOpenPos(BSTR portfolio, BSTR symbol, DOUBLE avprice, DOUBLE amount, DOUBLE planned) override;
};

}  // namespace ZarnoDts

#endif
