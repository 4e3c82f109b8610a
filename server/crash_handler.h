// What the server program records when a structured exception reaches one
// of its two guards (around the entry point, around the message loop): the
// faulting thread's call stack in the log at level FATAL, then a dump of the
// process in the log folder.
//
// Use with RunGuarded (seh_guard.h):
//   RunGuarded(entry, CrashFilter, HandleEntryCrash);      // ends the process with -1
//   if (!RunGuarded(loop, CrashFilter, HandleLoopCrash))  // loop left, shut down
// A C++ exception that ends the program records the same through the
// terminate handler, HandleTerminate.
#ifndef ZX_SERVER_CRASH_HANDLER_H
#define ZX_SERVER_CRASH_HANDLER_H

#include <windows.h>

#include "stack_walker.h"

// Sends every line of the kit to the log at level FATAL (when a logger
// exists), then to the debugger output.
class TraceLogStackWalker : public StackWalker {
public:
    TraceLogStackWalker(int options, const char* symbolPath, DWORD processId, HANDLE process)
        : StackWalker(options, symbolPath, processId, process)
    {
    }

protected:
    void OnOutput(const char* text) override;
};

// The filter of both guards, on the faulting thread before any unwinding:
// writes the call stack from the fault's context and returns 1
// (EXCEPTION_EXECUTE_HANDLER). The code argument is not used.
int CrashFilter(EXCEPTION_POINTERS* pointers, DWORD code);

// The kind of dump WriteCrashDump writes: MiniDumpWithFullMemory (2). Only
// tests set a smaller kind, since a full dump takes many seconds under Wine.
extern int theCrashDumpType;

// Writes a dump of this process (of theCrashDumpType) to "zarnocom2.dmp" in the folder
// of the setting "logFilePath", or, when that is empty, in "Molvane" under
// the user's local application data (created when missing). The file is
// made anew, readable and writable by the program's own account only.
// Returns 0 when the dump was written, -1 otherwise.
int WriteCrashDump();

// Handler of the entry guard: "SEH exception occurred during processing." at
// level FATAL (when a logger exists), the dump, then the process ends at once
// with exit code -1. Does not return.
void HandleEntryCrash(DWORD code);

// Handler of the message-loop guard: "SEH exception occurred in message loop"
// at level FATAL (when a logger exists) and the dump; returns, so that the
// program goes on with its shutdown steps.
void HandleLoopCrash(DWORD code);

// The std::terminate handler (exception_boundary.h installs it): a C++
// exception that reached a thread entry, a window or timer procedure or the
// entry point, or that found no handler, is a crash. Writes "C++ exception
// occurred: <what>" (or, when no exception is being handled, "C++ runtime
// requested termination") at level FATAL when a logger exists, the calling
// thread's call stack, the dump, and ends the process at once with exit code
// -1, as the entry guard does. A second thread arriving meanwhile waits for
// that end. Does not return.
[[noreturn]] void HandleTerminate();

// A stack overflow's call stack is walked by a helper thread, which needs
// locks the faulting thread may hold (heap, loader, log) and may so never
// finish. The faulting thread waits while the helper makes progress (a line
// written; a walk under load takes many seconds) and gives it up after this
// long without a line, then goes on without the rest of the stack.
const DWORD kStackWalkStallMs = 5000;

// Test seam: when set, the helper thread runs it before walking (a test
// makes the helper stall or crawl with it). Null in the program.
extern void (*theStackWalkHelperHook)();

#endif
