// CServerControl: creation, connect and disconnect, the session start, the
// data manager's status reports, the ping monitor, settings and version.
#include "server_control.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "bstr.h"
#include "caught_exception.h"
#include "data_source.h"
#include "error_info.h"
#include "event_log.h"
#include "exception_boundary.h"
#include "log_rotation.h"
#include "logger.h"
#include "settings.h"
#include "text_convert.h"

int thePingTimeout = 2;
bool theServiceMode = false;
const char kStaticDataFailedReason[] = "failed to load static data (symbol directory). try to connect again later";

namespace {

const char kLogFileName[] = "zarnocom2.log";
const wchar_t kSettingsKey[] = L"SOFTWARE\\Molvane\\zarnocom";
const char kPingTimeoutReason[] = "Timout detected. check your  internet connectivity or event handler code";

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The absolute form of a path, without a trailing "\"; empty on failure.
std::wstring FullPath(const std::wstring& path)
{
    if (path.empty())
        return std::wstring();
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH * 2)
        return std::wstring();
    std::wstring full(buffer, length);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    return full;
}

// True when path is folder or lies below it (after "." and ".." are resolved;
// letter case does not count, as in Windows paths).
bool IsWithinFolder(const std::wstring& path, const std::wstring& folder)
{
    const std::wstring full = FullPath(path), base = FullPath(folder);
    if (full.empty() || base.empty() || full.size() < base.size())
        return false;
    if (CompareStringOrdinal(full.c_str(), static_cast<int>(base.size()), base.c_str(),
                             static_cast<int>(base.size()), TRUE) != CSTR_EQUAL)
        return false;
    return full.size() == base.size() || full[base.size()] == L'\\' || base.back() == L'\\';
}

// The 32-bit values "logLevel" and "pingTimeout" of the settings key, their
// names compared exactly (registry lookups ignore case; the program's do not).
void ReadRegistrySettings(int* logLevel, int* pingTimeout)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[64];
        DWORD nameLength = 64, type = 0, data = 0, dataSize = sizeof data;
        const LONG status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(&data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_DWORD || dataSize != sizeof data)
            continue;
        if (wcscmp(name, L"logLevel") == 0)
            *logLevel = static_cast<int>(data);
        else if (wcscmp(name, L"pingTimeout") == 0)
            *pingTimeout = static_cast<int>(data);
    }
    RegCloseKey(key);
}

HRESULT Fail(const char* source, const char* description)
{
    CZxDataSource::ReportError(source, description);
    return E_FAIL;
}

}  // namespace


CServerControl::CServerControl()
    : connection(nullptr),
      loaderThreadId(0),
      staticDataLoading(false),
      connectAllowed(true),
      loggedIn_(false),
      ending_(false),
      pingListening_(false),
      pendingCache_(nullptr)
{
}

HRESULT CServerControl::FinalConstruct()
{
    static const char kSource[] = "CServerControl::FinalConstruct";
    wchar_t localAppData[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData)))
        return Fail(kSource, "Failed to get profile path");
    profileFolder_ = std::wstring(localAppData) + L"\\Molvane";
    // Made by another process meanwhile counts as made.
    if (!IsDirectory(profileFolder_) && !CreateDirectoryW(profileFolder_.c_str(), nullptr) &&
        !IsDirectory(profileFolder_))
        return Fail(kSource, "Failed to create directory for profile");

    int logLevel = 2;
    ReadRegistrySettings(&logLevel, &thePingTimeout);
    const std::string folder = Utils::ToNarrow(profileFolder_);
    theSettings.insert(std::make_pair(std::string("logFilePath"), folder));
    theSettings.insert(std::make_pair(std::string("logLevel"), std::to_string(logLevel)));
    theSettings.insert(std::make_pair(std::string("pingTimeout"), std::to_string(thePingTimeout)));
    // The log of the previous run is moved aside, not overwritten: after a
    // crash it holds the call stack, and COM starts the next run at once.
    Utils::RotateLog(logLevel, folder, kLogFileName);
    return S_OK;
}

bool CServerControl::CredentialsMatch(const std::string& login, const std::string& password) const
{
    // Every character is compared, so the time taken tells nothing of where
    // a guessed password first differs.
    if (login != login_ || password.size() != password_.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < password.size(); ++i)
        difference |= static_cast<unsigned char>(password[i] ^ password_[i]);
    return difference == 0;
}

void CServerControl::ForgetCredentials()
{
    if (!password_.empty())
        SecureZeroMemory(&password_[0], password_.size());
    password_.clear();
    login_.clear();
}

