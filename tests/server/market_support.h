// Shared by the market-data tests of the data source (in process and across
// processes) and their client helper: a sink of the four market-data
// interfaces that keeps every call, a line format for those calls, and the
// simulator's records with the sink records they must become.
#ifndef ZX_TESTS_MARKET_SUPPORT_H
#define ZX_TESTS_MARKET_SUPPORT_H

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bstr.h"
#include "object.h"
#include "zarnocom2.h"

namespace market {

// One call a market-data sink received.
struct Call {
    char kind = 0;  // 'T' AddTrades, 'Q' SetQuote, '2' SetQuote2, 'B' SetBids
    std::string symbol;
    std::vector<ZxTick> ticks;
    bool ticksNull = false;
    ZxQuote quote = {};
    ZxQuote2 quote2 = {};
    std::vector<ZxBidAsk> bids, asks;
    bool bidsNull = false, asksNull = false;
};

inline std::string Narrow(BSTR text)
{
    return text ? comkit::Bstr::Copy(text).ToNarrow(CP_UTF8) : "<null>";
}

// Keeps copies of what it receives, byte for byte (padding included);
// answers `result` and runs `during` inside each call (after recording it).
class Sink : public comkit::implements<Sink, IZxTicks, IZxQuotes, IZxQuotes2, IZxBids> {
public:
    STDMETHODIMP AddTrades(BSTR symbol, ZxTick* ticks, LONG count) override
    {
        Call call;
        call.kind = 'T';
        call.symbol = Narrow(symbol);
        call.ticksNull = ticks == nullptr;
        if (ticks)
            call.ticks.assign(ticks, ticks + count);
        return Record(call);
    }
    STDMETHODIMP SetQuote(BSTR symbol, ZxQuote* quote) override
    {
        Call call;
        call.kind = 'Q';
        call.symbol = Narrow(symbol);
        memcpy(&call.quote, quote, sizeof *quote);
        return Record(call);
    }
    STDMETHODIMP SetQuote2(BSTR symbol, ZxQuote2* quote) override
    {
        Call call;
        call.kind = '2';
        call.symbol = Narrow(symbol);
        memcpy(&call.quote2, quote, sizeof *quote);
        return Record(call);
    }
    STDMETHODIMP SetBids(BSTR symbol, ZxBidAsk* bids, LONG nbids, ZxBidAsk* asks, LONG nasks) override
    {
        Call call;
        call.kind = 'B';
        call.symbol = Narrow(symbol);
        call.bidsNull = bids == nullptr;
        call.asksNull = asks == nullptr;
        if (bids)
            call.bids.assign(bids, bids + nbids);
        if (asks)
            call.asks.assign(asks, asks + nasks);
        return Record(call);
    }
    void FinalRelease()
    {
        if (destroyed)
            ++*destroyed;
        if (onFinalRelease)
            onFinalRelease();
    }

    IZxTicks* ticks() { return this; }
    IZxQuotes* quotes() { return this; }
    IZxQuotes2* quotes2() { return this; }
    IZxBids* bids() { return this; }

    std::vector<Call> Take()
    {
        std::vector<Call> taken;
        taken.swap(calls);
        return taken;
    }

    std::vector<Call> calls;
    HRESULT result = S_OK;
    std::function<void(const Call&)> during;
    std::function<void(const Call&)> onCall;  // before `during`, for helpers that stream calls out
    int* destroyed = nullptr;
    // Run as the last reference goes (as releasing a proxy lets calls in).
    std::function<void()> onFinalRelease;

private:
    HRESULT Record(const Call& call)
    {
        if (onCall)
            onCall(call);
        calls.push_back(call);
        if (during)
            during(call);
        return result;
    }
};

// ---------------------------------------------------------------------------
// A call as one text line: the kind, the symbol, then every record's bytes
// in hexadecimal ("-" for a null array).

inline void AppendHex(std::string& out, const void* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
}

template <class T>
void AppendArray(std::string& out, const std::vector<T>& items, bool null)
{
    out += ' ';
    if (null) {
        out += '-';
        return;
    }
    out += std::to_string(items.size());
    for (const T& item : items) {
        out += ':';
        AppendHex(out, &item, sizeof item);
    }
}

inline std::string EncodeCall(const Call& call)
{
    std::string line(1, call.kind);
    line += ' ';
    AppendHex(line, call.symbol.data(), call.symbol.size());
    line += " .";  // an empty symbol still leaves a word
    switch (call.kind) {
    case 'T':
        AppendArray(line, call.ticks, call.ticksNull);
        break;
    case 'Q':
        line += ' ';
        AppendHex(line, &call.quote, sizeof call.quote);
        break;
    case '2':
        line += ' ';
        AppendHex(line, &call.quote2, sizeof call.quote2);
        break;
    case 'B':
        AppendArray(line, call.bids, call.bidsNull);
        AppendArray(line, call.asks, call.asksNull);
        break;
    }
    return line;
}

inline bool ReadHex(const char*& p, void* data, size_t size)
{
    unsigned char* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        unsigned value = 0;
        for (int k = 0; k < 2; ++k, ++p) {
            const char c = *p;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else
                return false;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    return true;
}

template <class T>
bool ReadArray(const char*& p, std::vector<T>& items, bool& null)
{
    if (*p++ != ' ')
        return false;
    if (*p == '-') {
        ++p;
        null = true;
        return true;
    }
    char* end = nullptr;
    const unsigned long count = strtoul(p, &end, 10);
    p = end;
    items.resize(count);
    for (T& item : items)
        if (*p++ != ':' || !ReadHex(p, &item, sizeof item))
            return false;
    return true;
}

inline bool DecodeCall(const std::string& line, Call* call)
{
    const char* p = line.c_str();
    call->kind = *p++;
    if (*p++ != ' ')
        return false;
    const char* dot = strstr(p, " .");
    if (!dot)
        return false;
    call->symbol.assign((dot - p) / 2, '\0');
    if (!ReadHex(p, &call->symbol[0], call->symbol.size()))
        return false;
    p = dot + 2;
    switch (call->kind) {
    case 'T':
        return ReadArray(p, call->ticks, call->ticksNull);
    case 'Q':
        return *p++ == ' ' && ReadHex(p, &call->quote, sizeof call->quote);
    case '2':
        return *p++ == ' ' && ReadHex(p, &call->quote2, sizeof call->quote2);
    case 'B':
        return ReadArray(p, call->bids, call->bidsNull) && ReadArray(p, call->asks, call->asksNull);
    }
    return false;
}

}  // namespace market

#endif
