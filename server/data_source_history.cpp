// CZxDataSource's history requests: GetTrades and GetBars with their
// data-manager callbacks, CancelTrades and CancelBars, and the release of
// the sinks of requests still waiting when a session ends.
//
// A request is a PendingRequest in the object's pending trade or bar list
// from the call until its answer; the data manager carries it as its user
// value. A client's count is a number of records back from the given time,
// which the data manager asks for as a negative count.
#include <windows.h>

#include <memory>
#include <new>
#include <vector>

#include "caught_exception.h"
#include "com_ptr.h"
#include "data_source_market.h"
#include "data_source_requests.h"
#include "exception_boundary.h"
#include "packed_time.h"
#include "securities_cache.h"
#include "text_convert.h"

namespace {

using PendingRequest = CZxDataSource::PendingRequest;

struct HistoryKind {
    const char* source;
    const char* entry;  // entry line: this, then "%x [%s]"
    const char* refused;
    list_node CZxDataSource::*list;
};

const HistoryKind kTradeHistory = {"CZxDataSource::GetTrades", "CZxDataSource::GetTrades ",
                                   "Oops, data manager call failed (zx_dm_get_trades)",
                                   &CZxDataSource::pendingTrades};
const HistoryKind kBarHistory = {"CZxDataSource::GetBars", "CZxDataSource::GetBars ",
                                 "Oops, dataManager call failed (zx_dm_get_prices)", &CZxDataSource::pendingBars};

const char kNullSink[] = "Input sink is null ptr..";
const char kNullSymbol[] = "Symbol is null ptr bstr.. put this a valid bstring!";

// The null and NUL tests every history method starts with; S_OK to go on.
HRESULT CheckArguments(const char* source, const void* sink, BSTR symbol)
{
    if (!sink) {
        CZxDataSource::ReportError(source, kNullSink);
        return E_POINTER;
    }
    if (!symbol) {
        CZxDataSource::ReportError(source, kNullSymbol);
        return E_POINTER;
    }
    return CZxDataSource::SymbolHoldsNul(symbol) ? E_INVALIDARG : S_OK;
}

// The body of GetTrades and GetBars: query(request, -count) asks the data
// manager and returns its result.
template <class Query>
HRESULT RequestHistory(CZxDataSource* source, const HistoryKind& kind, IUnknown* sink, BSTR symbol, LONG interval,
                       LONG count, Query query)
{
    HRESULT hr = CheckArguments(kind.source, sink, symbol);
    if (hr != S_OK)
        return hr;
    // Negated below: 0 would ask for nothing and a negative count for
    // records forward in time (or overflow, for the lowest LONG).
    if (count <= 0)
        return E_INVALIDARG;
    if (!theConnection) {
        CZxDataSource::ReportError(kind.source, "dm is null pointer, data manager not connected yet..");
        return E_FAIL;
    }
    const std::string narrow = Utils::ToNarrow(symbol, CP_ACP);
    Utils::Log(Utils::LOG_INFO, "%s%x [%s]", kind.entry, PointerText(sink), narrow.c_str());

    PendingRequest* request = new (std::nothrow) PendingRequest();
    if (!request)
        return E_OUTOFMEMORY;
    request->sink = nullptr;
    request->interval = interval;
    request->symbol = SysAllocStringLen(symbol, SysStringLen(symbol));
    if (!request->symbol) {
        CZxDataSource::FreePendingRequest(request);
        return E_OUTOFMEMORY;
    }
    request->sink = sink;
    sink->AddRef();
    char* exchange = nullptr;
    char* security = nullptr;
    const int found = LookupSecurity(narrow.c_str(), &exchange, &security, nullptr);
    std::unique_ptr<char[]> exchangeText(exchange), securityText(security);
    if (!found || !exchange || !security) {
        CZxDataSource::FreePendingRequest(request);
        CZxDataSource::ReportError(kind.source, "Securities code not found..");
        return E_FAIL;
    }
    request->exchange = exchange;
    request->security = security;
    list_add_tail(&request->link, &(source->*kind.list));
    if (query(request, -count) >= 0)
        return S_OK;
    list_unlink(&request->link);
    CZxDataSource::FreePendingRequest(request);
    CZxDataSource::ReportError(kind.source, kind.refused);
    return E_FAIL;
}

// As FindSymbolRecord compares: case and width count, null is empty.
bool SameSymbol(BSTR a, BSTR b)
{
    static const LCID kUserDefaultLocale = 0x0400;
    return VarBstrCmp(a, b, kUserDefaultLocale, 0) == VARCMP_EQ;
}

}  // namespace

void ConvertTradeHistory(const zx_dm_trade* trades, int count, ZxTick* ticks)
{
    for (int i = 0; i < count; ++i)
        ConvertTrade(trades[i], &ticks[i]);
}

