// zarno-plugin.dll as an in-process COM server: its one class CTradingProxy,
// whose class object hands every plain creation in the process the same
// object, and the registration of the class and of the type library
// ZarnoAmiTradePlugin (the library's resource 1).
#include <windows.h>

#include <mutex>
#include <string>

#include "aggregation.h"
#include "class_objects.h"
#include "com_ptr.h"
#include "module.h"
#include "plugin_com_server.h"
#include "plugin_module.h"
#include "registry.h"
#include "trading_proxy.h"

namespace {

// The table behind both ways to the class object, DllGetClassObject and CreateOwnTradingObject, so
// COM clients and the plug-in itself reach the same single trading object.
comkit::ClassObject theClasses[] = {
    {&CLSID_CTradingProxy, comkit::AggregatableSingletonClassFactory<CTradingProxy>::Create,
     nullptr, 0},
};
// Guards the making of the class object on its first request.
std::mutex theClassesLock;

#define ZX_TRADE_DESCRIPTION L"Trading COM interface for Ami Broker Data Plugin"
#define ZX_TRADE_PROGID L"ZarnoAmiTradePlugin.CTradingProxy"

// Key path, value name (null for the key's default value), data and flags. RegisterEntries and
// UnregisterEntries get the same table, so a key added here is covered by both. The bare CLSID key
// is shared with the other COM classes of the machine, hence its kNoRemove flag.
const comkit::RegistryEntry kEntries[] = {
    {ZX_TRADE_PROGID L".1", nullptr, ZX_TRADE_DESCRIPTION, 0},
    {ZX_TRADE_PROGID L".1\\CLSID", nullptr, L"%CLSID%", 0},
    {ZX_TRADE_PROGID, nullptr, ZX_TRADE_DESCRIPTION, 0},
    {ZX_TRADE_PROGID L"\\CLSID", nullptr, L"%CLSID%", 0},
    {ZX_TRADE_PROGID L"\\CurVer", nullptr, ZX_TRADE_PROGID L".1", 0},
    {L"CLSID", nullptr, nullptr, comkit::kNoRemove},
    {L"CLSID\\%CLSID%", nullptr, ZX_TRADE_DESCRIPTION, 0},
    {L"CLSID\\%CLSID%\\ProgID", nullptr, ZX_TRADE_PROGID L".1", 0},
    {L"CLSID\\%CLSID%\\VersionIndependentProgID", nullptr, ZX_TRADE_PROGID, 0},
    {L"CLSID\\%CLSID%\\InprocServer32", nullptr, L"%MODULE%", 0},
    {L"CLSID\\%CLSID%\\InprocServer32", L"ThreadingModel", L"Apartment", 0},
};
const size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

// Wraps the array in a struct because a function cannot return a plain array.
struct Replacements {
  comkit::RegistryReplacement items[2];
};

// Supplies the texts for the %CLSID% and %MODULE% marks in kEntries. A new mark there needs an
// item here, a larger array, and a new count in both calls that pass 2.
Replacements MakeReplacements(const std::wstring& module) {
  return {{{L"CLSID", comkit::GuidText(CLSID_CTradingProxy)}, {L"MODULE", module}}};
}

HRESULT GetTradingClassObject(REFCLSID clsid, REFIID iid, void** out) {
  // Held through the whole lookup, so two threads asking at once cannot both make the class
  // object. The count 1 below must follow the length of theClasses.
  std::lock_guard<std::mutex> hold(theClassesLock);
  return comkit::GetClassObject(theClasses, 1, clsid, iid, out);
}

}  // namespace

HRESULT CreateOwnTradingObject(ITradingProxy** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    comkit::ComPtr<IClassFactory> factory;
    const HRESULT hr =
        GetTradingClassObject(CLSID_CTradingProxy, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    // Runs after the lock has been released, as GetTradingClassObject has already returned. The
    // null outer object asks for a plain, unaggregated creation, and the factory reference is
    // dropped on return while the caller keeps the one in out.
    return factory->CreateInstance(nullptr, IID_ITradingProxy, reinterpret_cast<void**>(out));
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void ReleaseTradingClassObject() {
  comkit::RevokeClassObjects(theClasses);
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  // Locking a mutex can throw, and a C++ exception must not cross the COM boundary into the
  // caller.
  try {
    return GetTradingClassObject(clsid, iid, out);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
  return comkit::Module::CanUnloadNow();
}

extern "C" HRESULT WINAPI DllRegisterServer() {
  try {
    // Asks for the path by this library's own instance handle; a null handle would mean the host's
    // executable, and COM would then be pointed at the wrong file.
    const std::wstring module = comkit::ModulePath(PluginInstance());
    // The path must fit the system's path buffer of MAX_PATH characters.
    if (module.empty() || module.size() >= MAX_PATH)
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    const Replacements r = MakeReplacements(module);
    const HRESULT hr =
        comkit::RegisterEntries(comkit::kMachineClasses, kEntries, kEntryCount, r.items, 2);
    // The type library is registered only once the class keys are in place.
    if (FAILED(hr)) return hr;
    return comkit::RegisterModuleTypeLib(module);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  try {
    // No check of the path here, unlike in registration: the key names in kEntries depend on the
    // class id alone, and the path appears only as a value.
    const Replacements r = MakeReplacements(comkit::ModulePath(PluginInstance()));
    const HRESULT keys =
        comkit::UnregisterEntries(comkit::kMachineClasses, kEntries, kEntryCount, r.items, 2);
    if (FAILED(keys)) return keys;
    return comkit::UnregisterTypeLibIfPresent(LIBID_ZarnoAmiTradePlugin, 1, 0);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
