/*
 * Turns the exception being handled into an HRESULT and tells one program-wide reporter about it.
 */
#include "caught_exception.h"

#include <new>

namespace comkit {

namespace {

CaughtExceptionReporter theReporter = nullptr;

}  // namespace

HRESULT HResultFromCaughtException(const char* method) noexcept
{
    HRESULT result = E_FAIL;
    try {
        // Rethrows the current exception to sort it by type; with none active, this would
        // terminate the program.
        throw;
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    } catch (...) {
    }
    if (theReporter) {
        try {
            theReporter(method, result);
        } catch (...) {
        }
    }
    return result;
}

void SetCaughtExceptionReporter(CaughtExceptionReporter reporter)
{
    theReporter = reporter;
}

}  // namespace comkit