void ConvertBars(const zx_dm_bar* bars, int count, ZxBar* out)
{
    for (int i = 0; i < count; ++i) {
        ZeroRecord(&out[i]);
        out[i].datetime = PackedTimeToDate(bars[i].time);
        out[i].open = bars[i].open;
        out[i].high = bars[i].high;
        out[i].low = bars[i].low;
        out[i].close = bars[i].close;
        out[i].volume = bars[i].volume;
        out[i].open_int = bars[i].open_int;
    }
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetTrades(IZxTrades* sink, BSTR symbol, DATE from, LONG count)
try {
    return RequestHistory(this, kTradeHistory, sink, symbol, 0, count, [&](PendingRequest* request, int back) {
        return zx_dm_get_trades(theConnection, request->exchange.c_str(), request->security.c_str(),
                                static_cast<int64_t>(DateToPackedTime(from)), back, set_trades, request);
    });
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::GetTrades");
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetBars(IZxBars* sink, BSTR symbol, LONG interval, DATE since, LONG count)
try {
    return RequestHistory(this, kBarHistory, sink, symbol, interval, count, [&](PendingRequest* request, int back) {
        return zx_dm_get_prices(theConnection, request->exchange.c_str(), request->security.c_str(), interval,
                                DateToPackedTime(since), back, set_bars, request);
    });
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::GetBars");
}

// A trades request is not cancelled: its answer still comes.
HRESULT STDMETHODCALLTYPE CZxDataSource::CancelTrades(IZxTrades* sink, BSTR symbol)
try {
    const HRESULT hr = CheckArguments("CZxDataSource::CancelTrades", sink, symbol);
    if (hr != S_OK)
        return hr;
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::CancelTrades %x [%s]", PointerText(sink),
               Utils::ToNarrow(symbol, CP_ACP).c_str());
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::CancelTrades");
}

HRESULT STDMETHODCALLTYPE CZxDataSource::CancelBars(IZxBars* sink, BSTR symbol, LONG interval)
try {
    const HRESULT hr = CheckArguments("CZxDataSource::CancelBars", sink, symbol);
    if (hr != S_OK)
        return hr;
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::CancelBars %x [%s]", PointerText(sink),
               Utils::ToNarrow(symbol, CP_ACP).c_str());
    IUnknown* const wanted = sink;
    for (list_node* node = pendingBars.next; node != &pendingBars; node = node->next) {
        PendingRequest* request = list_entry(node, PendingRequest, link);
        if (request->sink != wanted || request->interval != interval || !SameSymbol(request->symbol, symbol))
            continue;
        // The queued query goes without its callback.
        if (theConnection)
            zx_dm_cancel_prices(theConnection, request->exchange.c_str(), request->security.c_str(), interval,
                                set_bars, request);
        list_unlink(&request->link);
        FreePendingRequest(request);
        break;
    }
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::CancelBars");
}

void set_trades(void* user, zx_dm_connection*, int, const char*, const char*, const zx_dm_trade* trades, int count)
try {
    auto* request = static_cast<PendingRequest*>(user);
    list_unlink(&request->link);
    PendingRequestOwner owner(request);
    if (!request->sink)
        return;  // released at the end of its session
    if (count < 0 || (count > 0 && !trades))
        count = 0;
    // Without trades the sink still gets a valid pointer, to no record.
    ZxTick none;
    ZeroRecord(&none);
    std::unique_ptr<ZxTick[]> ticks(count > 0 ? new ZxTick[count] : nullptr);
    ConvertTradeHistory(trades, count, ticks.get());
    comkit::ComPtr<IZxTrades> sink(static_cast<IZxTrades*>(request->sink));
    sink->SetTrades(request->symbol, count > 0 ? ticks.get() : &none, count);
} catch (...) {
    LogCallbackException("::set_trades", "trade history dropped");
}

void set_bars(void* user, zx_dm_connection*, int, const char*, const char*, int, const zx_dm_bar* bars, int count)
try {
    auto* request = static_cast<PendingRequest*>(user);
    list_unlink(&request->link);
    PendingRequestOwner owner(request);
    if (!request->sink)
        return;  // released at the end of its session
    if (count < 0 || (count > 0 && !bars))
        count = 0;
    // Without bars the pointer is null.
    std::unique_ptr<ZxBar[]> records(count > 0 ? new ZxBar[count] : nullptr);
    ConvertBars(bars, count, records.get());
    comkit::ComPtr<IZxBars> sink(static_cast<IZxBars*>(request->sink));
    sink->SetBars(request->symbol, request->interval, records.get(), count);
} catch (...) {
    LogCallbackException("::set_bars", "bar history dropped");
}

void CZxDataSource::ReleasePendingSinks()
{
    // Taken first, released after: a release is a call out that may let in
    // calls changing these lists.
    std::vector<comkit::ComPtr<IUnknown>> sinks;
    for (CZxDataSource* object = theDataSources; object; object = object->next) {
        list_node* lists[] = {&object->pendingTrades, &object->pendingBars, &object->pendingSymbols,
                              &object->pendingOwnData};
        for (list_node* list : lists) {
            for (list_node* node = list->next; node != list; node = node->next) {
                PendingRequest* request = list_entry(node, PendingRequest, link);
                if (!request->sink)
                    continue;
                sinks.emplace_back();
                sinks.back().Attach(request->sink);
                request->sink = nullptr;
            }
        }
    }
}
