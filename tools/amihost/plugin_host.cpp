/*
 * Loads a plug-in DLL and exposes its exports as function pointers. Load fills them, leaving null
 * for an export the DLL lacks, so callers test a pointer before using it; Unload clears them with
 * the module handle because they would point into unmapped code. Status and NotifyReason build the
 * size-stamped records that the plug-in's calls take. The version helpers read the file's
 * resources and need no loaded module.
 */
#include "plugin_host.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace AmiHost {

namespace {

template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn& fn) {
  // Fn is deduced from the pointer passed in. Its declared signature and calling convention must
  // match the export, since GetProcAddress carries no type information.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::vector<BYTE> VersionBlock(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<BYTE> block(size);
  // A file without version data and a failed read both end as an empty block, the one case callers
  // test for.
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) block.clear();
  return block;
}

}  // namespace

PluginHost::~PluginHost() {
  Unload();
}

bool PluginHost::Load(const std::wstring& path) {
  // Releasing the previous plug-in first also means that a failed load leaves every pointer null.
  Unload();
  module = LoadLibraryW(path.c_str());
  if (!module) {
    // Read at once, before another system call can overwrite the thread's error code.
    lastError = GetLastError();
    return false;
  }
  Resolve(module, "GetPluginInfo", GetPluginInfo);
  Resolve(module, "Init", Init);
  Resolve(module, "Release", Release);
  Resolve(module, "SetTimeBase", SetTimeBase);
  Resolve(module, "GetSymbolLimit", GetSymbolLimit);
  Resolve(module, "Configure", Configure);
  Resolve(module, "GetStatus", GetStatus);
  Resolve(module, "Notify", Notify);
  Resolve(module, "GetQuotes", GetQuotes);
  Resolve(module, "GetQuotesEx", GetQuotesEx);
  Resolve(module, "GetRecentInfo", GetRecentInfo);
  return true;
}

void PluginHost::Unload() {
  if (module) FreeLibrary(module);
  module = nullptr;
  GetPluginInfo = nullptr;
  Init = nullptr;
  Release = nullptr;
  SetTimeBase = nullptr;
  GetSymbolLimit = nullptr;
  Configure = nullptr;
  GetStatus = nullptr;
  Notify = nullptr;
  GetQuotes = nullptr;
  GetQuotesEx = nullptr;
  GetRecentInfo = nullptr;
}

HostPluginStatus PluginHost::Status() const {
  HostPluginStatus status;
  std::memset(&status, 0, sizeof status);
  status.size = sizeof status;
  // Without this export the caller gets a record that is zero apart from its size.
  if (GetStatus) GetStatus(&status);
  return status;
}

int PluginHost::NotifyReason(int32_t reason, HWND mainWindow) const {
  HostPluginNotification notification;
  std::memset(&notification, 0, sizeof notification);
  notification.size = sizeof notification;
  notification.reason = reason;
  notification.mainWindow = mainWindow;
  // Here -1 stands for a missing export; otherwise the plug-in's own answer is passed on.
  return Notify ? Notify(&notification) : -1;
}

HRESULT PluginHost::CanUnloadNow() const {
  using CanUnloadNowFn = HRESULT(WINAPI*)();
  CanUnloadNowFn canUnloadNow = nullptr;
  // Looked up on each call, so Unload has no pointer to clear for it. E_NOTIMPL covers both no
  // module and no such export.
  if (module) Resolve(module, "DllCanUnloadNow", canUnloadNow);
  return canUnloadNow ? canUnloadNow() : E_NOTIMPL;
}

std::string FileVersion(const std::wstring& path) {
  std::vector<BYTE> block = VersionBlock(path);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // VerQueryValueW returns a pointer into block, so block has to stay alive while info is read.
  if (block.empty() || !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      length < sizeof *info)
    return std::string();
  char text[64];
  // Each DWORD packs two 16-bit parts: a dwFileVersionMS of 0x00020005 prints as 2.5.
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
                info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16,
                info->dwFileVersionLS & 0xFFFF);
  return text;
}

std::wstring VersionString(const std::wstring& path, const wchar_t* name) {
  std::vector<BYTE> block = VersionBlock(path);
  WORD* translation = nullptr;
  UINT length = 0;
  if (block.empty() ||
      !VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < 4)
    return std::wstring();
  wchar_t query[96];
  // The string table is named by language and code page as four hex digits each: 0x0409 and 0x04B0
  // give 040904b0. Only the first translation pair is used, which is why 4 bytes are enough above.
  std::swprintf(query, 96, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &length) || !value)
    return std::wstring();
  // The conversion to wstring copies the text before block, which holds it, is freed.
  return value;
}

}  // namespace AmiHost
