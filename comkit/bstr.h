// Bstr: owns one BSTR (a COM string), freed with SysFreeString.
//
// A null BSTR is a value of its own: the constructors keep null as null.
// Every allocating call can fail; it then leaves a null string while its
// input was not null, which Failed() reports.
#ifndef ZX_COMKIT_BSTR_H
#define ZX_COMKIT_BSTR_H

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace comkit {

class Bstr {
public:
    Bstr() = default;
    // A copy of a zero-terminated wide text; null gives null.
    explicit Bstr(const wchar_t* text);
    Bstr(const Bstr& other);
    Bstr(Bstr&& other) noexcept : s_(other.s_), failed_(other.failed_) { other.s_ = nullptr; }
    ~Bstr() { Reset(); }
    Bstr& operator=(const Bstr& other);
    Bstr& operator=(Bstr&& other) noexcept;

    // A copy of a BSTR with its full length (embedded zeros included);
    // null gives null.
    static Bstr Copy(BSTR other);
    // Narrow text converted with the given code page; null gives null.
    static Bstr FromNarrow(const char* text, unsigned int codePage = CP_ACP);

    BSTR get() const { return s_; }
    // For an [out] BSTR* argument: frees the current string first.
    BSTR* put()
    {
        Reset();
        return &s_;
    }
    void Reset();
    void Attach(BSTR s);
    BSTR Detach();

    bool IsNull() const { return s_ == nullptr; }
    // True when the allocation that made this string failed.
    bool Failed() const { return failed_; }
    unsigned int Length() const { return SysStringLen(s_); }

    // The text in the given code page; a null string gives an empty text.
    std::string ToNarrow(unsigned int codePage = CP_ACP) const;
    // The same for a BSTR this class does not own.
    static std::string Narrow(BSTR s, unsigned int codePage = CP_ACP);

private:
    BSTR s_ = nullptr;
    bool failed_ = false;
};

}  // namespace comkit

#endif
