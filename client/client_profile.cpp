/*
 * Supplies the starting folder and level of the client log from the user's profile and the
 * machine's registry. The two functions share no state; the first reports failure by its result,
 * the second falls back to kDefaultLogLevel.
 */
#include "client_profile.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>

namespace zxcln {

namespace {
const int kDefaultLogLevel = 2;
}

ProfileResult ProfileFolder(std::string& folder)
{
    char path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path)))
        return ProfileResult::kNoProfilePath;
    if (!PathAppendA(path, "Molvane"))
        return ProfileResult::kNoProfilePath;
    // Creation also fails when a plain file already has this name; folder is then left as the
    // caller passed it.
    if (!PathIsDirectoryA(path) && !CreateDirectoryA(path, nullptr))
        return ProfileResult::kNoDirectory;
    folder = path;
    return ProfileResult::kOk;
}

int RegistryLogLevel()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Molvane\\zarnocom", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return kDefaultLogLevel;
    // Enumerated rather than queried: the registry compares value names
    // without regard to case, the setting's name is matched exactly.
    int level = kDefaultLogLevel;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        BYTE data[8];
        DWORD size = sizeof data;
        const LONG status = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // ERROR_MORE_DATA means that one value is too long for the buffers, such as a long string;
        // it is passed over and the search goes on.
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            break;
        if (status == ERROR_SUCCESS && std::strcmp(name, "logLevel") == 0 && type == REG_DWORD && size == 4) {
            DWORD value;
            std::memcpy(&value, data, sizeof value);
            // A value above 0x7FFFFFFF turns negative: 0xFFFFFFFF becomes -1.
            level = static_cast<int>(value);
            break;
        }
    }
    RegCloseKey(key);
    return level;
}

}  // namespace zxcln
