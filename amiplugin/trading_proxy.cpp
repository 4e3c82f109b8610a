#include "trading_proxy.h"

#include "bstr.h"
#include "order_book.h"

namespace {

OrderDeskSource theDeskSource = nullptr;

OrderDesk* CurrentDesk() {
  return theDeskSource ? theDeskSource() : nullptr;
}

VARIANT* Answer(VARIANT* result, int code) {
  if (!result) return result;
  VariantInit(result);
  V_VT(result) = VT_R4;
  V_R4(result) = static_cast<float>(code);
  return result;
}

}  // namespace

void SetOrderDeskSource(OrderDeskSource source) {
  theDeskSource = source;
}

// A failure before the desk sent anything answers -1 (the request failed);
// the desk itself answers an order it sent with its id whatever happens after.
VARIANT* STDMETHODCALLTYPE CTradingProxy::PlaceOrder(VARIANT* result, BSTR portfolio, BSTR symbol,
                                                     TpOrderAction action, TpOrderType type,
                                                     TpOrderValidity validity, double price,
                                                     double amount, double stop) {
  try {
    OrderDesk* desk = CurrentDesk();
    if (!desk) return Answer(result, kOrderNoFeed);
    return Answer(result, desk->PlaceOrder(comkit::Bstr::Narrow(portfolio), comkit::Bstr::Narrow(symbol), action, type,
                                           validity, price, amount, stop));
  } catch (...) {
    return Answer(result, kOrderRequestFailed);
  }
}

VARIANT* STDMETHODCALLTYPE CTradingProxy::CancelOrder(VARIANT* result, int id) {
  try {
    OrderDesk* desk = CurrentDesk();
    return Answer(result, desk ? desk->CancelOrder(id) : int(kOrderNoFeed));
  } catch (...) {
    return Answer(result, kOrderRequestFailed);
  }
}

VARIANT* STDMETHODCALLTYPE CTradingProxy::GetOrderStatus(VARIANT* result, int id) {
  try {
    OrderDesk* desk = CurrentDesk();
    return Answer(result, desk ? desk->GetOrderStatus(id) : int(kOrderNoFeed));
  } catch (...) {
    return Answer(result, kOrderRefused);
  }
}
