// Reports to the Windows event log (the application log), behind a seam:
// tests, and Wine, which stores nothing, read what was reported through a
// reporter of their own.
#ifndef ZX_SERVER_EVENT_LOG_H
#define ZX_SERVER_EVENT_LOG_H

#include <windows.h>

// One event: registers the source, reports one string and deregisters.
// Nothing is reported when the source cannot be registered.
typedef void (*EventLogReporter)(const wchar_t* source, WORD type, WORD category, DWORD eventId,
                                 const wchar_t* text);

// The reporter in use; ReportToEventLog unless a test has replaced it.
extern EventLogReporter theEventLogReporter;

// The system's event log.
void ReportToEventLog(const wchar_t* source, WORD type, WORD category, DWORD eventId, const wchar_t* text);

// Reports through theEventLogReporter.
void ReportEventText(const wchar_t* source, WORD type, WORD category, DWORD eventId, const wchar_t* text);

#endif
