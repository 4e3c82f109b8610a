// How the server program meets a C++ exception at a place where outside
// code calls it. The exception must stop there: it cannot unwind through the
// system's frames (the program would end at once, with no log line and no
// dump), nor through the data manager's, whose state it would leave half
// changed.
//
//   COM methods            catch and answer comkit::HResultFromCaughtException
//                          (caught_exception.h): E_OUTOFMEMORY for
//                          std::bad_alloc, else E_FAIL, with an ERROR line
//                          naming the method and, for E_FAIL, the error
//                          information (source: the method).
//   data-manager callbacks catch and LogCallbackException: an ERROR line; the
//                          update being delivered is dropped, the data
//                          manager goes on.
//   thread entries, window and timer procedures, the entry point
//                          catch and call std::terminate(): the terminate
//                          handler treats it as a crash (HandleTerminate,
//                          crash_handler.h). It also meets every exception
//                          that finds no handler at all.
#ifndef ZX_SERVER_EXCEPTION_BOUNDARY_H
#define ZX_SERVER_EXCEPTION_BOUNDARY_H

// Installs the COM methods' reporter and the terminate handler; called first
// thing by the entry point, before any object or thread exists.
void InstallExceptionBoundaries();

// Only inside a catch block: the what() text of the exception being handled
// when it is a std::exception, else "unknown exception". Valid while the
// exception is. Never throws.
const char* CaughtExceptionText() noexcept;

// Only inside a catch block: the ERROR line
//   "<callback>: C++ exception (<text>); <consequence>"
// when a logger exists. Never throws.
void LogCallbackException(const char* callback, const char* consequence) noexcept;

#endif
