// zxcln-2.dll: the client library as an in-process COM server. Its one
// class is ZxServer, which a caller may aggregate; registration writes the
// class's keys and registers the type library ZxClientLib from the DLL's own
// resource 1.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "aggregation.h"
#include "class_objects.h"
#include "module.h"
#include "registry.h"
#include "zx_server.h"

namespace {

// Set once in DllMain on process attach; registration needs it to find the DLL's own path.
HMODULE theModule = nullptr;

// The factory also serves callers that pass an outer unknown, provided they ask for IID_IUnknown.
// DllGetClassObject passes the length of this table as a literal 1, so the two must change
// together.
comkit::ClassObject theClasses[] = {
    {&CLSID_ZxServer, comkit::AggregatableClassFactory<zxcln::ZxServer>::Create, nullptr, 0},
};

// Without a threading model every ZxServer lives in the main
// single-threaded apartment of the user's process.
const comkit::RegistryEntry kEntries[] = {
    {L"zxcln.ZxServer.2", nullptr, L"ZxServer Class", 0},
    {L"zxcln.ZxServer.2\\CLSID", nullptr, L"%CLSID%", 0},
    {L"zxcln.ZxServer", nullptr, L"ZxServer Class", 0},
    {L"zxcln.ZxServer\\CLSID", nullptr, L"%CLSID%", 0},
    {L"zxcln.ZxServer\\CurVer", nullptr, L"zxcln.ZxServer.2", 0},
    {L"CLSID", nullptr, nullptr, comkit::kNoRemove},
    {L"CLSID\\%CLSID%", nullptr, L"ZxServer Class", comkit::kForceRemove},
    {L"CLSID\\%CLSID%\\ProgID", nullptr, L"zxcln.ZxServer.2", 0},
    {L"CLSID\\%CLSID%\\VersionIndependentProgID", nullptr, L"zxcln.ZxServer", 0},
    {L"CLSID\\%CLSID%\\Programmable", nullptr, nullptr, 0},
    {L"CLSID\\%CLSID%\\InprocServer32", nullptr, L"%MODULE%", 0},
    {L"CLSID\\%CLSID%\\TypeLib", nullptr, L"%LIBID%", 0},
    {L"CLSID\\%CLSID%\\Version", nullptr, L"2.0", 0},
};

struct Replacements {
    // The array sits in a struct because a function cannot return a bare array by value.
    comkit::RegistryReplacement items[3];
};

Replacements MakeReplacements()
{
    // The names match the %CLSID%, %LIBID% and %MODULE% marks in kEntries. The order matters too:
    // DllRegisterServer takes the module path from items[2].
    return {{{L"CLSID", comkit::GuidText(CLSID_ZxServer)},
             {L"LIBID", comkit::GuidText(LIBID_ZxClientLib)},
             {L"MODULE", comkit::ModulePath(theModule)}}};
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        theModule = instance;
        // DllMain has no work for thread starts and exits, so the loader is told not to report
        // them.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    try {
        return comkit::GetClassObject(theClasses, 1, clsid, iid, out);
    } catch (...) {
        // No C++ exception may cross the COM boundary into the caller.
        return E_UNEXPECTED;
    }
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    // Live objects count here: an AggregatedObject, for one, locks the module from construction to
    // destruction.
    return comkit::Module::CanUnloadNow();
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    try {
        const Replacements r = MakeReplacements();
        const HRESULT hr = comkit::RegisterEntries(comkit::kMachineClasses, kEntries,
                                                   sizeof kEntries / sizeof kEntries[0], r.items, 3);
        // The type library is registered only once the keys are written. If that second step
        // fails, its error is returned and the keys stay in place.
        if (FAILED(hr))
            return hr;
        return comkit::RegisterModuleTypeLib(r.items[2].text);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    try {
        const Replacements r = MakeReplacements();
        // Both removals are tried whatever the other returns, so a failure with the type library
        // does not leave the keys behind.
        const HRESULT library = comkit::UnregisterTypeLibIfPresent(LIBID_ZxClientLib, 1, 0);
        const HRESULT keys = comkit::UnregisterEntries(comkit::kMachineClasses, kEntries,
                                                       sizeof kEntries / sizeof kEntries[0], r.items, 3);
        // When both fail, the caller sees the error of the keys; the type library's result counts
        // only if the keys were removed.
        return FAILED(keys) ? keys : library;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
