// ZarnoDts::CZxResult: IZxResult2, called by the server program on the
// host's thread. The answer to one order placed through the trading
// object: a fresh sink per order, kept alive by the server program's
// reference alone until it has answered.
#ifndef ZX_AMIPLUGIN_SINK_RESULT_H
#define ZX_AMIPLUGIN_SINK_RESULT_H

#include <windows.h>

#include "feed_link.h"
#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class CZxResultBase : public IZxResult2 {
 public:
  STDMETHOD(SetResult2)(HRESULT hr, LONG cookie, BSTR orderid, BSTR reason) override = 0;

 protected:
  virtual ~CZxResultBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::CZxResultBase> {
  static const IID& get() { return IID_IZxResult2; }
};

namespace ZarnoDts {

class CZxResult : public comkit::implements<CZxResult, CZxResultBase>, public FeedOwned {
 public:
  // Books the answer for the order marked cookie in its feed's order book;
  // an answer after that feed is gone is dropped.
  STDMETHODIMP SetResult2(HRESULT hr, LONG cookie, BSTR orderid, BSTR reason) override;
};

}  // namespace ZarnoDts

#endif
