// The event-log reporter of the server program.
#include "event_log.h"

// Initialised with a constant address, so it is already set when constructors of global objects
// run.
EventLogReporter theEventLogReporter = ReportToEventLog;

void ReportToEventLog(const wchar_t* source, WORD type, WORD category, DWORD eventId, const wchar_t* text)
{
    HANDLE eventSource = RegisterEventSourceW(nullptr, source);
    if (!eventSource)
        return;
    const wchar_t* strings[1] = {text};
    // Sends one insertion string, without user SID or raw data. The result is ignored, so a failed
    // report stays silent.
    ReportEventW(eventSource, type, category, eventId, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(eventSource);
}

void ReportEventText(const wchar_t* source, WORD type, WORD category, DWORD eventId, const wchar_t* text)
{
    // A null reporter turns reporting off.
    if (theEventLogReporter)
        theEventLogReporter(source, type, category, eventId, text);
}
