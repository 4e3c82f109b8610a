// The plug-in's text for an HRESULT in its message boxes and log lines.
#ifndef ZX_AMIPLUGIN_COM_ERROR_TEXT_H
#define ZX_AMIPLUGIN_COM_ERROR_TEXT_H

#include <windows.h>

#include <string>

// The system's text for hr in the user's language, without its line break;
// when the system has none, "IDispatch error #N" for the codes an
// automation server defines (0x80040201 to 0x8004FFFF, N counting from
// 0x80040200), else "Unknown error 0x" and the code in upper-case hex.
std::wstring ComErrorText(HRESULT hr);
// The same in the ANSI code page, for the log.
std::string ComErrorTextAnsi(HRESULT hr);

#endif
