// CTradingProxy: the automation object through which the host's formula
// scripts place, cancel and query orders ("ZarnoAmiTradePlugin.CTradingProxy",
// dual interface ITradingProxy). It has no state of its own: each call goes
// to the order desk that exists at the time of the call (the feed's), and
// answers -50 when there is none. Every result is a VT_R4 holding a whole
// number.
#ifndef ZX_AMIPLUGIN_TRADING_PROXY_H
#define ZX_AMIPLUGIN_TRADING_PROXY_H

#include <windows.h>

#include <string>

#include "dual_dispatch.h"
#include "error_info.h"
#include "object.h"
#include "zarnoamitrade.h"

// The feed's three order operations, as the trading object calls them.
class OrderDesk {
 public:
  virtual int PlaceOrder(const std::string& portfolio, const std::string& symbol, int action,
                         int type, int validity, double price, double amount, double stop) = 0;
  virtual int CancelOrder(int id) = 0;
  virtual int GetOrderStatus(int id) = 0;

 protected:
  ~OrderDesk() = default;
};

// Where the trading object finds the desk at each call: null when no feed
// exists, or when the caller is not on the feed's thread (the feed is never
// touched from another). Set once when the library loads; null (the
// default) means no desk.
typedef OrderDesk* (*OrderDeskSource)();
void SetOrderDeskSource(OrderDeskSource source);

class CTradingProxy
    : public comkit::implements<
          CTradingProxy, comkit::DualDispatch<ITradingProxy, &LIBID_ZarnoAmiTradePlugin, 1, 0>,
          comkit::SupportErrorInfo<ITradingProxy>> {
 public:
  VARIANT* STDMETHODCALLTYPE PlaceOrder(VARIANT* result, BSTR portfolio, BSTR symbol,
                                        TpOrderAction action, TpOrderType type,
                                        TpOrderValidity validity, double price, double amount,
                                        double stop) override;
  VARIANT* STDMETHODCALLTYPE CancelOrder(VARIANT* result, int id) override;
  VARIANT* STDMETHODCALLTYPE GetOrderStatus(VARIANT* result, int id) override;
};

#endif
