// ZarnoDts::CConnectionListener: IZxConnection, the feed's one connection
// listener at the server program. It keeps the feed's connection status
// and decides what follows a disconnect: the symbol step (GetSymbols) when
// someone asked for the disconnect or the directory is not filled yet,
// otherwise an automatic reconnect after a wait that grows with each
// failed attempt and ends after a bounded number of them. Host thread only.
#ifndef ZX_AMIPLUGIN_SINK_CONNECTION_LISTENER_H
#define ZX_AMIPLUGIN_SINK_CONNECTION_LISTENER_H

#include <windows.h>

#include "feed_link.h"
#include "object.h"
#include "zarnocom2.h"

namespace ZarnoDts {

class ConnectionListenerBase : public IZxConnection {
 public:
  STDMETHOD(Connected)() override = 0;
  STDMETHOD(Disconnected)(BSTR reason) override = 0;

 protected:
  virtual ~ConnectionListenerBase() = default;
};

}  // namespace ZarnoDts

template <>
struct comkit::interface_id<ZarnoDts::ConnectionListenerBase> {
  static const IID& get() { return IID_IZxConnection; }
};

namespace ZarnoDts {

class CConnectionListener : public comkit::implements<CConnectionListener, ConnectionListenerBase>,
                            public FeedOwned {
 public:
  STDMETHODIMP Connected() override;
  STDMETHODIMP Disconnected(BSTR reason) override;

  bool reconnectRequested = false;  // a reconnect the user asked for is under way
  bool finalizeRequested = false;   // the last Stop asked for finalisation
  bool symbolsCached = false;       // the symbol directory has been filled
};

}  // namespace ZarnoDts

// The connection text shown once the server program reports a session
// ("Соединение установлено" in the ANSI code page).
extern const wchar_t kConnectedText[];

#endif
