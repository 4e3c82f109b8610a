// Scripts run by Wine's script host as a user runs them, for the tests of
// the automation objects.
#ifndef ZX_TESTS_SERVER_CSCRIPT_SUPPORT_H
#define ZX_TESTS_SERVER_CSCRIPT_SUPPORT_H

#include <windows.h>

#include <string>
#include <vector>

#include "server_test_support.h"
#include "test_support.h"

namespace remote {

// Runs the script file at path with cscript (40 s at most, this thread's
// messages served meanwhile); the lines it printed, read from path + ".out".
inline std::vector<std::string> RunCscript(const std::wstring& path)
{
    const std::wstring output = path + L".out";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {"cannot write " + std::string(output.begin(), output.end())};
    STARTUPINFOW startup = {sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = file;
    std::wstring line = L"cscript.exe //nologo \"" + path + L"\"";
    PROCESS_INFORMATION process;
    const BOOL started =
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(file);
    if (!started)
        return {"cscript did not start"};
    if (!servertest::PumpUntil([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }, 40000))
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    char narrow[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, output.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    return zxtest::ReadLines(narrow);
}

}  // namespace remote

#endif
