// The server program's command-line switches.
#include <cwchar>

#include "server_module.h"

namespace {

// True when text starts with name (case ignored) followed by a blank, a tab
// or the end of the line.
bool IsToken(const wchar_t* text, const wchar_t* name)
{
    const size_t length = wcslen(name);
    if (_wcsnicmp(text, name, length) != 0)
        return false;
    const wchar_t end = text[length];
    return end == L'\0' || end == L' ' || end == L'\t';
}

}  // namespace

ServerSwitch ParseServerSwitch(const wchar_t* commandLine)
{
    // Longer names first is not needed: a token must end after the name.
    static const struct {
        const wchar_t* name;
        ServerSwitch which;
    } kRegistration[] = {
        {L"RegServer", kSwitchRegServer},
        {L"UnregServer", kSwitchUnregServer},
        {L"RegServerPerUser", kSwitchRegServerPerUser},
        {L"UnregServerPerUser", kSwitchUnregServerPerUser},
    };
    if (!commandLine)
        return kSwitchNone;
    bool service = false;
    for (const wchar_t* p = commandLine; *p; ++p) {
        if (*p != L'-' && *p != L'/')
            continue;
        const wchar_t* token = p + 1;
        for (const auto& entry : kRegistration) {
            if (IsToken(token, entry.name))
                return entry.which;
        }
        if (IsToken(token, L"Service"))
            service = true;
    }
    return service ? kSwitchService : kSwitchNone;
}
