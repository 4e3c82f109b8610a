// The charting host's entry points into the plug-in, undecorated C
// functions on the host's thread. No C++ exception leaves them.
//
// Init makes the feed object and Release finalises and destroys it; Notify
// starts and stops its connection and the streaming timer, and GetStatus
// shows it; GetQuotesEx, GetQuotes and GetRecentInfo serve the feed's
// caches and recent-info records (host_quotes.cpp).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ami_data_feed.h"
#include "cnf_dialog.h"
#include "com_error_text.h"
#include "host_quotes.h"
#include "host_records.h"
#include "plugin_com_server.h"
#include "plugin_log.h"
#include "plugin_module.h"
#include "plugin_settings.h"
#include "popup_menu.h"
#include "resource.h"
#include "text_convert.h"

#define PLUGIN_EXPORT extern "C" __declspec(dllexport)

namespace {

const int kTimeBaseLimit = 86400;
const int kSymbolLimit = 50;
const UINT_PTR kStreamingTimerId = 53290;
const UINT kStreamingPeriod = 500;
const UINT kStreamingRefreshMessage = WM_USER + 13000;
const COLORREF kStatusRed = 0x000000FF;
const COLORREF kStatusGreen = 0x0000FF00;
const wchar_t kInitErrorCaption[] = L"Ошибка инициализации ZarnoCOM";
const wchar_t kNoFeedText[] = L"Ошибка инициализации ZarnoCOM, проверьте установлен ли ZarnoCOM 2!";

// The host's main window, remembered from the notifications.
HWND hostWindow = nullptr;
// The window the streaming timer runs on, or null: a later notification may
// name another main window, and the timer must still end where it runs.
HWND streamingWindow = nullptr;
// Init's reference to the plug-in's own trading object, or null: it keeps
// the library's COM server in use (DllCanUnloadNow answers S_FALSE) while
// the plug-in is initialised. Release drops it.
ITradingProxy* tradingObject = nullptr;

HostPluginInfo MakePluginInfo() {
  HostPluginInfo info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  info.type = 2;
  info.version = ZX_PLUGIN_VERSION_MAJOR * 10000 + ZX_PLUGIN_VERSION_MINOR * 100 +
                 ZX_PLUGIN_VERSION_RELEASE;
  info.idCode = ('Z' << 24) | ('a' << 16) | ('r' << 8) | 'n';
  std::strcpy(info.name, "ZarnoCOM data Plug-in");
  std::strcpy(info.vendor, "Zarno");
  info.certificate = 0;
  info.minHostVersion = 380000;
  return info;
}

void ReadProcessSettings() {
  SettingsReadNotes notes;
  thePluginSettings = ReadSettings(SettingsFilePath(), &notes);
  if (!thePluginLog) thePluginLog = new CPluginLog(LogFilePath());
  PluginLogLine("--Beginig initialization ami plugin now--");
  if (notes.portRefused)
    PluginLogLine("Port " + LogInt(notes.refusedPort) +
                  " in the settings file is outside 1-65535; using " + LogInt(kDefaultPort));
  if (notes.passwordWasClear)
    PluginLogLine("Password in the settings file was in clear text; stored protected now");
}

void CALLBACK StreamingTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  if (hostWindow && id == kStreamingTimerId)
    SendMessageW(hostWindow, kStreamingRefreshMessage, 0, 0);
}

void StopStreaming() {
  if (streamingWindow) KillTimer(streamingWindow, kStreamingTimerId);
  streamingWindow = nullptr;
}

void StartStreaming(HWND window) {
  StopStreaming();
  if (window && SetTimer(window, kStreamingTimerId, kStreamingPeriod, StreamingTimerProc))
    streamingWindow = window;
}

// A reconnect asked for by the host or the user: while connected through
// the disconnect (the listener then runs Start), otherwise at once.
void Reconnect(CAmiDataFeed& feed) {
  if (feed.mStatusCode == kFeedConnected && feed.nConnectionLstn) {
    feed.nConnectionLstn->reconnectRequested = true;
    feed.Stop(false);
  } else {
    feed.Start();
  }
}

// Finalises and destroys the process's feed; destroyed also when the
// finalisation throws.
void FinaliseFeed() {
  std::unique_ptr<CAmiDataFeed> feed(TheFeed());
  if (!feed) return;
  StopStreaming();
  hostWindow = nullptr;
  // Either way the connection listener leaves the server program first.
  if (feed->mStatusCode == kFeedConnected) feed->Stop(true);
  else feed->TotalFinalized();
}

// Takes Init's reference to the trading object; false (logged) when it
// cannot be had. The feed works either way.
bool TakeTradingObject() {
  try {
    const HRESULT hr = CreateOwnTradingObject(&tradingObject);
    if (SUCCEEDED(hr)) return true;
    PluginLogLine("Error Instancing tarding interface: " + ComErrorTextAnsi(hr));
  } catch (...) {
  }
  return false;
}

void DropTradingObject() {
  ITradingProxy* held = tradingObject;
  tradingObject = nullptr;
  if (held) held->Release();
}

void CopyText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

