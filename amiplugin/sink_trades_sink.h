// ZarnoDts::CTradesSink: IZxTrades, called by the server program on the
// host's thread. The answer to one tick-history request.
#ifndef ZX_AMIPLUGIN_SINK_TRADES_SINK_H
#define ZX_AMIPLUGIN_SINK_TRADES_SINK_H

#include <windows.h>

#include <cstdint>

#include "feed_link.h"
#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class CTradesSinkBase : public IZxTrades {
 public:
  STDMETHOD(SetTrades)(BSTR symbol, ZxTick* trades, LONG count) override = 0;

 protected:
  virtual ~CTradesSinkBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::CTradesSinkBase> {
  static const IID& get() { return IID_IZxTrades; }
};

namespace ZarnoDts {

class CTradesSink : public comkit::implements<CTradesSink, CTradesSinkBase>, public FeedOwned {
 public:
  STDMETHODIMP SetTrades(BSTR symbol, ZxTick* trades, LONG count) override;

  // The tag of the request this sink answers (the cache it is meant for).
  uint64_t request = 0;
};

}  // namespace ZarnoDts

#endif
