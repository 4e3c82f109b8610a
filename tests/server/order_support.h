// Shared by the order tests of the data source (in process and through
// ZarnoCom2.exe): a result sink of both interfaces that keeps every call as
// a line, and the trading server's success texts.
#ifndef ZX_TESTS_ORDER_SUPPORT_H
#define ZX_TESTS_ORDER_SUPPORT_H

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bstr.h"
#include "object.h"
#include "zarnocom2.h"

namespace orders {

// "Операция выполнена успешно", "Заявка будет снята" as the trading server
// sends them (Windows-1251).
const char kDone[] =
    "\xCE\xEF\xE5\xF0\xE0\xF6\xE8\xFF\x20\xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xE0\x20\xF3\xF1\xEF\xE5\xF8\xED\xEE";
const char kWillCancel[] = "\xC7\xE0\xFF\xE2\xEA\xE0\x20\xE1\xF3\xE4\xE5\xF2\x20\xF1\xED\xFF\xF2\xE0";

// A reply text as the sink must receive it: the bytes read in the ANSI
// code page, as UTF-8 for comparison ("<null>" for none).
inline std::string ReasonOf(const char* reply)
{
    return reply ? comkit::Bstr::FromNarrow(reply, CP_ACP).ToNarrow(CP_UTF8) : "<null>";
}

// Every call as "R <hr> <reason>" (SetResult) or
// "R2 <hr> <cookie> <orderid> <reason>" (SetResult2), hr in hexadecimal
// and texts in UTF-8 ("<null>" for a null BSTR).
class ResultSink : public comkit::implements<ResultSink, IZxResult, IZxResult2> {
public:
    STDMETHODIMP SetResult(HRESULT hr, BSTR reason) override
    {
        calls.push_back("R " + Hex(hr) + " " + Text(reason));
        return S_OK;
    }
    STDMETHODIMP SetResult2(HRESULT hr, LONG cookie, BSTR orderid, BSTR reason) override
    {
        calls.push_back("R2 " + Hex(hr) + " " + std::to_string(cookie) + " " + Text(orderid) + " " + Text(reason));
        return S_OK;
    }
    void FinalRelease()
    {
        if (destroyed)
            ++*destroyed;
    }
    IZxResult* one() { return this; }
    IZxResult2* two() { return this; }

    static std::string Hex(HRESULT hr)
    {
        char text[16];
        snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(hr));
        return text;
    }
    static std::string Text(BSTR text)
    {
        return text ? comkit::Bstr::Copy(text).ToNarrow(CP_UTF8) : "<null>";
    }

    std::vector<std::string> calls;
    int* destroyed = nullptr;
};

}  // namespace orders

#endif
