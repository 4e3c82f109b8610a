// ZarnoDts::CQuotesListener: IZxQuotes, called by the server program on the
// host's thread. Quotes of the symbols the host shows in real time;
// registered per symbol.
#ifndef ZX_AMIPLUGIN_SINK_QUOTES_LISTENER_H
#define ZX_AMIPLUGIN_SINK_QUOTES_LISTENER_H

#include <windows.h>

#include "feed_link.h"
#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class CQuotesListenerBase : public IZxQuotes {
 public:
  STDMETHOD(SetQuote)(BSTR symbol, ZxQuote* quote) override = 0;

 protected:
  virtual ~CQuotesListenerBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::CQuotesListenerBase> {
  static const IID& get() { return IID_IZxQuotes; }
};

namespace ZarnoDts {

class CQuotesListener : public comkit::implements<CQuotesListener, CQuotesListenerBase>, public FeedOwned {
 public:
  STDMETHODIMP SetQuote(BSTR symbol, ZxQuote* quote) override;
};

}  // namespace ZarnoDts

#endif
