/*
 * Copies wide or narrow text into strings from the system's BSTR allocator and converts them back
 * to narrow text. Copy construction and copy assignment both go through Copy, whose temporary is
 * taken over by move assignment, so they share one allocation and one failure check.
 */
#include "bstr.h"

#include <windows.h>

#include <cstring>
#include <utility>

namespace comkit {

Bstr::Bstr(const wchar_t* text)
{
    if (text) {
        s_ = SysAllocString(text);
        failed_ = s_ == nullptr;
    }
}

Bstr::Bstr(const Bstr& other)
{
    *this = Copy(other.s_);
}

Bstr& Bstr::operator=(const Bstr& other)
{
    if (this != &other)
        *this = Copy(other.s_);
    return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept
{
    if (this != &other) {
        // Frees the old string before taking the new one; without the self-check above, moving an
        // object onto itself would lose its text.
        Reset();
        s_ = other.s_;
        failed_ = other.failed_;
        other.s_ = nullptr;
    }
    return *this;
}

Bstr Bstr::Copy(BSTR other)
{
    Bstr copy;
    if (other) {
        copy.s_ = SysAllocStringLen(other, SysStringLen(other));
        copy.failed_ = copy.s_ == nullptr;
    }
    return copy;
}

Bstr Bstr::FromNarrow(const char* text, unsigned int codePage)
{
    Bstr result;
    if (!text)
        return result;
    const int length = static_cast<int>(strlen(text));
    // An empty text skips the call, which rejects a zero length; the allocation below then still
    // yields an empty, non-null string.
    const int wideLength = length ? MultiByteToWideChar(codePage, 0, text, length, nullptr, 0) : 0;
    result.s_ = SysAllocStringLen(nullptr, wideLength);
    if (!result.s_) {
        result.failed_ = true;
        return result;
    }
    if (wideLength)
        MultiByteToWideChar(codePage, 0, text, length, result.s_, wideLength);
    return result;
}

void Bstr::Reset()
{
    BSTR s = s_;
    s_ = nullptr;
    failed_ = false;
    SysFreeString(s);
}

void Bstr::Attach(BSTR s)
{
    Reset();
    s_ = s;
}

BSTR Bstr::Detach()
{
    BSTR s = s_;
    s_ = nullptr;
    return s;
}

std::string Bstr::ToNarrow(unsigned int codePage) const
{
    return Narrow(s_, codePage);
}

std::string Bstr::Narrow(BSTR s, unsigned int codePage)
{
    const int length = static_cast<int>(SysStringLen(s));
    if (!length)
        return std::string();
    // The explicit length keeps embedded zeros and leaves out a terminator, so the count is
    // exactly the size of the result.
    const int narrowLength = WideCharToMultiByte(codePage, 0, s, length, nullptr, 0, nullptr, nullptr);
    std::string text(narrowLength > 0 ? narrowLength : 0, '\0');
    if (narrowLength > 0)
        WideCharToMultiByte(codePage, 0, s, length, &text[0], narrowLength, nullptr, nullptr);
    return text;
}

}  // namespace comkit
