// Shared by the one-shot request tests of the data source (in process and
// across processes): a sink of the four answer interfaces that keeps a copy
// of every answer, byte for byte.
#ifndef ZX_TESTS_REQUEST_SUPPORT_H
#define ZX_TESTS_REQUEST_SUPPORT_H

#include <windows.h>

#include <cstdint>
#include <cstdio>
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

// The packed timestamp of the decimal digits YYYYMMDDHHMMSS.
inline uint64_t Packed(uint64_t digits)
{
    uint64_t packed = 0;
    for (int shift = 0; digits; shift += 4, digits /= 10)
        packed |= (digits % 10) << shift;
    return packed << 8;
}

// 2012-02-14 (OLE day 40953) at hh:mm:ss: the day of the tests' history.
inline double DateOn14th(int hours, int minutes, int seconds)
{
    return 40953.0 + (hours * 3600 + minutes * 60 + seconds) / 86400.0;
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

// An answer as one line, every field in a text that gives its value back
// (doubles as %.17g): the client helper process writes these and the
// cross-process tests compare them with the lines of the answers they
// expect. "array" or "null" tells the array pointer.
//   <kind> <symbol> <interval> <count> <array|null>[: <record>; <record>...]
inline std::string Number(double value)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}

inline std::string AnswerLine(const Answer& answer)
{
    std::string line = std::string(1, answer.kind) + " " + (answer.symbol.empty() ? "-" : answer.symbol) + " " +
                       std::to_string(answer.interval) + " " + std::to_string(answer.count) +
                       (answer.null ? " null" : " array");
    std::vector<std::string> records;
    for (const ZxTick& t : answer.ticks)
        records.push_back(Number(t.datetime) + " " + Number(t.price) + " " + Number(t.volume) + " " +
                          std::to_string(t.tradeno) + " " + std::to_string(t.action) + " " + Number(t.open_int));
    for (const ZxBar& b : answer.bars)
        records.push_back(Number(b.datetime) + " " + Number(b.open) + " " + Number(b.high) + " " + Number(b.low) +
                          " " + Number(b.close) + " " + Number(b.volume) + " " + Number(b.open_int));
    for (const Symbol& s : answer.symbols)
        records.push_back(s.symbol + "/" + s.short_name + "/" + s.long_name + "/" + s.type + "/" +
                          (s.extIdNull ? "<null>" : "<text>") + "/" + s.sec_exch_name + " " +
                          Number(s.record.expiry_date) + " " + std::to_string(s.record.decimals) + " " +
                          std::to_string(s.record.lot_size) + " " + Number(s.record.punkt) + " " +
                          Number(s.record.step) + " " + Number(s.record.strike));
    for (size_t i = 0; i < answer.portfolios.size(); ++i)
        records.push_back(answer.portfolios[i].first + "/" + answer.portfolios[i].second + " " +
                          std::to_string(answer.entries[i].status));
    for (size_t i = 0; i < records.size(); ++i)
        line += (i ? "; " : ": ") + records[i];
    return line;
}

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
