/*
 * Reports a failed HRESULT as two error lines in the client log; zero and positive codes return at
 * once without writing anything.
 */
#include "event_failure_log.h"

#include "logger.h"

namespace zxcln {

namespace {

const char kFailureLine[] = " Error occured diring processing user's event [ %s ]";

}  // namespace

void LogEventFailure(HRESULT hr)
{
    if (hr >= 0)
        return;
    Utils::Log(Utils::LOG_ERROR, kFailureLine, "(null)");
    char message[512];
    HresultMessage(hr, message, sizeof message);
    Utils::Log(Utils::LOG_ERROR, kFailureLine, message);
}

}  // namespace zxcln
