// The plug-in library's entry: it remembers its own instance for the
// dialog and menu resources and, when it is unloaded, closes a log that
// Release never closed.
#include "plugin_module.h"

#include "plugin_log.h"

namespace {
HINSTANCE instance = nullptr;
}

HINSTANCE PluginInstance() {
  return instance;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    instance = module;
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    delete thePluginLog;
    thePluginLog = nullptr;
  }
  return TRUE;
}
