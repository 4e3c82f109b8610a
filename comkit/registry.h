// Table-driven COM registration.
//
// A class's registry keys are a table of entries, applied in order:
//
//     const comkit::RegistryEntry theEntries[] = {
//         {L"CLSID", nullptr, nullptr, comkit::kNoRemove},
//         {L"CLSID\\%CLSID%", nullptr, L"ZxDataSource Class", comkit::kForceRemove},
//         {L"CLSID\\%CLSID%\\LocalServer32", nullptr, L"%MODULE%", 0},
//         {L"CLSID\\%CLSID%", L"AppID", L"%APPID%", 0},
//     };
//
// Texts may hold %NAME% placeholders, replaced from the caller's list.
// Keys are written below a root: the machine's classes (HKEY_CLASSES_ROOT)
// or the current user's (HKEY_CURRENT_USER\Software\Classes).
#ifndef ZX_COMKIT_REGISTRY_H
#define ZX_COMKIT_REGISTRY_H

#include <windows.h>

#include <cstddef>
#include <string>

namespace comkit {

enum RegistryFlags : unsigned {
    // Unregistration leaves the key (shared keys such as "CLSID" or
    // "AppID"); an entry that names a value then removes that value only.
    kNoRemove = 1,
    // Registration deletes the key with everything below it first, so no
    // value of an older registration survives.
    kForceRemove = 2,
};

struct RegistryEntry {
    const wchar_t* key;    // path below the root
    const wchar_t* value;  // value name; null for the key's default value
    const wchar_t* data;   // text data; null to create the key only
    unsigned flags;        // RegistryFlags
};

struct RegistryReplacement {
    const wchar_t* name;  // without the percent signs
    std::wstring text;
};

struct RegistryRoot {
    HKEY key;
    const wchar_t* prefix;  // path prefix below key, or null
};
const RegistryRoot kMachineClasses = {HKEY_CLASSES_ROOT, nullptr};
const RegistryRoot kUserClasses = {HKEY_CURRENT_USER, L"Software\\Classes"};

// Writes the entries in table order. Stops at the first failure and returns
// it as an HRESULT.
HRESULT RegisterEntries(const RegistryRoot& root, const RegistryEntry* entries, size_t count,
                        const RegistryReplacement* replacements, size_t replacementCount);

// Removes what RegisterEntries wrote, in reverse table order: every key
// without kNoRemove with everything below it. Keys or values already gone
// are no error; returns the first other failure (after trying every entry).
HRESULT UnregisterEntries(const RegistryRoot& root, const RegistryEntry* entries, size_t count,
                          const RegistryReplacement* replacements, size_t replacementCount);

// "%NAME%" of every replacement in text replaced by its text.
std::wstring ExpandRegistryText(const wchar_t* text, const RegistryReplacement* replacements,
                                size_t replacementCount);

// Registers the type library that the module at modulePath holds as its
// resource 1 (LoadTypeLibEx, then RegisterTypeLib with that path).
HRESULT RegisterModuleTypeLib(const std::wstring& modulePath);

// Unregisters the language-neutral Win32 type library libid major.minor; a
// library that is not registered (any more) is no failure.
HRESULT UnregisterTypeLibIfPresent(REFGUID libid, WORD major, WORD minor);

// The full path of a module (null: the process's exe), or empty text.
std::wstring ModulePath(HMODULE module = nullptr);

// A CLSID or other GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::wstring GuidText(REFGUID guid);

}  // namespace comkit

#endif
