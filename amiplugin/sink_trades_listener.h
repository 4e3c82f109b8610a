// ZarnoDts::CTradesListener: IZxTicks, called by the server program on the
// host's thread. Live trades of the symbols whose bar caches the feed
// holds; registered per symbol.
#ifndef ZX_AMIPLUGIN_SINK_TRADES_LISTENER_H
#define ZX_AMIPLUGIN_SINK_TRADES_LISTENER_H

#include <windows.h>

#include "feed_link.h"
#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class CTradesListenerBase : public IZxTicks {
 public:
  STDMETHOD(AddTrades)(BSTR symbol, ZxTick* ticks, LONG count) override = 0;

 protected:
  virtual ~CTradesListenerBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::CTradesListenerBase> {
  static const IID& get() { return IID_IZxTicks; }
};

namespace ZarnoDts {

class CTradesListener : public comkit::implements<CTradesListener, CTradesListenerBase>, public FeedOwned {
 public:
  STDMETHODIMP AddTrades(BSTR symbol, ZxTick* ticks, LONG count) override;
};

}  // namespace ZarnoDts

#endif
