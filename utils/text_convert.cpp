// Wide/narrow conversions through the Windows code-page functions.
#include "text_convert.h"

#include <windows.h>

#include <cwchar>
#include <cstring>
#include <vector>

namespace Utils {

namespace {

// Texts up to this many units convert without touching the heap; that
// covers the usual log messages and paths.
const int kStackUnits = 300;

int WideToBytes(unsigned int codePage, const wchar_t* in, int inUnits, char* out, int outUnits)
{
    return WideCharToMultiByte(codePage, 0, in, inUnits, out, outUnits, NULL, NULL);
}

int BytesToWide(unsigned int codePage, const char* in, int inUnits, wchar_t* out, int outUnits)
{
    return MultiByteToWideChar(codePage, 0, in, inUnits, out, outUnits);
}

// Converts inUnits units of `in` with `convert`. A first try uses a buffer
// of as many output units as the input has (on the stack for short texts);
// when a multi-byte code page needs more, the exact size is asked for and
// the conversion repeated, so no text is lost.
template <typename Out, typename In, typename Converter>
std::basic_string<Out> Convert(const In* in, size_t inUnits, unsigned int codePage, Converter convert)
{
    if (in == NULL || inUnits == 0 || inUnits > 0x7FFFFFFF)
        return std::basic_string<Out>();
    const int units = static_cast<int>(inUnits);
    if (units <= kStackUnits) {
        Out buffer[kStackUnits];
        const int written = convert(codePage, in, units, buffer, kStackUnits);
        if (written > 0)
            return std::basic_string<Out>(buffer, written);
    } else {
        std::vector<Out> buffer(units);
        const int written = convert(codePage, in, units, buffer.data(), units);
        if (written > 0)
            return std::basic_string<Out>(buffer.data(), written);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::basic_string<Out>();
    const int needed = convert(codePage, in, units, NULL, 0);
    if (needed <= 0)
        return std::basic_string<Out>();
    std::vector<Out> buffer(needed);
    const int written = convert(codePage, in, units, buffer.data(), needed);
    if (written <= 0)
        return std::basic_string<Out>();
    return std::basic_string<Out>(buffer.data(), written);
}

}  // namespace

std::string ToNarrow(const std::wstring& text, unsigned int codePage)
{
    return Convert<char>(text.data(), text.size(), codePage, WideToBytes);
}

std::string ToNarrow(const wchar_t* text, unsigned int codePage)
{
    return Convert<char>(text, text ? wcslen(text) : 0, codePage, WideToBytes);
}

std::wstring ToWide(const std::string& text, unsigned int codePage)
{
    return Convert<wchar_t>(text.data(), text.size(), codePage, BytesToWide);
}

std::wstring ToWide(const char* text, unsigned int codePage)
{
    return Convert<wchar_t>(text, text ? strlen(text) : 0, codePage, BytesToWide);
}

}  // namespace Utils
