// Registry entries of the server program: the AppID, the two classes, the
// service-mode values under the AppID key.
#include "server_module.h"

#include "registry.h"

const wchar_t kServerAppId[] = L"{BB4D494C-A843-4495-9B3B-E5D25DDCC008}";
const wchar_t kDefaultServiceName[] = L"ZarnoCom2";
const char kServerUserAgent[] = "zarnocom/2,2,116,1020/Feb 14 2012:18:16:27";

namespace {

const wchar_t kAppIdKey[] = L"AppID\\{BB4D494C-A843-4495-9B3B-E5D25DDCC008}";

const comkit::RegistryEntry kAppIdEntries[] = {
    {L"AppID", nullptr, nullptr, comkit::kNoRemove},
    {L"AppID\\%APPID%", nullptr, L"ZarnoCom2", 0},
    {L"AppID\\ZarnoCom2.EXE", L"AppID", L"%APPID%", 0},
};

const comkit::RegistryEntry kServerControlEntries[] = {
    {L"ZarnoCom2.ServerControl.1", nullptr, L"ServerControl Class", 0},
    {L"ZarnoCom2.ServerControl.1\\CLSID", nullptr, L"{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}", 0},
    {L"ZarnoCom2.ServerControl", nullptr, L"ServerControl Class", 0},
    {L"ZarnoCom2.ServerControl\\CLSID", nullptr, L"{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}", 0},
    {L"ZarnoCom2.ServerControl\\CurVer", nullptr, L"ZarnoCom2.ServerControl.1", 0},
    {L"CLSID", nullptr, nullptr, comkit::kNoRemove},
    {L"CLSID\\{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}", nullptr, L"ServerControl Class", comkit::kForceRemove},
    {L"CLSID\\{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}\\ProgID", nullptr, L"ZarnoCom2.ServerControl.1", 0},
    {L"CLSID\\{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}\\VersionIndependentProgID", nullptr,
     L"ZarnoCom2.ServerControl", 0},
    {L"CLSID\\{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}\\LocalServer32", nullptr, L"%MODULE%", 0},
    {L"CLSID\\{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}", L"AppID", L"%APPID%", 0},
    {L"CLSID\\{05DF6DB1-F9D1-4948-9B02-C9A01E8F5D33}\\TypeLib", nullptr, L"{1299D34E-78D0-4B32-8DA8-5EAC7F08FC48}",
     0},
};

const comkit::RegistryEntry kZxDataSourceEntries[] = {
    {L"ZarnoCom2.ZxDataSource.1", nullptr, L"ZxDataSource Class", 0},
    {L"ZarnoCom2.ZxDataSource.1\\CLSID", nullptr, L"{8d928e59-6435-477c-a599-5f2a5a2d39d7}", 0},
    {L"ZarnoCom2.ZxDataSource", nullptr, L"ZxDataSource Class", 0},
    {L"ZarnoCom2.ZxDataSource\\CLSID", nullptr, L"{8d928e59-6435-477c-a599-5f2a5a2d39d7}", 0},
    {L"ZarnoCom2.ZxDataSource\\CurVer", nullptr, L"Zxsrv.ZxDataSource.1", 0},
    {L"CLSID", nullptr, nullptr, comkit::kNoRemove},
    {L"CLSID\\{8d928e59-6435-477c-a599-5f2a5a2d39d7}", nullptr, L"ZxDataSource Class", comkit::kForceRemove},
    {L"CLSID\\{8d928e59-6435-477c-a599-5f2a5a2d39d7}\\ProgID", nullptr, L"ZarnoCom2.ZxDataSource.1", 0},
    {L"CLSID\\{8d928e59-6435-477c-a599-5f2a5a2d39d7}\\VersionIndependentProgID", nullptr,
     L"ZarnoCom2.ZxDataSource", 0},
    {L"CLSID\\{8d928e59-6435-477c-a599-5f2a5a2d39d7}\\LocalServer32", nullptr, L"%MODULE%", 0},
    {L"CLSID\\{8d928e59-6435-477c-a599-5f2a5a2d39d7}", L"AppID", L"%APPID%", 0},
};

template <size_t N>
constexpr size_t CountOf(const comkit::RegistryEntry (&)[N])
{
    return N;
}

HRESULT FromWin32(LONG status)
{
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT DeleteAppIdValue(const wchar_t* name)
{
    const LONG status = RegDeleteKeyValueW(HKEY_CLASSES_ROOT, kAppIdKey, name);
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND ? S_OK : FromWin32(status);
}

HRESULT SetAppIdValue(const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, kAppIdKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                  nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return FromWin32(status);
    status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return FromWin32(status);
}

}  // namespace

HRESULT RegisterAppId()
{
    const comkit::RegistryReplacement replacements[] = {{L"APPID", kServerAppId}};
    return comkit::RegisterEntries(comkit::kMachineClasses, kAppIdEntries, CountOf(kAppIdEntries), replacements, 1);
}

HRESULT UnregisterAppId()
{
    const comkit::RegistryReplacement replacements[] = {{L"APPID", kServerAppId}};
    return comkit::UnregisterEntries(comkit::kMachineClasses, kAppIdEntries, CountOf(kAppIdEntries), replacements,
                                     1);
}

HRESULT RegisterClasses(bool perUser, const std::wstring& modulePath)
{
    // Quoted, so that a path with blanks cannot name another program.
    const comkit::RegistryReplacement replacements[] = {{L"APPID", kServerAppId},
                                                        {L"MODULE", L"\"" + modulePath + L"\""}};
    const comkit::RegistryRoot& root = perUser ? comkit::kUserClasses : comkit::kMachineClasses;
    HRESULT hr = comkit::RegisterEntries(root, kServerControlEntries, CountOf(kServerControlEntries), replacements, 2);
    if (SUCCEEDED(hr))
        hr = comkit::RegisterEntries(root, kZxDataSourceEntries, CountOf(kZxDataSourceEntries), replacements, 2);
    return hr;
}

HRESULT UnregisterClasses(bool perUser, const std::wstring& modulePath)
{
    const comkit::RegistryReplacement replacements[] = {{L"APPID", kServerAppId},
                                                        {L"MODULE", L"\"" + modulePath + L"\""}};
    const comkit::RegistryRoot& root = perUser ? comkit::kUserClasses : comkit::kMachineClasses;
    const HRESULT first =
        comkit::UnregisterEntries(root, kServerControlEntries, CountOf(kServerControlEntries), replacements, 2);
    const HRESULT second =
        comkit::UnregisterEntries(root, kZxDataSourceEntries, CountOf(kZxDataSourceEntries), replacements, 2);
    return FAILED(first) ? first : second;
}

HRESULT SetLocalService(const wchar_t* serviceName)
{
    return SetAppIdValue(L"LocalService", REG_SZ, serviceName,
                         static_cast<DWORD>((wcslen(serviceName) + 1) * sizeof(wchar_t)));
}

HRESULT DeleteLocalService()
{
    return DeleteAppIdValue(L"LocalService");
}

HRESULT SetServiceAccessPermission()
{
    ComSecurityDescriptor absolute;
    if (!BuildComSecurityDescriptor({}, &absolute))
        return E_FAIL;
    DWORD size = 0;
    MakeSelfRelativeSD(&absolute.descriptor, nullptr, &size);
    if (size == 0)
        return HRESULT_FROM_WIN32(GetLastError());
    std::vector<BYTE> relative(size);
    if (!MakeSelfRelativeSD(&absolute.descriptor, relative.data(), &size))
        return HRESULT_FROM_WIN32(GetLastError());
    return SetAppIdValue(L"AccessPermission", REG_BINARY, relative.data(), size);
}

HRESULT DeleteServiceAccessPermission()
{
    return DeleteAppIdValue(L"AccessPermission");
}

std::vector<std::vector<BYTE>> ReadServiceAccessGrantees()
{
    std::vector<std::vector<BYTE>> grantees;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey, L"AccessPermission", RRF_RT_REG_BINARY, nullptr, nullptr,
                     &size) != ERROR_SUCCESS ||
        size == 0)
        return grantees;
    std::vector<BYTE> buffer(size);
    if (RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey, L"AccessPermission", RRF_RT_REG_BINARY, nullptr, buffer.data(),
                     &size) != ERROR_SUCCESS)
        return grantees;
    PSECURITY_DESCRIPTOR descriptor = buffer.data();
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!IsValidSecurityDescriptor(descriptor) || !GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) ||
        !present || !acl)
        return grantees;
    for (DWORD index = 0; index < acl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(acl, index, &ace))
            continue;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (!IsValidSid(sid))
            continue;
        const BYTE* bytes = static_cast<const BYTE*>(sid);
        grantees.emplace_back(bytes, bytes + GetLengthSid(sid));
    }
    return grantees;
}
