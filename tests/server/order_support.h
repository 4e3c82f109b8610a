// Shared by the order tests of the data source (in process and through
// ZarnoCom2.exe): a result sink of both interfaces that keeps every call as
// a line, and the trading server's success texts.
#ifndef ZX_TESTS_ORDER_SUPPORT_H
#define ZX_TESTS_ORDER_SUPPORT_H

#include <windows.h>

#include <cstdio>
#include <functional>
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

// Every IZxPortfolio call as a line, numbers in %g, texts in UTF-8:
//   "M <portfolio> cash=.. leverage=.. comission=.. saldo=.."
//   "O <portfolio> <symbol> id=.. no=.. state=.. action=.. type=.. validity=..
//      price=.. amount=.. stop=.. filled=.. mask=.. cookie=.. reserved=..
//      members=<null when the record's symbol and portfolio are both null>"
//   "T <portfolio> <symbol> order=.. price=.. amount=.. tradeno=.."
//   "P <portfolio> <symbol> avprice=.. amount=.. planned=.."
// Every call answers `answer` after running `during` (when set).
class PortfolioSink : public comkit::implements<PortfolioSink, IZxPortfolio> {
public:
    STDMETHODIMP SetPortfolio(BSTR portfolio, DOUBLE cash, DOUBLE leverage, DOUBLE comission, DOUBLE saldo) override
    {
        return Note("M " + Text(portfolio) + " cash=" + Num(cash) + " leverage=" + Num(leverage) +
                    " comission=" + Num(comission) + " saldo=" + Num(saldo));
    }
    STDMETHODIMP SetPortfolioOrder(BSTR portfolio, BSTR symbol, ZxOrder* o) override
    {
        return Note("O " + Text(portfolio) + " " + Text(symbol) + " id=" + std::to_string(o->orderid) +
                    " no=" + std::to_string(o->orderno) + " state=" + std::to_string(o->state) +
                    " action=" + std::to_string(o->action) + " type=" + std::to_string(o->type) +
                    " validity=" + std::to_string(o->validity) + " price=" + Num(o->price) +
                    " amount=" + Num(o->amount) + " stop=" + Num(o->stop) + " filled=" + Num(o->filled) +
                    " mask=" + std::to_string(o->status_mask) + " cookie=" + std::to_string(o->cookie) +
                    " reserved=" + std::to_string(o->reserved) +
                    " members=" + (o->symbol || o->portfolio ? "set" : "null"));
    }
    STDMETHODIMP SetPortfolioTrade(BSTR portfolio, BSTR symbol, LONGLONG orderid, DOUBLE price, DOUBLE amount,
                                   DATE, LONGLONG tradeno) override
    {
        return Note("T " + Text(portfolio) + " " + Text(symbol) + " order=" + std::to_string(orderid) +
                    " price=" + Num(price) + " amount=" + Num(amount) + " tradeno=" + std::to_string(tradeno));
    }
    STDMETHODIMP SetPortfolioOpenPos(BSTR portfolio, BSTR symbol, DOUBLE avprice, DOUBLE amount,
                                     DOUBLE planned) override
    {
        return Note("P " + Text(portfolio) + " " + Text(symbol) + " avprice=" + Num(avprice) +
                    " amount=" + Num(amount) + " planned=" + Num(planned));
    }
    void FinalRelease()
    {
        if (destroyed)
            ++*destroyed;
    }
    // The calls of one kind ('M', 'O', 'T' or 'P').
    std::vector<std::string> Of(char kind) const
    {
        std::vector<std::string> lines;
        for (const std::string& call : calls)
            if (call[0] == kind)
                lines.push_back(call);
        return lines;
    }
    static std::string Num(double value)
    {
        char text[32];
        snprintf(text, sizeof text, "%g", value);
        return text;
    }
    static std::string Text(BSTR text) { return ResultSink::Text(text); }

    std::vector<std::string> calls;
    HRESULT answer = S_OK;
    std::function<void()> during;
    int* destroyed = nullptr;

private:
    HRESULT Note(std::string line)
    {
        calls.push_back(std::move(line));
        if (during)
            during();
        return answer;
    }
};

}  // namespace orders

#endif
