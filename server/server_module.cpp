// CZarnoCom2Module: registration switches, start as a local server or a
// service, the start-up and shutdown sequence and the guarded message loop.
#include "server_module.h"

#include <cwchar>
#include <exception>

#include "class_factory.h"
#include "class_objects.h"
#include "crash_handler.h"
#include "data_source.h"
#include "event_log.h"
#include "logger.h"
#include "module.h"
#include "registry.h"
#include "seh_guard.h"
#include "server_control.h"

CZarnoCom2Module* CZarnoCom2Module::instance_ = nullptr;

namespace {

const UINT kServiceNameResource = 100;
// Delayed shutdown of the local server: how long the lock count must stay
// at 0 before the loop ends, and the pause after revoking the class objects.
const DWORD kShutdownTimeoutMs = 5000;
const DWORD kShutdownPauseMs = 1000;

comkit::ClassObject theClassObjects[] = {
    {&CLSID_ServerControl, comkit::SingletonClassFactory<CServerControl>::Create, nullptr, 0},
    {&CLSID_ZxDataSource, comkit::SingletonClassFactory<CZxDataSource>::Create, nullptr, 0},
};

const size_t kClassObjectCount = sizeof theClassObjects / sizeof theClassObjects[0];

void ShowServiceError(const wchar_t* serviceName, const wchar_t* text)
{
    MessageBoxW(nullptr, text, serviceName, MB_OK | MB_ICONERROR);
}

}  // namespace

CZarnoCom2Module::CZarnoCom2Module()
    : serviceMode(false), loopThreadId_(0), delayedShutdown_(true), shutdownEvent_(nullptr), statusHandle_(nullptr)
{
    instance_ = this;
    if (LoadStringW(GetModuleHandleW(nullptr), kServiceNameResource, serviceName, 256) <= 0)
        wcscpy(serviceName, kDefaultServiceName);
    status_ = SERVICE_STATUS();
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = SERVICE_STOPPED;
    status_.dwControlsAccepted = SERVICE_ACCEPT_STOP;
}

CZarnoCom2Module::~CZarnoCom2Module()
{
    Term();
    if (instance_ == this)
        instance_ = nullptr;
}

void CZarnoCom2Module::Term()
{
    dataSource.Reset();
}

int CZarnoCom2Module::WinMain(const wchar_t* commandLine, int showCommand)
{
    const ServerSwitch which = ParseServerSwitch(commandLine);
    if (which != kSwitchNone)
        return HandleSwitch(which);
    return Start(showCommand);
}

HRESULT CZarnoCom2Module::HandleSwitch(ServerSwitch which)
{
    const std::wstring module = comkit::ModulePath();
    const bool perUser = which == kSwitchRegServerPerUser || which == kSwitchUnregServerPerUser;
    switch (which) {
    case kSwitchRegServer:
    case kSwitchRegServerPerUser:
    case kSwitchService: {
        if (IsServiceInstalled() && FAILED(UninstallService()))
            return E_FAIL;
        HRESULT hr = RegisterAppId();
        if (SUCCEEDED(hr))
            hr = DeleteLocalService();
        if (SUCCEEDED(hr))
            hr = DeleteServiceAccessPermission();
        if (SUCCEEDED(hr) && which == kSwitchService) {
            hr = SetLocalService(serviceName);
            if (SUCCEEDED(hr))
                hr = SetServiceAccessPermission();
            if (SUCCEEDED(hr))
                hr = InstallService();
        }
        if (SUCCEEDED(hr))
            hr = RegisterClasses(perUser, module);
        return hr;
    }
    case kSwitchUnregServer:
    case kSwitchUnregServerPerUser: {
        HRESULT hr = UnregisterClasses(perUser, module);
        if (FAILED(hr))
            return hr;
        if (IsServiceInstalled() && FAILED(UninstallService()))
            return E_FAIL;
        DeleteLocalService();
        return UnregisterAppId();
    }
    default:
        return S_OK;
    }
}

int CZarnoCom2Module::Start(int showCommand)
{
    HKEY appIds = nullptr, appId = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID", 0, KEY_READ, &appIds);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegOpenKeyExW(appIds, kServerAppId, 0, KEY_READ, &appId);
    RegCloseKey(appIds);
    if (status != ERROR_SUCCESS)
        return status;
    wchar_t localService[261] = L"";
    DWORD size = sizeof localService - sizeof(wchar_t), type = 0;
    status = RegQueryValueExW(appId, L"LocalService", nullptr, &type, reinterpret_cast<BYTE*>(localService), &size);
    RegCloseKey(appId);
    serviceMode = status == ERROR_SUCCESS && type == REG_SZ;
    theServiceMode = serviceMode;
    if (!serviceMode)
        return Run(showCommand);

    SERVICE_TABLE_ENTRYW table[] = {{serviceName, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table))
        status_.dwWin32ExitCode = GetLastError();
    return static_cast<int>(status_.dwWin32ExitCode);
}

