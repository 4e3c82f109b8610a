// The client log's lines for an event that a sink's Invoke failed.
// Client library; written through the process-wide Utils::Logger.
#ifndef ZX_CLIENT_EVENT_FAILURE_LOG_H
#define ZX_CLIENT_EVENT_FAILURE_LOG_H

#include <windows.h>

#include <cstddef>

namespace zxcln {

// Nothing for hr >= 0. Otherwise two ERROR lines
// " Error occured diring processing user's event [ %s ]": the first with the
// description of an error object made from hr alone (it has none: "(null)",
// as the Windows runtime prints a null text), the second with
// HresultMessage(hr).
void LogEventFailure(HRESULT hr);

// The system's message for hr (FormatMessage, user-default language, its
// trailing line break cut off); without one "IDispatch error #<n>" for a
// code of the interface-defined dispatch range (n = hr - 0x80040200), else
// "Unknown error 0x<hr in hex>". Cut to fit text[size].
void HresultMessage(HRESULT hr, char* text, size_t size);

}  // namespace zxcln

#endif
