// A program that faults on purpose, for the end-to-end crash tests.
//   crash_probe <mode> <folder> [small]
// The folder becomes the "logFilePath" setting and holds the log. "small"
// writes a small dump in place of the full-memory one, which takes many
// seconds under Wine.
// Modes:
//   entry     logger at level 5, a fault under the entry guard
//   loop      logger at level 5, a fault in a window procedure under the
//             message-loop guard; then "shutdown steps" is logged, exit 7
//   nolog     no logger, a fault under the entry guard
//   level1    logger at level 1 (nothing written), a fault under the entry guard
//   overflow  logger at level 5, endless recursion under the entry guard
//   overflow-stuck  as overflow, with a stack walk that stalls at its start
//   overflow-slow   as overflow, with a stack walk that takes longer than the
//             stall bound in all but never stalls that long
//   window    logger at level 5, a C++ exception thrown by a status callback
//             inside the data manager's window procedure, under the
//             message-loop guard
//   thread    logger at level 5, a C++ exception leaving a thread's entry
// Like the program, the probe first installs its exception boundaries.
#include <windows.h>

#include <dbghelp.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "crash_handler.h"
#include "exception_boundary.h"
#include "logger.h"
#include "seh_guard.h"
#include "settings.h"
#include "zxdatman.h"

namespace {

__attribute__((noinline)) void ProbeFaultHere()
{
    // Through a pointer the compiler cannot see to be null, so the store
    // stays a real one.
    volatile int* volatile target = nullptr;
    *target = 42;
}

__attribute__((noinline)) int ProbeRecurse(volatile int depth)
{
    volatile char fill[512];
    fill[0] = static_cast<char>(depth);
    if (depth < 0)  // never: the depth only grows until the stack is gone
        return 0;
    return ProbeRecurse(depth + 1) + fill[0];
}

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP)
        ProbeFaultHere();
    return DefWindowProcW(window, message, wParam, lParam);
}

void RunMessageLoop()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

int RunLoopMode()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ZxCrashProbe";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"ZxCrashProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                                nullptr);
    PostMessageW(window, WM_APP, 0, 0);
    PostMessageW(window, WM_QUIT, 0, 0);
    if (!RunGuarded(RunMessageLoop, CrashFilter, HandleLoopCrash) && Utils::theLogger != nullptr)
        Utils::LogFatal(Utils::theLogger, "shutdown steps");
    return 7;
}

// The first report from the window procedure: the connection starts
// resolving its host.
void ThrowingStatusCallback(void*, zx_dm_connection*, int state, int)
{
    if (state == ZX_DM_STATE_RESOLVING)
        throw std::runtime_error("thrown by a status callback");
}

int RunWindowMode()
{
    zx_dm_connection* connection = nullptr;
    if (zx_dm_init("crash_probe") != 0 ||
        zx_dm_connect("127.0.0.1", 1, "login", "password", "dir", &connection, ThrowingStatusCallback, nullptr) != 0)
        return 4;
    if (!RunGuarded(RunMessageLoop, CrashFilter, HandleLoopCrash) && Utils::theLogger != nullptr)
        Utils::LogFatal(Utils::theLogger, "shutdown steps");
    return 7;
}

// Walk lines, as the walker writes them, at intervals below the stall bound.
class SlowWalker : public TraceLogStackWalker {
public:
    SlowWalker() : TraceLogStackWalker(0, nullptr, GetCurrentProcessId(), GetCurrentProcess()) {}
    void Crawl()
    {
        for (int step = 0; step < 3; ++step) {
            Sleep(kStackWalkStallMs / 2);
            OnOutput("slow walk step");
        }
    }
};

DWORD WINAPI ThrowingThreadEntry(void*)
{
    throw std::runtime_error("thrown out of a thread entry");
}

int RunThreadMode()
{
    HANDLE thread = CreateThread(nullptr, 0, ThrowingThreadEntry, nullptr, 0, nullptr);
    if (!thread)
        return 4;
    WaitForSingleObject(thread, INFINITE);
    return 7;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    InstallExceptionBoundaries();
    const std::string mode = argv[1];
    theSettings["logFilePath"] = argv[2];
    if (argc > 3 && std::string(argv[3]) == "small")
        theCrashDumpType = MiniDumpNormal;
    if (mode != "nolog")
        Utils::InitLogger(mode == "level1" ? 1 : 5, argv[2], "zarnocom2.log");
    if (mode == "loop")
        return RunLoopMode();
    if (mode == "window")
        return RunWindowMode();
    if (mode == "thread")
        return RunThreadMode();
    if (mode == "overflow-stuck")
        theStackWalkHelperHook = [] { Sleep(INFINITE); };
    if (mode == "overflow-slow")
        theStackWalkHelperHook = [] { SlowWalker().Crawl(); };
    if (mode.compare(0, 8, "overflow") == 0)
        RunGuarded([] { ProbeRecurse(0); }, CrashFilter, HandleEntryCrash);
    else
        RunGuarded(ProbeFaultHere, CrashFilter, HandleEntryCrash);
    return 3;  // not reached: the entry handler ends the process
}
