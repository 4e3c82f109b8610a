/*
 * Records each connection change in the owning feed and starts the next step through a feed timer
 * instead of calling it directly. Both callbacks log first, then stop if the feed is gone. A
 * successful connect resets the backoff that Disconnected draws its waits from.
 */
#include "sink_connection_listener.h"

#include <string>

#include "ami_data_feed.h"
#include "bstr.h"
#include "caught_exception.h"
#include "feed_timers.h"
#include "plugin_log.h"
#include "text_convert.h"

const wchar_t kConnectedText[] = L"Соединение установлено";

namespace ZarnoDts {

STDMETHODIMP CConnectionListener::Connected() {
  try {
    PluginLogLine("CConnectionListener: connected ");
    CAmiDataFeed* feed = Owner();
    if (!feed) return S_OK;
    feed->mStatusCode = kFeedConnected;
    feed->mStatusText = Utils::ToNarrow(kConnectedText);
    feed->mReconnect.Reset();
    StartFeedTimer(0, CAmiDataFeed::GetSymbols);
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CConnectionListener::Connected");
  }
}

STDMETHODIMP CConnectionListener::Disconnected(BSTR reason) {
  try {
    const std::string text = comkit::Bstr::Narrow(reason);
    PluginLogLine("CConnectionListener: disconnected, reason " + text);
    CAmiDataFeed* feed = Owner();
    if (!feed) return S_OK;
    feed->mStatusCode = kFeedNotConnected;
    feed->mStatusText = text;
    // Tested before NextWait, because NextWait counts an attempt each time it is called; a
    // requested disconnect must not use one up.
    if (reconnectRequested || finalizeRequested || !symbolsCached) {
      StartFeedTimer(0, CAmiDataFeed::GetSymbols);
    } else if (const UINT wait = feed->mReconnect.NextWait()) {
      StartFeedTimer(wait, ReconnectTimerProc);
    } else {
      PluginLogLine("CConnectionListener: no automatic reconnect after " +
                    LogInt(ReconnectBackoff::kMaxAttempts) +
                    " failed attempts; reconnect from the status menu or the settings");
    }
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CConnectionListener::Disconnected");
  }
}

}  // namespace ZarnoDts
