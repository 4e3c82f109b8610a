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

// The desk's answer to call, or -50 without a desk. No exception leaves:
// one before the desk sent anything answers failed (nothing went out); the
// desk itself answers an order it sent with its id whatever happens after.
template <class Call>
VARIANT* AskDesk(VARIANT* result, Call call, int failed) {
  try {
    OrderDesk* desk = CurrentDesk();
    return Answer(result, desk ? call(*desk) : int(kOrderNoFeed));
  } catch (...) {
    return Answer(result, failed);
  }
}

}  // namespace

void SetOrderDeskSource(OrderDeskSource source) {
  theDeskSource = source;
}

VARIANT* STDMETHODCALLTYPE CTradingProxy::PlaceOrder(VARIANT* result, BSTR portfolio, BSTR symbol,
                                                     TpOrderAction action, TpOrderType type,
                                                     TpOrderValidity validity, double price,
                                                     double amount, double stop) {
  return AskDesk(result, [&](OrderDesk& desk) {
    return desk.PlaceOrder(comkit::Bstr::Narrow(portfolio), comkit::Bstr::Narrow(symbol), action,
                           type, validity, price, amount, stop);
  }, kOrderRequestFailed);
}

VARIANT* STDMETHODCALLTYPE CTradingProxy::CancelOrder(VARIANT* result, int id) {
  return AskDesk(result, [&](OrderDesk& desk) { return desk.CancelOrder(id); },
                 kOrderRequestFailed);
}

VARIANT* STDMETHODCALLTYPE CTradingProxy::GetOrderStatus(VARIANT* result, int id) {
  return AskDesk(result, [&](OrderDesk& desk) { return desk.GetOrderStatus(id); }, kOrderRefused);
}
