// The charting host's entry points into the plug-in, undecorated C
// functions on the host's thread. No C++ exception leaves them.
//
// This build has no feed object yet: Init reads the settings and opens the
// log, Release closes the log, and Configure shows the settings dialog
// without a feed. The exports that need the feed are not exported at all.
#include <windows.h>

#include <cstring>

#include "cnf_dialog.h"
#include "host_records.h"
#include "plugin_log.h"
#include "plugin_module.h"
#include "plugin_settings.h"
#include "resource.h"

#define PLUGIN_EXPORT extern "C" __declspec(dllexport)

namespace {

const int kTimeBaseLimit = 86400;
const int kSymbolLimit = 50;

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

}  // namespace

PLUGIN_EXPORT int GetPluginInfo(HostPluginInfo* info) {
  if (info) *info = MakePluginInfo();
  return 1;
}

PLUGIN_EXPORT int Init() {
  try {
    ReadProcessSettings();
    return 1;
  } catch (...) {
    return 0;
  }
}

PLUGIN_EXPORT int Release() {
  try {
    PluginLogLine("--Releasing ami plugin now--");
  } catch (...) {
  }
  delete thePluginLog;
  thePluginLog = nullptr;
  return 1;
}

PLUGIN_EXPORT int SetTimeBase(unsigned int seconds) {
  return seconds <= unsigned(kTimeBaseLimit) ? 1 : 0;
}

PLUGIN_EXPORT int GetSymbolLimit() {
  return kSymbolLimit;
}

PLUGIN_EXPORT int Configure(const char* /*path*/, void* /*infoSite*/) {
  try {
    CCnfDialog dialog(PluginInstance(), nullptr, nullptr, SettingsFilePath());
    dialog.Run();
    return 1;
  } catch (...) {
    return 0;
  }
}
