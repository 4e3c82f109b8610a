/*
 * Applies tables of registry entries below a root, and registers or unregisters type libraries.
 * Registration and unregistration build each path alike, expanding the placeholders and then
 * adding the root's prefix, so both need the same root, table and replacements to reach the same
 * keys. A registration that fails midway leaves the entries it has already written.
 */
#include "registry.h"

#include <objbase.h>
#include <oleauto.h>

#include <cwchar>
#include <vector>

namespace comkit {

namespace {

std::wstring FullPath(const RegistryRoot& root, const std::wstring& key)
{
    if (!root.prefix || !*root.prefix)
        return key;
    return std::wstring(root.prefix) + L"\\" + key;
}

HRESULT FromWin32(LONG status)
{
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

bool IsGone(LONG status)
{
    // Lets a delete of something absent count as done, which first registrations and repeated
    // unregistrations rely on.
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::wstring ExpandRegistryText(const wchar_t* text, const RegistryReplacement* replacements,
                                size_t replacementCount)
{
    std::wstring result = text ? text : L"";
    // Replacements run in list order over the whole text, so a placeholder inside an inserted text
    // is expanded only if its own entry comes later in the list. The search resumes behind each
    // inserted text, so a text containing its own placeholder cannot loop forever.
    for (size_t i = 0; i < replacementCount; ++i) {
        const std::wstring placeholder = std::wstring(L"%") + replacements[i].name + L"%";
        for (size_t at = result.find(placeholder); at != std::wstring::npos;
             at = result.find(placeholder, at + replacements[i].text.size()))
            result.replace(at, placeholder.size(), replacements[i].text);
    }
    return result;
}

HRESULT RegisterEntries(const RegistryRoot& root, const RegistryEntry* entries, size_t count,
                        const RegistryReplacement* replacements, size_t replacementCount)
{
    for (size_t i = 0; i < count; ++i) {
        const RegistryEntry& entry = entries[i];
        const std::wstring path =
            FullPath(root, ExpandRegistryText(entry.key, replacements, replacementCount));
        // This also deletes subkeys written by earlier entries, so a kForceRemove entry must stand
        // before the entries for anything below its key.
        if (entry.flags & kForceRemove) {
            const LONG status = RegDeleteTreeW(root.key, path.c_str());
            if (status != ERROR_SUCCESS && !IsGone(status))
                return FromWin32(status);
        }
        HKEY key = nullptr;
        LONG status = RegCreateKeyExW(root.key, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            return FromWin32(status);
        if (entry.data) {
            const std::wstring data = ExpandRegistryText(entry.data, replacements, replacementCount);
            // The byte count includes the terminating null, as REG_SZ data requires: "abc" is
            // stored as 8 bytes.
            status = RegSetValueExW(key, entry.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return FromWin32(status);
    }
    return S_OK;
}

HRESULT UnregisterEntries(const RegistryRoot& root, const RegistryEntry* entries, size_t count,
                          const RegistryReplacement* replacements, size_t replacementCount)
{
    HRESULT result = S_OK;
    // Backwards, so subkeys go before the parents listed ahead of them. An entry without kNoRemove
    // deletes its whole key even if it names a value; other entries for that key then find it
    // gone, which is no error.
    for (size_t i = count; i-- > 0;) {
        const RegistryEntry& entry = entries[i];
        const std::wstring path =
            FullPath(root, ExpandRegistryText(entry.key, replacements, replacementCount));
        LONG status = ERROR_SUCCESS;
        if (!(entry.flags & kNoRemove)) {
            // Deletes the key itself as well.
            status = RegDeleteTreeW(root.key, path.c_str());
        } else if (entry.value) {
            status = RegDeleteKeyValueW(root.key, path.c_str(), entry.value);
        }
        if (status != ERROR_SUCCESS && !IsGone(status) && SUCCEEDED(result))
            result = FromWin32(status);
    }
    return result;
}

HRESULT RegisterModuleTypeLib(const std::wstring& modulePath)
{
    ITypeLib* library = nullptr;
    // REGKIND_NONE only loads the library, leaving the registration to the explicit call below.
    HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &library);
    if (SUCCEEDED(hr)) {
        hr = RegisterTypeLib(library, const_cast<wchar_t*>(modulePath.c_str()), nullptr);
        library->Release();
    }
    return hr;
}

HRESULT UnregisterTypeLibIfPresent(REFGUID libid, WORD major, WORD minor)
{
    // Wine answers E_INVALIDARG for a library without its version key.
    wchar_t version[16];
    // Type library version keys are written in hexadecimal, so version 1.10 is looked up as
    // "\1.a".
    swprintf(version, 16, L"\\%x.%x", major, minor);
    HKEY key;
    const std::wstring path = L"TypeLib\\" + GuidText(libid) + version;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return S_OK;
    RegCloseKey(key);
    const HRESULT hr = UnRegisterTypeLib(libid, major, minor, LANG_NEUTRAL, SYS_WIN32);
    return hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
}

std::wstring ModulePath(HMODULE module)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::wstring();
        // A result equal to the buffer size means the path was cut off, so the buffer doubles
        // (260, 520, ...) until the path and its null fit.
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40];
    const int length = StringFromGUID2(guid, text, 40);
    // The returned length counts the terminating null: 39 for a GUID, of which 38 characters are
    // kept.
    return length > 0 ? std::wstring(text, length - 1) : std::wstring();
}

}  // namespace comkit
