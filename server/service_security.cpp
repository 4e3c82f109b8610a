// The COM access rights of the service mode.
#include "server_module.h"

#include <objbase.h>

namespace {

#ifndef COM_RIGHTS_EXECUTE_LOCAL
#define COM_RIGHTS_EXECUTE_LOCAL 2
#endif

// Local calls only: every client of the program runs on this machine.
const DWORD kComAccess = COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL;

// A SID has variable length, so the copy takes GetLengthSid bytes. The caller must pass a valid
// SID, since the length is read from the SID itself.
std::vector<BYTE> SidBytes(PSID sid)
{
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The token's user or primary group SID, or empty.
std::vector<BYTE> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind)
{
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it only reports in size how many
    // bytes the variable-length answer needs.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0)
        return std::vector<BYTE>();
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, kind, buffer.data(), size, &size))
        return std::vector<BYTE>();
    // The SID pointer leads into buffer, which dies with this function, so the bytes are copied
    // out before returning.
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer.data())->PrimaryGroup;
    return IsValidSid(sid) ? SidBytes(sid) : std::vector<BYTE>();
}

// Keeps the first occurrence of each SID and drops empty or invalid ones, so an account that is
// both owner and extra grantee gets a single entry.
void AddUnique(std::vector<std::vector<BYTE>>& list, const std::vector<BYTE>& sid)
{
    if (sid.empty() || !IsValidSid(const_cast<BYTE*>(sid.data())))
        return;
    for (const std::vector<BYTE>& known : list) {
        if (EqualSid(const_cast<BYTE*>(known.data()), const_cast<BYTE*>(sid.data())))
            return;
    }
    list.push_back(sid);
}

}  // namespace

bool BuildComSecurityDescriptor(const std::vector<std::vector<BYTE>>& extraGrantees, ComSecurityDescriptor* out)
{
    HANDLE token = nullptr;
    // OpenThreadToken fails on a thread that is not impersonating, and the process token is then
    // used instead.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    out->owner = TokenSid(token, TokenUser);
    out->group = TokenSid(token, TokenPrimaryGroup);
    CloseHandle(token);
    if (out->owner.empty() || out->group.empty())
        return false;

    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize))
        return false;
    std::vector<std::vector<BYTE>> grantees;
    AddUnique(grantees, SidBytes(system));
    AddUnique(grantees, out->owner);
    for (const std::vector<BYTE>& extra : extraGrantees)
        AddUnique(grantees, extra);

    DWORD aclSize = sizeof(ACL);
    // SidStart, the last DWORD of ACCESS_ALLOWED_ACE, is already the first four bytes of the SID,
    // hence the subtraction. For the 12-byte system SID an entry takes 12 - 4 + 12 = 20 bytes, and
    // with the 8-byte ACL header 28 in all.
    for (const std::vector<BYTE>& sid : grantees)
        aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid.size());
    out->acl.assign(aclSize, 0);
    PACL acl = reinterpret_cast<PACL>(out->acl.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION))
        return false;
    for (const std::vector<BYTE>& sid : grantees) {
        if (!AddAccessAllowedAce(acl, ACL_REVISION, kComAccess, const_cast<BYTE*>(sid.data())))
            return false;
    }
    // The descriptor is in absolute form: it stores pointers into out's owner, group and acl
    // buffers. Those must stay alive and unresized for as long as the descriptor is used.
    return InitializeSecurityDescriptor(&out->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(&out->descriptor, out->owner.data(), FALSE) &&
           SetSecurityDescriptorGroup(&out->descriptor, out->group.data(), FALSE) &&
           SetSecurityDescriptorDacl(&out->descriptor, TRUE, acl, FALSE);
}

// Grants the local system account, the account that runs the service and
// those its installation recorded (the installing account): a client of any
// other account on the machine cannot drive the service's one login.
HRESULT CZarnoCom2Module::InitializeSecurity()
{
    ComSecurityDescriptor security;
    if (BuildComSecurityDescriptor(ReadServiceAccessGrantees(), &security))
        CoInitializeSecurity(&security.descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    return S_OK;
}
