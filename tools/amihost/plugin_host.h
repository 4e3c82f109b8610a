// Our stand-in for the charting host: loads a data plug-in library with
// LoadLibrary and calls its exports by name, as the host does. Exports the
// library lacks are null, so a caller can tell what a build provides.
#ifndef ZX_TOOLS_AMIHOST_PLUGIN_HOST_H
#define ZX_TOOLS_AMIHOST_PLUGIN_HOST_H

#include <windows.h>

#include <string>

#include "host_records.h"

namespace AmiHost {

class PluginHost {
 public:
  using GetPluginInfoFn = int (*)(HostPluginInfo*);
  using InitFn = int (*)();
  using ReleaseFn = int (*)();
  using SetTimeBaseFn = int (*)(unsigned int);
  using GetSymbolLimitFn = int (*)();
  using ConfigureFn = int (*)(const char* path, void* infoSite);
  using GetStatusFn = int (*)(HostPluginStatus*);
  using NotifyFn = int (*)(HostPluginNotification*);
  using GetQuotesFn = int (*)(const char* ticker, int periodicity, int lastValid, int size,
                              HostLegacyQuotation* quotes);
  using GetQuotesExFn = int (*)(const char* ticker, int periodicity, int lastValid, int size,
                                HostQuotation* quotes, void* context);
  using GetRecentInfoFn = HostRecentInfo* (*)(const char* ticker);

  PluginHost() = default;
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Loads the library and looks its exports up; false (with the system's
  // error in LastError) when it does not load.
  bool Load(const std::wstring& path);
  void Unload();
  HMODULE Module() const { return module; }
  DWORD LastError() const { return lastError; }

  GetPluginInfoFn GetPluginInfo = nullptr;
  InitFn Init = nullptr;
  ReleaseFn Release = nullptr;
  SetTimeBaseFn SetTimeBase = nullptr;
  GetSymbolLimitFn GetSymbolLimit = nullptr;
  ConfigureFn Configure = nullptr;
  GetStatusFn GetStatus = nullptr;
  NotifyFn Notify = nullptr;
  GetQuotesFn GetQuotes = nullptr;
  GetQuotesExFn GetQuotesEx = nullptr;
  GetRecentInfoFn GetRecentInfo = nullptr;

  // GetStatus into a record of zero bytes, as the host passes it.
  HostPluginStatus Status() const;
  // Notify with the reason bits and the host's main window.
  int NotifyReason(int32_t reason, HWND mainWindow) const;
  // The library's DllCanUnloadNow, as COM asks whether it may unload it;
  // E_NOTIMPL when the library has none.
  HRESULT CanUnloadNow() const;

 private:
  HMODULE module = nullptr;
  DWORD lastError = 0;
};

// The version resource's fixed file version of a library as
// "major.minor.release.build", or empty when it has none.
std::string FileVersion(const std::wstring& path);
// A string of the version resource's first language block (for example
// L"FileDescription"), or empty.
std::wstring VersionString(const std::wstring& path, const wchar_t* name);

}  // namespace AmiHost

#endif