PLUGIN_EXPORT int GetPluginInfo(HostPluginInfo* info) {
  if (info) *info = MakePluginInfo();
  return 1;
}

PLUGIN_EXPORT int Init() {
  HRESULT hr = S_OK;
  try {
    ReadProcessSettings();
    if (TheFeed()) return 1;
    std::unique_ptr<CAmiDataFeed> feed(new CAmiDataFeed);
    hr = feed->TotalConstruct();
    if (SUCCEEDED(hr)) {
      feed.release();
      return TakeTradingObject() ? 1 : 0;
    }
  } catch (...) {
    // A feed half made is gone with its holder; the host hears a failure.
    if (SUCCEEDED(hr)) hr = E_FAIL;
  }
  try {
    MessageBoxW(nullptr, ComErrorText(hr).c_str(), kInitErrorCaption, MB_OK);
  } catch (...) {
  }
  return 0;
}

PLUGIN_EXPORT int Release() {
  try {
    PluginLogLine("--Releasing ami plugin now--");
    FinaliseFeed();
  } catch (...) {
    // The feed is destroyed all the same (FinaliseFeed owns it).
  }
  DropTradingObject();
  delete thePluginLog;
  thePluginLog = nullptr;
  return 1;
}

PLUGIN_EXPORT int GetStatus(HostPluginStatus* status) {
  if (!status) return 1;
  try {
    const CAmiDataFeed* feed = TheFeed();
    std::string longText, shortText;
    if (!feed) {
      status->statusCode = kFeedNotConnected;
      status->statusColor = kStatusRed;
      longText = Utils::ToNarrow(kNoFeedText);
      shortText = "ERR";
    } else {
      status->statusCode = feed->mStatusCode;
      const bool connected = feed->mStatusCode == kFeedConnected;
      status->statusColor = connected ? kStatusGreen : kStatusRed;
      longText = feed->GetStatusText();
      shortText = connected ? "OK" : "FALED";
    }
    CopyText(status->longMessage, sizeof status->longMessage, longText);
    CopyText(status->shortMessage, sizeof status->shortMessage, shortText);
  } catch (...) {
    CopyText(status->longMessage, sizeof status->longMessage, std::string());
  }
  return 1;
}

PLUGIN_EXPORT int Notify(HostPluginNotification* notification) {
  try {
    CAmiDataFeed* feed = TheFeed();
    if (!feed) return 0;
    if (!notification) return 1;
    const int32_t reason = notification->reason;
    HWND window = static_cast<HWND>(notification->mainWindow);
    if (reason & kHostDatabaseLoaded) {
      hostWindow = window;
      if (feed->mStatusCode != kFeedConnected) feed->Start();
      if ((feed = TheFeed()) == nullptr) return 1;
      StartStreaming(hostWindow);
    }
    if (reason & kHostDatabaseUnloaded) {
      feed->Stop(false);
      if ((feed = TheFeed()) == nullptr) return 1;
      StopStreaming();
    }
    if (reason & kHostSettingsChanged) {
      Reconnect(*feed);
      if ((feed = TheFeed()) == nullptr) return 1;
      hostWindow = window;
    }
    if (reason & kHostStatusRightClick) {
      POINT at = {};
      GetCursorPos(&at);
      if (WinUi::TrackResourcePopup(PluginInstance(), IDR_CONNECTION_MENU, ID_RECONNECT, window, at) ==
              ID_RECONNECT &&
          (feed = TheFeed()) != nullptr)
        Reconnect(*feed);
    }
    return 1;
  } catch (...) {
    return 1;
  }
}

PLUGIN_EXPORT int SetTimeBase(unsigned int seconds) {
  return seconds <= unsigned(kTimeBaseLimit) ? 1 : 0;
}

PLUGIN_EXPORT int GetSymbolLimit() {
  return kSymbolLimit;
}

PLUGIN_EXPORT int Configure(const char* /*path*/, void* infoSite) {
  try {
    CAmiDataFeed* feed = TheFeed();
    if (!feed) return 0;
    feed->mInfoSite = static_cast<HostInfoSite*>(infoSite);
    CCnfDialog dialog(PluginInstance(), hostWindow, feed, SettingsFilePath());
    dialog.Run();
    return 1;
  } catch (...) {
    return 0;
  }
}

PLUGIN_EXPORT int GetQuotesEx(const char* ticker, int periodicity, int lastValid, int size,
                              HostQuotation* quotes, void* /*context*/) {
  try {
    return HostQuotesEx(ticker, periodicity, lastValid, size, quotes);
  } catch (...) {
    return lastValid + 1;
  }
}

PLUGIN_EXPORT int GetQuotes(const char* ticker, int periodicity, int lastValid, int size,
                            HostLegacyQuotation* quotes) {
  try {
    return HostQuotesLegacy(ticker, periodicity, lastValid, size, quotes);
  } catch (...) {
    return lastValid + 1;
  }
}

PLUGIN_EXPORT HostRecentInfo* GetRecentInfo(const char* ticker) {
  try {
    return HostRecentInfoOf(ticker);
  } catch (...) {
    return nullptr;
  }
}
