// Conversions between wide text (COM strings, Windows paths) and narrow text
// (the log, the data manager, the settings) in a given Windows code page.
// The programs pass the ANSI code page (CP_ACP, 0).
#ifndef ZX_UTILS_TEXT_CONVERT_H
#define ZX_UTILS_TEXT_CONVERT_H

#include <string>

namespace Utils {

// The ANSI code page of the process (same value as CP_ACP).
const unsigned int kAnsiCodePage = 0;

// WideCharToMultiByte with no flags and no default character. A null or empty
// input, or a failed conversion, gives an empty text.
std::string ToNarrow(const std::wstring& text, unsigned int codePage = kAnsiCodePage);
std::string ToNarrow(const wchar_t* text, unsigned int codePage = kAnsiCodePage);

// MultiByteToWideChar with no flags. A null or empty input, or a failed
// conversion, gives an empty text.
std::wstring ToWide(const std::string& text, unsigned int codePage = kAnsiCodePage);
std::wstring ToWide(const char* text, unsigned int codePage = kAnsiCodePage);

}  // namespace Utils

#endif