HRESULT STDMETHODCALLTYPE CServerControl::connect(BSTR host, SHORT port, BSTR login, BSTR password)
try {
    static const char kSource[] = "CServerControl::connect";
    const std::wstring folder = Utils::ToWide(GetSetting("logFilePath"));
    const int logLevel = atoi(GetSetting("logLevel").c_str());
    thePingTimeout = atoi(GetSetting("pingTimeout").c_str());
    if (!IsDirectory(folder))
        return Fail(kSource, "parameter LogPath is a not valid directory..");

    Utils::RotateLog(logLevel, Utils::ToNarrow(folder), kLogFileName);
    Utils::Log(Utils::LOG_INFO, "ZarnoCOM server (v%d.%d.%d.%d) logging started..", kServerVersion[0], kServerVersion[1],
        kServerVersion[2], kServerVersion[3]);
    Utils::Log(Utils::LOG_INFO, "logging level is set to %d value.", logLevel);
    Utils::Log(Utils::LOG_INFO, "ping timeout set to %ds ", thePingTimeout);
    ReportEventText(L"ZarnoCOM2", EVENTLOG_INFORMATION_TYPE, 1, 256, (folder + L"\\").c_str());

    const std::string hostText = Utils::ToNarrow(host), loginText = Utils::ToNarrow(login);
    std::string passwordText = Utils::ToNarrow(password);
    // The port travels as a SHORT: ports above 32767 arrive negative.
    Utils::Log(Utils::LOG_INFO, "Trying connect to %s:%d using login %s", hostText.c_str(),
              static_cast<unsigned short>(port), loginText.c_str());

    struct Wipe {
        std::string& text;
        ~Wipe()
        {
            if (!text.empty())
                SecureZeroMemory(&text[0], text.size());
        }
    } wipe{passwordText};

    // A running session or attempt belongs to the login that started it: a
    // client with other credentials is refused rather than handed it.
    const bool busy = theConnection || !connectAllowed;
    if (busy && (!login || !password || !CredentialsMatch(loginText, passwordText))) {
        Utils::Log(Utils::LOG_ERROR, "connect refused: the server is connected with another login or password \n");
        return Fail(kSource, "server already connected with another login or password, disconnect first..");
    }
    if (theConnection)
        return S_OK;
    if (!login) {
        Utils::Log(Utils::LOG_ERROR, "empty login supplied  \n");
        return Fail(kSource, "empty login supplied");
    }
    if (!password) {
        Utils::Log(Utils::LOG_ERROR, "empty password supplied  \n");
        return Fail(kSource, "empty password supplied");
    }
    if (!connectAllowed) {
        Utils::Log(Utils::LOG_ERROR, "connection attempt aborted! server already in process of  connection ... \n");
        return S_OK;
    }

    connectAllowed = false;
    const int result = zx_dm_connect(hostText.c_str(), static_cast<unsigned short>(port), loginText.c_str(), passwordText.c_str(), "dir",
                                     &connection, dm_status_callback, this);
    if (result < 0) {
        // No attempt exists, so no event would follow: the caller hears of
        // it here, and every connection listener as a disconnection.
        connectAllowed = true;
        connection = nullptr;
        Utils::Log(Utils::LOG_ERROR, "connection attempt could not be started, error %d (line %d) \n",
            ZX_DM_ERROR_CODE(result), ZX_DM_ERROR_LINE(result));
        comkit::Bstr reason = comkit::Bstr::FromNarrow("connection attempt could not be started");
        CZxDataSource::PropagateConnectionEvent(nullptr, reason.get());
        return Fail(kSource, "connection attempt could not be started..");
    }
    login_ = loginText;
    password_ = passwordText;
    loggedIn_ = ending_ = pingListening_ = false;
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("CServerControl::connect");
}

HRESULT STDMETHODCALLTYPE CServerControl::disconnect()
try {
    Utils::Log(Utils::LOG_INFO, "user requested disconnect. disconnecting ... \n");
    // An attempt under way (resolving, connecting, logging in, or loading
    // the static data) ends as a session does: left running, a stalled one
    // would refuse every later connect. Its end report finalises it and
    // gives the listeners the user's reason, once.
    if (connection) {
        if (pingListening_) {
            zx_dm_remove_info_listener(connection, dm_ping_listener, this);
            pingListening_ = false;
        }
        if (!ending_) {
            ending_ = true;
            zx_dm_disconnect(connection, nullptr);
        }
    } else {
        CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    }
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("CServerControl::disconnect");
}

// Acts only for a logged-in connection that is not published yet: before
// login, after the end was asked for, or a second time, it does nothing.
HRESULT STDMETHODCALLTYPE CServerControl::StartSession()
try {
    if (!connection || !loggedIn_ || ending_ || theConnection == connection)
        return S_OK;
    if (!theSecuritiesCache) {
        // The first session of the process, or one after a load that
        // failed: the loader's own call publishes it once the cache exists.
        if (!staticDataLoading)
            StartStaticDataLoad();
        return S_OK;
    }
    PublishSession();
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("CServerControl::StartSession");
}

void CServerControl::PublishSession()
{
    Utils::Log(Utils::LOG_INFO, "starting connection monitor ... \n");
    if (!pingListening_ && zx_dm_add_info_listener(connection, dm_ping_listener, this) >= 0)
        pingListening_ = true;
    Utils::Log(Utils::LOG_INFO, "sending events ... \n");
    CZxDataSource::PropagateConnectionEvent(connection, nullptr);
}

