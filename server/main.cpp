// ZarnoCom2.exe: the server program's entry point.
//
//   ZarnoCom2.exe /RegServer | /UnregServer        register or remove the
//   ZarnoCom2.exe /RegServerPerUser | /UnregServerPerUser   classes (machine
//                                                   or current user) and end
//   ZarnoCom2.exe /Service                          register as a service
//   ZarnoCom2.exe [-Embedding]                      run (COM starts it so)
#include <windows.h>

#include <exception>

#include "crash_handler.h"
#include "exception_boundary.h"
#include "seh_guard.h"
#include "server_module.h"

CZarnoCom2Module theModule;

// A C++ exception that reaches the entry is a crash, as a structured one is
// (the terminate handler does what the entry guard's handler does).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int showCommand)
try {
    InstallExceptionBoundaries();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exitCode = 0;
    // A structured exception anywhere below: call stack and dump, exit -1.
    RunGuarded([&] { exitCode = theModule.WinMain(commandLine, showCommand); }, CrashFilter, HandleEntryCrash);
    theModule.Term();
    CoUninitialize();
    return exitCode;
} catch (...) {
    std::terminate();
}
