// CZarnoCom2Module: the server program's module. It parses the command line
// (registration switches), registers and unregisters the classes, the AppID
// and the service, and runs the program as a COM local server or as a
// Windows service: class objects, the module's own ZxDataSource, the data
// manager and the guarded message loop.
#ifndef ZX_SERVER_SERVER_MODULE_H
#define ZX_SERVER_SERVER_MODULE_H

#include <windows.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "zarnocom2.h"

// The switches of the command line.
enum ServerSwitch {
    kSwitchNone,
    kSwitchRegServer,
    kSwitchUnregServer,
    kSwitchRegServerPerUser,
    kSwitchUnregServerPerUser,
    kSwitchService,
};

// A token is what follows a "-" or "/" anywhere in the line; it names a
// switch when it equals the switch's name without regard to case and ends at
// a blank, a tab or the end of the line. The first token that names one of
// the four registration switches decides; "Service" counts only when no
// token names one of them.
ServerSwitch ParseServerSwitch(const wchar_t* commandLine);

// The AppID of the program and the service name (string resource 100).
extern const wchar_t kServerAppId[];
extern const wchar_t kDefaultServiceName[];
// The User-Agent the data manager sends.
extern const char kServerUserAgent[];

// Registration of the AppID (HKEY_CLASSES_ROOT) and of the two classes
// (machine or current user's classes), for the module at modulePath.
HRESULT RegisterAppId();
HRESULT UnregisterAppId();
HRESULT RegisterClasses(bool perUser, const std::wstring& modulePath);
HRESULT UnregisterClasses(bool perUser, const std::wstring& modulePath);

// The value "LocalService" under the AppID key: set to the service name,
// or deleted (no error when it is absent).
HRESULT SetLocalService(const wchar_t* serviceName);
HRESULT DeleteLocalService();

// COM access of the service mode, kept under the AppID key as the standard
// value "AccessPermission" (a self-relative security descriptor): written at
// service installation with the local system account and the installing
// account, deleted when the program is registered as a local server.
HRESULT SetServiceAccessPermission();
HRESULT DeleteServiceAccessPermission();
// The accounts (SIDs) that "AccessPermission" grants; empty when absent.
std::vector<std::vector<BYTE>> ReadServiceAccessGrantees();

// The process-wide COM security of the service mode: owner and group from
// the thread's or the process's token; a DACL granting COM execute rights to
// the local system account, the account that runs the program and each of
// the extra accounts, and to nobody else.
// The descriptor points into the buffers beside it, so it is not copied.
struct ComSecurityDescriptor {
    ComSecurityDescriptor() = default;
    ComSecurityDescriptor(const ComSecurityDescriptor&) = delete;
    ComSecurityDescriptor& operator=(const ComSecurityDescriptor&) = delete;

    SECURITY_DESCRIPTOR descriptor;
    std::vector<BYTE> owner, group, acl;
};
bool BuildComSecurityDescriptor(const std::vector<std::vector<BYTE>>& extraGrantees, ComSecurityDescriptor* out);

class CZarnoCom2Module {
public:
    CZarnoCom2Module();
    ~CZarnoCom2Module();
    CZarnoCom2Module(const CZarnoCom2Module&) = delete;
    CZarnoCom2Module& operator=(const CZarnoCom2Module&) = delete;

    // The module entry: a registration switch and its HRESULT, or Start.
    int WinMain(const wchar_t* commandLine, int showCommand);
    // The switch's work; the process ends with its HRESULT.
    HRESULT HandleSwitch(ServerSwitch which);
    // Local server or service, as the AppID's "LocalService" value says;
    // a missing AppID ends the program with the registry error.
    int Start(int showCommand);
    // Start-up, message loop and shutdown (both modes).
    HRESULT Run(int showCommand);
    HRESULT InitializeSecurity();
    void RunMessageLoop();
    // Releases the module's own data source (before COM goes).
    void Term();

    bool serviceMode;
    wchar_t serviceName[256];
    comkit::ComPtr<IZxDataSource> dataSource;  // the module's own reference

private:
    static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
    static void WINAPI ServiceHandler(DWORD control);
    static DWORD WINAPI ShutdownMonitor(LPVOID module);
    static void OnLastUnlock();
    void SetServiceState(DWORD state);
    void LogEvent(const wchar_t* text);
    HRESULT InstallService();
    HRESULT UninstallService();
    bool IsServiceInstalled();

    static CZarnoCom2Module* instance_;
    DWORD loopThreadId_;
    bool delayedShutdown_;
    HANDLE shutdownEvent_;
    SERVICE_STATUS_HANDLE statusHandle_;
    SERVICE_STATUS status_;
};

#endif
