// The server program's answers to C++ exceptions at its boundaries: the
// COM methods' reporter, the callbacks' log line, the terminate handler's
// installation.
#include "exception_boundary.h"

#include <windows.h>

#include <exception>

#include "caught_exception.h"
#include "crash_handler.h"
#include "error_info.h"
#include "logger.h"

namespace {

// Logging may throw (the time text is allocated): dropped, as the caller is
// already handling a failure.
void ReportMethodException(const char* method, HRESULT result)
{
    const char* text = CaughtExceptionText();
    if (Utils::theLogger != nullptr) {
        try {
            Utils::LogError(Utils::theLogger, "%s: C++ exception (%s); answered 0x%08lx", method, text,
                            static_cast<unsigned long>(result));
        } catch (...) {
        }
    }
    // As for every E_FAIL of the program's methods; none for E_OUTOFMEMORY.
    if (result == E_FAIL)
        comkit::ReportError(method, text, CP_THREAD_ACP);
}

}  // namespace

void InstallExceptionBoundaries()
{
    comkit::SetCaughtExceptionReporter(ReportMethodException);
    std::set_terminate(HandleTerminate);
}

const char* CaughtExceptionText() noexcept
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

void LogCallbackException(const char* callback, const char* consequence) noexcept
{
    const char* text = CaughtExceptionText();
    if (Utils::theLogger == nullptr)
        return;
    try {
        Utils::LogError(Utils::theLogger, "%s: C++ exception (%s); %s", callback, text, consequence);
    } catch (...) {
    }
}
