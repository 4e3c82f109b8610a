// A structured-exception guard for code built with MinGW g++, which has no
// __try/__except on 32-bit x86.
//
// RunGuarded places a frame-based exception handler on the calling thread's
// handler chain, exactly where a __try block would, and runs the body. An
// exception that no inner handler takes reaches the guard's filter on the
// faulting thread, before any unwinding, with the usual filter decisions:
//   EXCEPTION_EXECUTE_HANDLER (1): the inner handler frames are unwound, the
//     body is left and the handler runs on the guard's own stack level;
//   EXCEPTION_CONTINUE_SEARCH (0): outer handlers (an outer guard, the
//     system) see the exception;
//   EXCEPTION_CONTINUE_EXECUTION (-1): the faulting code resumes.
// Being frame-based, the guard sees only exceptions of its own thread raised
// inside the body, and only those no inner handler (such as COM's own) has
// handled; guards nest.
//
// As with __except, C++ destructors of the frames that are left are not run.
// A C++ exception thrown by the body is not a structured exception: it
// passes the guard unchanged and is rethrown from RunGuarded.
#ifndef ZX_SERVER_SEH_GUARD_H
#define ZX_SERVER_SEH_GUARD_H

#include <windows.h>

#include <functional>

// The filter: (exception pointers, exception code) -> decision.
typedef std::function<int(EXCEPTION_POINTERS*, DWORD)> SehFilter;
// The handler: receives the exception code.
typedef std::function<void(DWORD)> SehHandler;

// Runs body under the guard. Returns true when the body returned, false when
// the filter chose to handle an exception and handler (may be empty) has
// run.
bool RunGuarded(const std::function<void()>& body, const SehFilter& filter, const SehHandler& handler);

#endif
