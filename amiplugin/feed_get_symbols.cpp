// The symbol step that the connection listener schedules after every
// connection change (a 0 ms one-shot timer).
#include "ami_data_feed.h"
#include "feed_timers.h"
#include "plugin_log.h"

void CALLBACK CAmiDataFeed::GetSymbols(HWND, UINT, UINT_PTR id, DWORD) {
  try {
    // Ended first: Start's call to the server program lets timer messages
    // in, and this step must run once.
    EndFeedTimer(id);
    CAmiDataFeed* feed = TheFeed();
    if (!feed || !feed->nConnectionLstn) return;
    // Held across the calls below, which may run listener code.
    const comkit::ComPtr<ZarnoDts::CConnectionListener> listener = feed->nConnectionLstn;
    if (listener->reconnectRequested) {
      feed->Start();
      if (feed != TheFeed()) return;
    }
    if (listener->finalizeRequested) {
      feed->TotalFinalized();
      return;
    }
    if (!listener->symbolsCached) {
      comkit::ComPtr<ZarnoDts::CMapSymbolsSink> sink = feed->CreateMapSymbolsSink();
      // Refused without a session: no answer comes then.
      if (sink && feed->mZxDataSource) feed->mZxDataSource->GetSymbols(sink.get());
      sink.Reset();
      if (feed != TheFeed()) return;
      PluginLogLine("GetSymbols: request posted.. ");
    }
    listener->reconnectRequested = false;
    listener->finalizeRequested = false;
  } catch (...) {
    // A timer procedure has nobody to answer to.
  }
}
