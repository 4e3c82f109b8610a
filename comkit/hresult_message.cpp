/*
 * Turns an HRESULT into log text, trying the system's message table first and falling back to a
 * formatted number. The string overload goes through a 512-byte buffer, so its result holds at
 * most 511 characters.
 */
#include "hresult_message.h"

#include <cstdio>

namespace comkit {

namespace {

// The codes that an automation server defines for itself (wCode 0 upwards).
const HRESULT kDispatchCodeFirst = static_cast<HRESULT>(0x80040200);
const HRESULT kDispatchCodeLast = static_cast<HRESULT>(0x8004FFFF);

}  // namespace

void HresultMessage(HRESULT hr, char* text, size_t size)
{
    if (!text || size == 0)
        return;
    text[0] = '\0';
    char* system = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&system), 0,
        nullptr);
    if (length && system) {
        size_t end = length;
        // FormatMessage usually ends its text with CR LF; both are dropped so the text stays on
        // one log line.
        while (end > 0 && (system[end - 1] == '\n' || system[end - 1] == '\r'))
            --end;
        snprintf(text, size, "%.*s", static_cast<int>(end), system);
        LocalFree(system);
        return;
    }
    if (system)
        LocalFree(system);
    // Both bounds are negative as signed values but keep their order, so 0x80040205 falls inside
    // and gives "IDispatch error #5".
    if (hr >= kDispatchCodeFirst && hr <= kDispatchCodeLast)
        snprintf(text, size, "IDispatch error #%d", static_cast<int>(hr - kDispatchCodeFirst));
    else
        snprintf(text, size, "Unknown error 0x%0lX", static_cast<unsigned long>(hr));
}

std::string HresultMessage(HRESULT hr)
{
    char text[512];
    HresultMessage(hr, text, sizeof text);
    return text;
}

}  // namespace comkit
