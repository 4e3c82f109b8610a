// ZarnoCom2.exe: the server program's entry point.
//
//   ZarnoCom2.exe /RegServer | /UnregServer        register or remove the
//   ZarnoCom2.exe /RegServerPerUser | /UnregServerPerUser   classes (machine
//                                                   or current user) and end
//   ZarnoCom2.exe /Service                          register as a service
//   ZarnoCom2.exe [-Embedding]                      run (COM starts it so)
#include <windows.h>
#include <cwchar>

#include "crash_handler.h"
#include "seh_guard.h"
#include "server_module.h"

CZarnoCom2Module theModule;

static DWORD WINAPI DbgThread(LPVOID) { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); theModule.serviceMode = true; return theModule.Run(0); }
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int showCommand)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exitCode = 0;
    if (wcsstr(commandLine, L"DBGSVC")) {
        HANDLE t = CreateThread(nullptr, 0, DbgThread, nullptr, 0, nullptr);
        WaitForSingleObject(t, 5000);
        return 7;
    }
    // A structured exception anywhere below: call stack and dump, exit -1.
    RunGuarded([&] { exitCode = theModule.WinMain(commandLine, showCommand); }, CrashFilter, HandleEntryCrash);
    theModule.Term();
    CoUninitialize();
    return exitCode;
}
