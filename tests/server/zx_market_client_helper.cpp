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
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "com_ptr.h"
#include "market_support.h"
#include "zarnocom2.h"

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
