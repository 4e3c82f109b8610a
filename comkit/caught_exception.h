// C++ exceptions at the boundary of a COM method.
//
// No C++ exception may leave a COM method: it cannot unwind through the
// frames of the system that called the method, and no client could read it.
// A method that can throw ends in a catch-all that answers with an HRESULT:
//
//     HRESULT STDMETHODCALLTYPE CFoo::Bar(...)
//     try {
//         ...
//     } catch (...) {
//         return comkit::HResultFromCaughtException("CFoo::Bar");
//     }
#ifndef ZX_COMKIT_CAUGHT_EXCEPTION_H
#define ZX_COMKIT_CAUGHT_EXCEPTION_H

#include <objbase.h>

namespace comkit {

// Only inside a catch block: E_OUTOFMEMORY when the exception being handled
// is a std::bad_alloc, else E_FAIL. Calls the reporter (when one is set)
// with the method's name and that result, still inside the catch block, so
// the reporter can look at the exception. Never throws.
HRESULT HResultFromCaughtException(const char* method) noexcept;

// What a program does with such an exception besides answering (logging,
// error information). Set once at start, before any object exists; null
// (the default) does nothing. An exception the reporter throws is dropped.
typedef void (*CaughtExceptionReporter)(const char* method, HRESULT result);
void SetCaughtExceptionReporter(CaughtExceptionReporter reporter);

}  // namespace comkit

#endif