HRESULT CZarnoCom2Module::Run(int)
{
    loopThreadId_ = GetCurrentThreadId();
    HRESULT hr = S_OK;
    if (serviceMode)
        hr = InitializeSecurity();
    if (SUCCEEDED(hr))
        // The count is spelled out: with the table alone, the arguments
        // would pick the overload whose second parameter is the count.
        hr = comkit::RegisterClassObjects(theClassObjects, kClassObjectCount, CLSCTX_LOCAL_SERVER,
                                          REGCLS_MULTIPLEUSE);
    if (hr == S_OK && delayedShutdown_) {
        shutdownEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE monitor = shutdownEvent_ ? CreateThread(nullptr, 0, ShutdownMonitor, this, 0, nullptr) : nullptr;
        if (monitor) {
            CloseHandle(monitor);
            comkit::Module::SetLastUnlockHandler(OnLastUnlock);
        } else {
            hr = E_FAIL;
        }
    } else if (hr == S_FALSE) {
        delayedShutdown_ = false;
    }
    if (FAILED(hr))
        return hr;

    if (hr == S_OK) {
        // The module's own reference: the one data source exists for the
        // whole run, and the module never unlocks to 0, so the program and
        // its login stay up when the last client has gone.
        CoCreateInstance(CLSID_ZxDataSource, nullptr,
                         CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                         IID_IZxDataSource, dataSource.put_void());
        if (zx_dm_init(kServerUserAgent) != 0)
            return E_FAIL;
        if (serviceMode) {
            LogEvent(L"Service started");
            SetServiceState(SERVICE_RUNNING);
        }
        RunMessageLoop();
    }

    zx_dm_fini();
    const HRESULT revoked = comkit::RevokeClassObjects(theClassObjects, kClassObjectCount);
    if (delayedShutdown_)
        Sleep(kShutdownPauseMs);
    return FAILED(revoked) ? revoked : S_OK;
}

void CZarnoCom2Module::RunMessageLoop()
{
    RunGuarded(
        [] {
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        },
        CrashFilter, HandleLoopCrash);
}

void CZarnoCom2Module::OnLastUnlock()
{
    if (instance_ && instance_->shutdownEvent_)
        SetEvent(instance_->shutdownEvent_);
}

// Ends the loop once the module has stayed unlocked for the time-out. This
// and the service's two entries are thread entries: a C++ exception that
// reaches them is a crash (exception_boundary.h).
DWORD WINAPI CZarnoCom2Module::ShutdownMonitor(LPVOID argument)
try {
    CZarnoCom2Module* module = static_cast<CZarnoCom2Module*>(argument);
    for (;;) {
        WaitForSingleObject(module->shutdownEvent_, INFINITE);
        // Every further last unlock within the time-out starts it again.
        while (WaitForSingleObject(module->shutdownEvent_, kShutdownTimeoutMs) == WAIT_OBJECT_0) {
        }
        if (comkit::Module::LockCount() == 0)
            break;
    }
    PostThreadMessageW(module->loopThreadId_, WM_QUIT, 0, 0);
    return 0;
} catch (...) {
    std::terminate();
}

void CZarnoCom2Module::LogEvent(const wchar_t* text)
{
    ReportEventText(serviceName, EVENTLOG_INFORMATION_TYPE, 0, 0, text);
}

void CZarnoCom2Module::SetServiceState(DWORD state)
{
    status_.dwCurrentState = state;
    if (statusHandle_)
        SetServiceStatus(statusHandle_, &status_);
}

void WINAPI CZarnoCom2Module::ServiceMain(DWORD, LPWSTR*)
try {
    CZarnoCom2Module* module = instance_;
    module->status_.dwCurrentState = SERVICE_START_PENDING;
    module->statusHandle_ = RegisterServiceCtrlHandlerW(module->serviceName, ServiceHandler);
    if (!module->statusHandle_) {
        module->LogEvent(L"Handler not installed");
        return;
    }
    module->SetServiceState(SERVICE_START_PENDING);
    module->status_.dwWin32ExitCode = S_OK;
    module->status_.dwCheckPoint = 0;
    module->status_.dwWaitHint = 0;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    module->delayedShutdown_ = false;
    module->status_.dwWin32ExitCode = static_cast<DWORD>(module->Run(SW_HIDE));
    // The data source goes while COM is still there on this thread.
    module->Term();
    CoUninitialize();
    module->SetServiceState(SERVICE_STOPPED);
    module->LogEvent(L"Service stopped");
} catch (...) {
    std::terminate();
}

void WINAPI CZarnoCom2Module::ServiceHandler(DWORD control)
try {
    CZarnoCom2Module* module = instance_;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        module->SetServiceState(SERVICE_STOP_PENDING);
        PostThreadMessageW(module->loopThreadId_, WM_QUIT, 0, 0);
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
        break;
    default:
        module->LogEvent(L"Bad service request");
        break;
    }
} catch (...) {
    std::terminate();
}

bool CZarnoCom2Module::IsServiceInstalled()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_QUERY_CONFIG);
    const bool installed = service != nullptr;
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return installed;
}

HRESULT CZarnoCom2Module::InstallService()
{
    if (IsServiceInstalled())
        return S_OK;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        ShowServiceError(serviceName, L"Could not open Service Manager");
        return E_FAIL;
    }
    const std::wstring commandLine = L"\"" + comkit::ModulePath() + L"\"";
    SC_HANDLE service = CreateServiceW(manager, serviceName, serviceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
                                       nullptr, L"RPCSS\0", nullptr, nullptr);
    if (!service) {
        CloseServiceHandle(manager);
        ShowServiceError(serviceName, L"Could not start service");
        return E_FAIL;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return S_OK;
}

HRESULT CZarnoCom2Module::UninstallService()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        ShowServiceError(serviceName, L"Could not open Service Manager");
        return E_FAIL;
    }
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_STOP | DELETE | SERVICE_QUERY_STATUS);
    if (!service) {
        CloseServiceHandle(manager);
        ShowServiceError(serviceName, L"Could not open service");
        return E_FAIL;
    }
    SERVICE_STATUS state = {};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &state)) {
        const DWORD error = GetLastError();
        const bool stopped = error == ERROR_SERVICE_NOT_ACTIVE ||
                             (error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && state.dwCurrentState == SERVICE_STOP_PENDING);
        if (!stopped)
            ShowServiceError(serviceName, L"Could not stop service");
    }
    const BOOL deleted = DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (deleted)
        return S_OK;
    ShowServiceError(serviceName, L"Could not delete service");
    return E_FAIL;
}
