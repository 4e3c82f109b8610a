// The plug-in library's entry: it remembers its own instance for the
// dialog and menu resources and, when it is unloaded, closes a log that
// Release never closed and ends the trading object (the COM module
// terminates with the library).
#include "plugin_module.h"

#include "feed_orders.h"
#include "plugin_com_server.h"
#include "plugin_log.h"
#include "trading_proxy.h"

namespace {
HINSTANCE instance = nullptr;
}

HINSTANCE PluginInstance() {
  return instance;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    instance = module;
    DisableThreadLibraryCalls(module);
    SetOrderDeskSource(FeedOrderDesk);
  } else if (reason == DLL_PROCESS_DETACH) {
    delete thePluginLog;
    thePluginLog = nullptr;
    // At process exit the system libraries it would call may be gone.
    if (!reserved) ReleaseTradingClassObject();
  }
  return TRUE;
}
