// Helpers of the server program's tests: message pumping, a recording
// connection listener, paths, files and the proxy/stub registration.
#ifndef ZX_TEST_SERVER_TEST_SUPPORT_H
#define ZX_TEST_SERVER_TEST_SUPPORT_H

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bstr.h"
#include "com_ptr.h"
#include "object.h"
#include "registry.h"
#include "zarnocom2.h"

namespace servertest {

// Dispatches every waiting message of this thread: the data manager's
// socket windows and COM's calls into this apartment.
inline void PumpPending()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Pumps until done() holds or the time is up; returns done().
inline bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds = 5000)
{
    const DWORD start = GetTickCount();
    for (;;) {
        PumpPending();
        if (done())
            return true;
        if (GetTickCount() - start >= milliseconds)
            return done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

inline void PumpFor(DWORD milliseconds)
{
    PumpUntil([] { return false; }, milliseconds);
}

// Records every connection event as "C" or "D:<reason>" ("D:null").
class Listener : public comkit::implements<Listener, IZxConnection> {
public:
    STDMETHODIMP Connected() override
    {
        events.push_back("C");
        return S_OK;
    }
    STDMETHODIMP Disconnected(BSTR reason) override
    {
        events.push_back(reason ? "D:" + comkit::Bstr::Copy(reason).ToNarrow() : std::string("D:null"));
        return S_OK;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }
    std::vector<std::string> events;
};
using ListenerPtr = comkit::ComPtr<comkit::Object<Listener>>;
using Events = std::vector<std::string>;

inline std::wstring WindowsPath(const char* unixPath)
{
    std::wstring path = L"Z:";
    for (const char* p = unixPath; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

inline std::wstring BesideThisExe(const wchar_t* name)
{
    const std::wstring path = comkit::ModulePath();
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

// Registers the server program's proxy/stub when the prefix lacks it.
inline HRESULT EnsureProxyStub(const char* proxyDll)
{
    const std::wstring key = L"Interface\\" + comkit::GuidText(IID_IServerControl) + L"\\ProxyStubClsid32";
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS) {
        RegCloseKey(handle);
        return S_OK;
    }
    HMODULE module = LoadLibraryW(WindowsPath(proxyDll).c_str());
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllRegisterServer"));
    const HRESULT hr = registerServer ? registerServer() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

// A fresh empty folder under the temporary folder; its path without a
// trailing "\".
inline std::wstring MakeTempFolder(const wchar_t* prefix)
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; ++n) {
        std::wstring folder = std::wstring(base) + prefix + std::to_wstring(n);
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
    }
}

// Names of the files in a folder, "." and ".." left out.
inline std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

inline std::string ReadFileText(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

inline void RemoveFolder(const std::wstring& folder)
{
    for (const std::wstring& name : FilesIn(folder))
        DeleteFileW((folder + L"\\" + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

// The source and description of the calling thread's error information.
inline std::string ErrorText()
{
    comkit::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info)
        return "(none)";
    comkit::Bstr source, description;
    info->GetSource(source.put());
    info->GetDescription(description.put());
    return source.ToNarrow() + ": " + description.ToNarrow();
}

// The ids of the running ZarnoCom2.exe processes (of this test's prefix).
inline std::vector<DWORD> ListServerProcesses()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry = {sizeof entry};
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"ZarnoCom2.exe") == 0)
            ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

// Ends a server program through its message loop (WM_QUIT to the first of
// its threads that has a message queue: its main thread), so that it
// revokes its class objects, and waits for its end; kills it only when it
// does not end. Wine's COM keeps the class objects of a killed server and
// hands them to the next client, which then fails with 0x800706BA.
inline void EndServerProcess(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (!process)
        return;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry = {sizeof entry};
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == processId && PostThreadMessageW(entry.th32ThreadID, WM_QUIT, 0, 0))
            break;
    }
    CloseHandle(snapshot);
    if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0)
        TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
}

// Ends every running ZarnoCom2.exe of the prefix (the program stays up
// after its last client: the test that started it ends it).
inline void EndServerProcesses()
{
    for (DWORD id : ListServerProcesses())
        EndServerProcess(id);
}

}  // namespace servertest

#endif
