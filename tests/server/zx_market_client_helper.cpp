// A client process for the cross-process market-data tests and the quotes
// benchmark: subscribes one sink to a symbol at the data source of the
// running test server, for each kind asked, writes every call it receives
// as a line of market_support.h's format, and pumps messages until it is
// ended from outside.
//
//   zx_market_client_helper.exe <ready-event> <done-event> <symbol> <kinds> <file> <expected>
//
// kinds: letters of 'T' (IZxTicks), 'Q' (IZxQuotes), '2' (IZxQuotes2) and
// 'B' (IZxBids). <ready-event> is set once every subscription is made;
// <done-event> once <expected> calls have arrived (0: never). <file> "-"
// writes nothing (the benchmark only counts).
//
// kinds "R" instead makes the one-shot requests of RunRequests below for
// <symbol> and for GAZP (no history stored for it) and writes each call's
// result as "R <what> <hr>" and each answer as a line of request_support.h's
// AnswerLine; <done-event> is set once <expected> answers have arrived.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "com_ptr.h"
#include "market_support.h"
#include "request_support.h"
#include "zarnocom2.h"

namespace {

void WriteLine(FILE* out, const std::string& text)
{
    const std::string line = text + "\n";
    fwrite(line.data(), 1, line.size(), out);
    fflush(out);
}

int RunRequests(IZxDataSource* source, BSTR symbol, FILE* out, HANDLE ready, HANDLE done, long expected)
{
    comkit::ComPtr<comkit::Object<requests::Sink>> sink;
    if (!out || FAILED(comkit::MakeObject(sink)))
        return 5;
    sink->during = [&](const requests::Answer& answer) {
        WriteLine(out, requests::AnswerLine(answer));
        if (static_cast<long>(sink->answers.size()) == expected)
            SetEvent(done);
    };
    auto result = [&](const char* what, HRESULT hr) {
        char text[16];
        snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
        WriteLine(out, std::string("R ") + what + " " + text);
    };
    comkit::Bstr gazp(L"GAZP"), unknown(L"NOSUCH"), name;
    HRESULT hr = source->GetSymbolName(symbol, name.put());
    result(("name=" + name.ToNarrow()).c_str(), hr);
    hr = source->GetSymbolName(unknown.get(), name.put());
    result(("name=" + name.ToNarrow()).c_str(), hr);
    result("symbols", source->GetSymbols(sink.get()));
    result("portfolios", source->GetPortfolioList(sink.get()));
    // CancelTrades cancels nothing; CancelBars drops the day bars unanswered.
    result("trades", source->GetTrades(sink.get(), symbol, requests::DateOn14th(10, 15, 30), 100));
    result("cancel-trades", source->CancelTrades(sink.get(), symbol));
    result("trades-none", source->GetTrades(sink.get(), gazp.get(), requests::DateOn14th(10, 15, 30), 5));
    result("bars", source->GetBars(sink.get(), symbol, ZxBarInterval_1Min, requests::DateOn14th(10, 9, 30), 3));
    result("bars-day", source->GetBars(sink.get(), symbol, ZxBarInterval_Day, requests::DateOn14th(10, 9, 30), 2));
    result("cancel-bars", source->CancelBars(sink.get(), symbol, ZxBarInterval_Day));
    result("bars-none", source->GetBars(sink.get(), gazp.get(), ZxBarInterval_1Min, requests::DateOn14th(10, 9, 30), 5));
    result("bars-zero", source->GetBars(sink.get(), symbol, ZxBarInterval_1Min, requests::DateOn14th(10, 9, 30), 0));
    SetEvent(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 7)
        return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!ready || !done)
        return 3;
    const std::wstring kinds = argv[4];
    FILE* out = wcscmp(argv[5], L"-") == 0 ? nullptr : _wfopen(argv[5], L"wb");
    const long expected = wcstol(argv[6], nullptr, 10);

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comkit::ComPtr<IZxDataSource> source;
    comkit::ComPtr<IZxDataSource2> source2;
    if (FAILED(CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource,
                                source.put_void())) ||
        FAILED(source.As(source2)))
        return 4;
    if (kinds == L"R") {
        comkit::Bstr symbol(argv[3]);
        return RunRequests(source.get(), symbol.get(), out, ready, done, expected);
    }
    comkit::ComPtr<comkit::Object<market::Sink>> sink;
    if (FAILED(comkit::MakeObject(sink)))
        return 5;
    long received = 0;
    sink->onCall = [&](const market::Call& call) {
        if (out) {
            const std::string line = market::EncodeCall(call) + "\n";
            fwrite(line.data(), 1, line.size(), out);
            fflush(out);
        }
        if (++received == expected)
            SetEvent(done);
    };
    // The calls are streamed out, not kept.
    sink->during = [&](const market::Call&) { sink->calls.clear(); };

    comkit::Bstr symbol(argv[3]);
    for (wchar_t kind : kinds) {
        HRESULT hr = E_INVALIDARG;
        switch (kind) {
        case L'T':
            hr = source->AddTradesListener(sink->ticks(), symbol.get());
            break;
        case L'Q':
            hr = source->AddQuoteListener(sink->quotes(), symbol.get());
            break;
        case L'2':
            hr = source2->AddQuoteListener(sink->quotes2(), symbol.get());
            break;
        case L'B':
            hr = source->AddBidsListener(sink->bids(), symbol.get());
            break;
        }
        if (FAILED(hr))
            return 6;
    }
    SetEvent(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
