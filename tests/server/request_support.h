// Shared by the one-shot request tests of the data source (in process and
// across processes): a sink of the four answer interfaces that keeps a copy
// of every answer, byte for byte.
#ifndef ZX_TESTS_REQUEST_SUPPORT_H
#define ZX_TESTS_REQUEST_SUPPORT_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "bstr.h"
#include "object.h"
#include "zarnocom2.h"

namespace requests {

inline std::string Narrow(BSTR text)
{
    return text ? comkit::Bstr::Copy(text).ToNarrow(CP_UTF8) : "<null>";
}

// One directory entry with its texts as narrow copies.
struct Symbol {
    ZxSymbol record;  // texts cleared: see the strings
    std::string symbol, short_name, long_name, type, sec_exch_name;
    bool extIdNull;
};

// One answer: 'T' SetTrades, 'B' SetBars, 'S' SetSymbols, 'P' SetPortfolioList.
struct Answer {
    char kind = 0;
    std::string symbol;
    LONG interval = 0;
    LONG count = 0;
    bool null = false;  // the array pointer
    std::vector<ZxTick> ticks;
    std::vector<ZxBar> bars;
    std::vector<Symbol> symbols;
    std::vector<std::pair<std::string, std::string>> portfolios;  // name, exchange
    std::vector<ZxPortfolioEntry> entries;                         // texts cleared
};

class Sink : public comkit::implements<Sink, IZxTrades, IZxBars, IZxSymbols, IZxPortfolioList> {
public:
    STDMETHODIMP SetTrades(BSTR symbol, ZxTick* trades, LONG count) override
    {
        Answer answer = Make('T', count, trades == nullptr);
        answer.symbol = Narrow(symbol);
        if (trades)
            answer.ticks.assign(trades, trades + count);
        return Record(answer);
    }
    STDMETHODIMP SetBars(BSTR symbol, LONG interval, ZxBar* bars, LONG count) override
    {
        Answer answer = Make('B', count, bars == nullptr);
        answer.symbol = Narrow(symbol);
        answer.interval = interval;
        if (bars)
            answer.bars.assign(bars, bars + count);
        return Record(answer);
    }
    STDMETHODIMP SetSymbols(ZxSymbol* symbols, LONG count) override
    {
        Answer answer = Make('S', count, symbols == nullptr);
        for (LONG i = 0; symbols && i < count; ++i) {
            const ZxSymbol& got = symbols[i];
            Symbol copy = {got,           Narrow(got.symbol), Narrow(got.short_name), Narrow(got.long_name),
                           Narrow(got.type), Narrow(got.sec_exch_name), got.sec_ext_id == nullptr};
            copy.record.symbol = copy.record.short_name = copy.record.long_name = nullptr;
            copy.record.type = copy.record.sec_ext_id = copy.record.sec_exch_name = nullptr;
            answer.symbols.push_back(copy);
        }
        return Record(answer);
    }
    STDMETHODIMP SetPortfolioList(ZxPortfolioEntry* entries, LONG count) override
    {
        Answer answer = Make('P', count, entries == nullptr);
        for (LONG i = 0; entries && i < count; ++i) {
            answer.portfolios.emplace_back(Narrow(entries[i].name), Narrow(entries[i].exchange));
            ZxPortfolioEntry copy = entries[i];
            copy.name = copy.exchange = nullptr;
            answer.entries.push_back(copy);
        }
        return Record(answer);
    }
    void FinalRelease()
    {
        if (destroyed)
            ++*destroyed;
    }

    IZxTrades* trades() { return this; }
    IZxBars* bars() { return this; }
    IZxSymbols* symbols() { return this; }
    IZxPortfolioList* portfolios() { return this; }

    std::vector<Answer> answers;
    HRESULT result = S_OK;
    std::function<void(const Answer&)> during;
    int* destroyed = nullptr;

private:
    static Answer Make(char kind, LONG count, bool null)
    {
        Answer answer;
        answer.kind = kind;
        answer.count = count;
        answer.null = null;
        return answer;
    }
    HRESULT Record(const Answer& answer)
    {
        answers.push_back(answer);
        if (during)
            during(answer);
        return result;
    }
};

}  // namespace requests

#endif
