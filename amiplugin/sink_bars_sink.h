// ZarnoDts::CBarsSink: IZxBars, called by the server program on the host's
// thread. The answer to one bar-history request.
#ifndef ZX_AMIPLUGIN_SINK_BARS_SINK_H
#define ZX_AMIPLUGIN_SINK_BARS_SINK_H

#include <windows.h>

#include <cstdint>

#include "feed_link.h"
#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class CBarsSinkBase : public IZxBars {
 public:
  STDMETHOD(SetBars)(BSTR symbol, LONG interval, ZxBar* bars, LONG count) override = 0;

 protected:
  virtual ~CBarsSinkBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::CBarsSinkBase> {
  static const IID& get() { return IID_IZxBars; }
};

namespace ZarnoDts {

class CBarsSink : public comkit::implements<CBarsSink, CBarsSinkBase>, public FeedOwned {
 public:
  STDMETHODIMP SetBars(BSTR symbol, LONG interval, ZxBar* bars, LONG count) override;

  // The tag of the request this sink answers (the cache it is meant for).
  uint64_t request = 0;
};

}  // namespace ZarnoDts

#endif
