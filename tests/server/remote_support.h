// For tests that reach the test local server (zx_test_server.exe) across
// processes: registration of the proxy/stub DLLs and of the server, paths
// beside the test program, and waiting while this apartment serves calls.
#ifndef ZX_TESTS_REMOTE_SUPPORT_H
#define ZX_TESTS_REMOTE_SUPPORT_H

#include <windows.h>

#include <string>

#include "registry.h"

namespace remote {

inline std::wstring WindowsPath(const char* unixPath)
{
    std::wstring path = L"Z:";
    for (const char* p = unixPath; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

inline std::wstring BesideThisExe(const wchar_t* name)
{
    std::wstring path = comkit::ModulePath();
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

inline bool InterfaceHasProxy(REFIID iid)
{
    const std::wstring key = L"Interface\\" + comkit::GuidText(iid) + L"\\ProxyStubClsid32";
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

inline HRESULT RegisterProxyDll(const std::wstring& path)
{
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllRegisterServer"));
    const HRESULT hr = registerServer ? registerServer() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

// Runs a program to its end (10 s at most); its exit code.
inline DWORD RunAndWait(const std::wstring& commandLine)
{
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError();
    WaitForSingleObject(process.hProcess, 10000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The main proxy/stub DLL (when the prefix lacks it), the test server's
// own, and the test server's classes. mainProxyDll: the build's Unix path.
inline HRESULT RegisterTestServer(const char* mainProxyDll, REFIID anyMainInterface)
{
    HRESULT hr = S_OK;
    if (!InterfaceHasProxy(anyMainInterface))
        hr = RegisterProxyDll(WindowsPath(mainProxyDll));
    if (SUCCEEDED(hr))
        hr = RegisterProxyDll(BesideThisExe(L"zxtestserverps.dll"));
    if (SUCCEEDED(hr))
        hr = static_cast<HRESULT>(RunAndWait(L"\"" + BesideThisExe(L"zx_test_server.exe") + L"\" /RegServer"));
    return hr;
}

// Starts a simulated trading server (anything with start(port) giving the
// port or -1) on a port from 20000 to 31999: the server program takes the
// port as a signed 16-bit number, and scripts can name only ports up to
// 32767. The port, or -1.
template <class Simulator>
int StartOnSignedShortPort(Simulator& sim)
{
    int port = -1;
    for (int tries = 0; port <= 0 && tries < 50; ++tries)
        port = sim.start(20000 + static_cast<int>((GetCurrentProcessId() * 7 + tries * 131) % 12000));
    return port;
}

// Waits for handle while serving the calls COM brings to this apartment.
inline bool WaitPumping(HANDLE handle, DWORD milliseconds)
{
    DWORD index;
    return CoWaitForMultipleHandles(0, milliseconds, 1, &handle, &index) == S_OK;
}

}  // namespace remote

#endif
