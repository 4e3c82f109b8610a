// ZarnoDts::CZxCancelResult: IZxResult, called by the server program on the
// host's thread. The answer to one cancel request of the trading object,
// which is only logged: the order's status follows the portfolio stream.
#ifndef ZX_AMIPLUGIN_SINK_CANCEL_RESULT_H
#define ZX_AMIPLUGIN_SINK_CANCEL_RESULT_H

#include <windows.h>

#include "feed_link.h"
#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class CZxCancelResultBase : public IZxResult {
 public:
  STDMETHOD(SetResult)(HRESULT hr, BSTR reason) override = 0;

 protected:
  virtual ~CZxCancelResultBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::CZxCancelResultBase> {
  static const IID& get() { return IID_IZxResult; }
};

namespace ZarnoDts {

class CZxCancelResult : public comkit::implements<CZxCancelResult, CZxCancelResultBase>, public FeedOwned {
 public:
  STDMETHODIMP SetResult(HRESULT hr, BSTR reason) override;
};

}  // namespace ZarnoDts

#endif
