// The client log's lines for an event that a sink's Invoke failed.
// Client library; written through the process-wide Utils::Logger.
#ifndef ZX_CLIENT_EVENT_FAILURE_LOG_H
#define ZX_CLIENT_EVENT_FAILURE_LOG_H

#include <windows.h>

#include "hresult_message.h"

namespace zxcln {

// Nothing for hr >= 0. Otherwise two ERROR lines
// " Error occured diring processing user's event [ %s ]": the first with the
// description of an error object made from hr alone (it has none: "(null)",
// as the Windows runtime prints a null text), the second with
// HresultMessage(hr).
void LogEventFailure(HRESULT hr);

// The text of hr (shared with the plug-in's log).
using comkit::HresultMessage;

}  // namespace zxcln

#endif
