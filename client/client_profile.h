// Where a ZxServer keeps its client log before the user says otherwise, and
// the machine's log level for it. Client library; read at every creation.
#ifndef ZX_CLIENT_CLIENT_PROFILE_H
#define ZX_CLIENT_CLIENT_PROFILE_H

#include <string>

namespace zxcln {

enum class ProfileResult { kOk, kNoProfilePath, kNoDirectory };

// The user's local application data folder + "Molvane", created (this last
// level only) when it is not a directory yet.
ProfileResult ProfileFolder(std::string& folder);

// The 32-bit value named exactly "logLevel" (case-sensitive) under
// HKEY_LOCAL_MACHINE\SOFTWARE\Molvane\zarnocom; 2 when the key is missing,
// holds no such value, or its data are not a 32-bit number. Never written.
int RegistryLogLevel();

}  // namespace zxcln

#endif
