// ZarnoCom2.exe: the server program's entry point.
//
//   ZarnoCom2.exe /RegServer | /UnregServer        register or remove the
//   ZarnoCom2.exe /RegServerPerUser | /UnregServerPerUser   classes (machine
//                                                   or current user) and end
//   ZarnoCom2.exe /Service                          register as a service
//   ZarnoCom2.exe [-Embedding]                      run (COM starts it so)
#include <windows.h>

#include "crash_handler.h"
#include "seh_guard.h"
#include "server_module.h"

CZarnoCom2Module theModule;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int showCommand)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exitCode = 0;
    // A structured exception anywhere below: call stack and dump, exit -1.
    RunGuarded([&] { exitCode = theModule.WinMain(commandLine, showCommand); }, CrashFilter, HandleEntryCrash);
    theModule.Term();
    CoUninitialize();
    return exitCode;
}