void CServerControl::ForceDisconnect(const char* reason)
{
    if (!connection || ending_)
        return;
    ending_ = true;
    zx_dm_disconnect(connection, reason);
}

HRESULT STDMETHODCALLTYPE CServerControl::ConfigureServer(BSTR paramsSet)
try {
    if (!theServiceMode) {
        ConfigureSettings(paramsSet);
        return S_OK;
    }
    // A service writes with its own account's rights: its log and dump stay
    // in its profile folder, whatever a client asks.
    const bool hadFolder = theSettings.count("logFilePath") != 0;
    const std::string previous = GetSetting("logFilePath");
    ConfigureSettings(paramsSet);
    const std::string requested = GetSetting("logFilePath");
    if (requested == previous || IsWithinFolder(Utils::ToWide(requested), profileFolder_))
        return S_OK;
    if (hadFolder)
        theSettings["logFilePath"] = previous;
    else
        theSettings.erase("logFilePath");
    Utils::Log(Utils::LOG_ERROR, "logFilePath outside the profile folder refused in service mode: %s \n", requested.c_str());
    return Fail("CServerControl::ConfigureServer", "logFilePath must be inside the service's profile folder..");
} catch (...) {
    return comkit::HResultFromCaughtException("CServerControl::ConfigureServer");
}

HRESULT STDMETHODCALLTYPE CServerControl::GetServerVersionString(BSTR* version)
{
    if (!version)
        return E_POINTER;
    *version = SysAllocString(L"2,2,116,1020");
    return *version ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CServerControl::GetServerVersion(LONG* major, LONG* minor, LONG* build, LONG* revision)
{
    if (!major || !minor || !build || !revision)
        return E_POINTER;
    *major = kServerVersion[0];
    *minor = kServerVersion[1];
    *build = kServerVersion[2];
    *revision = kServerVersion[3];
    return S_OK;
}

void CServerControl::dm_status_callback(void* user, zx_dm_connection* connection, int state, int code)
try {
    CServerControl* self = static_cast<CServerControl*>(user);
    Utils::Log(Utils::LOG_INFO, "dm status changed  ... new status : %d error_id : %d", state, code);
    if (code == ZX_DM_E_PROTOCOL)
        Utils::Log(Utils::LOG_ERROR, "malformed server response detected code #%d", zx_dm_get_errline(connection));
    if (connection != self->connection)
        return;
    switch (state) {
    case ZX_DM_STATE_CLOSED:
        OutputDebugStringA("error: connection aborted. \n");
        self->FinalizeConnection();
        break;
    case ZX_DM_STATE_LOGGED_IN:
        OutputDebugStringA("success: connection established. \n");
        self->loggedIn_ = true;
        self->StartSession();
        break;
    case ZX_DM_STATE_FAILED:
        self->ending_ = true;
        break;
    default:
        break;
    }
} catch (...) {
    LogCallbackException("CServerControl::dm_status_callback", "rest of the status report skipped");
}

void CServerControl::FinalizeConnection()
{
    if (!connection)
        return;
    comkit::Bstr reason;
    if (!connectAllowed) {
        reason = comkit::Bstr::FromNarrow(zx_dm_get_error_text(connection));
        ending_ = true;
        zx_dm_close(connection);
        connection = nullptr;
        connectAllowed = true;
        loggedIn_ = ending_ = pingListening_ = false;
        ForgetCredentials();
        Utils::Log(Utils::LOG_INFO, "connecttion finalized ... \n");
    }
    Utils::Log(Utils::LOG_INFO, "setting disconnected event ... \n");
    CZxDataSource::PropagateConnectionEvent(nullptr, reason.get());
    Utils::Log(Utils::LOG_INFO, "disconnected event set ... \n");
}

void CServerControl::dm_ping_listener(void* user, zx_dm_connection* connection, int, const zx_dm_info* info)
try {
    CServerControl* self = static_cast<CServerControl*>(user);
    if (!info)
        return;
    const uint32_t milliseconds = static_cast<uint32_t>(info->ping_ms);
    const uint32_t limit = static_cast<uint32_t>(thePingTimeout) * 1000u;
    if (milliseconds > limit) {
        Utils::Log(Utils::LOG_INFO, "dm_ping_listener: timeout on trades feed. disconnection forced. %d", info->ping_ms);
        if (connection == self->connection)
            self->ForceDisconnect(kPingTimeoutReason);
    }
    Utils::Log(Utils::LOG_INFO, "ping status = %d ms bytes_send = %llu bytes_rcvd = %llu \n", info->ping_ms,
        static_cast<unsigned long long>(info->bytes_send), static_cast<unsigned long long>(info->bytes_rcvd));
} catch (...) {
    // The next report, a second later, checks the time-out again.
    LogCallbackException("CServerControl::dm_ping_listener", "ping report dropped");
}
