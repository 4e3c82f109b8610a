// CZxDataSource's market-data subscriptions: AddTradesListener,
// AddQuoteListener (both interfaces), AddBidsListener and their Remove…
// counterparts.
//
// One symbol record per kind and symbol holds one data-manager subscription
// however many sinks listen: the first Add… makes the record and the
// subscription, later ones share it and get the record's cached data at
// once; the Remove… that takes the last sink ends the subscription. The
// records' callbacks and fan-out live in data_source_trades.cpp,
// data_source_quotes.cpp and data_source_book.cpp.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "caught_exception.h"
#include "com_ptr.h"
#include "data_source_market.h"
#include "securities_cache.h"
#include "text_convert.h"

namespace {

using SymbolRecord = CZxDataSource::SymbolRecord;

// What the four kinds of subscription differ in: their list, record,
// data-manager calls, replay and texts.
struct MarketKind {
    list_node CZxDataSource::*list;
    SymbolRecord* (*make)();
    int (*subscribe)(SymbolRecord* record);    // theConnection, record's keys, callback, record
    void (*unsubscribe)(SymbolRecord* record);  // the same values again
    // Sends the record's cached data, when it has any, to this sink alone.
    void (*replay)(SymbolRecord* record, IUnknown* sink, BSTR symbol);
    const char* addSource;
    const char* addNullSymbol;
    const char* refused;
    const char* addEntry;  // entry lines: this, then "%x [%s]"
    const char* removeSource;
    const char* removeNullSymbol;
    const char* removeEntry;
    bool traceRemoval;  // the trades' debugger-output lines
};

unsigned PointerText(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

bool HasData(double datetime)
{
    return datetime == datetime;  // the empty cache holds a NaN
}

// Trades.
SymbolRecord* MakeTradeSymbol()
{
    return new (std::nothrow) CZxDataSource::TradeSymbol;
}
int SubscribeTrades(SymbolRecord* r)
{
    return zx_dm_add_trades_listener(theConnection, r->exchange.c_str(), r->security.c_str(), add_trades, r);
}
void UnsubscribeTrades(SymbolRecord* r)
{
    zx_dm_remove_trades_listener(theConnection, r->exchange.c_str(), r->security.c_str(), add_trades, r);
}
void ReplayTrade(SymbolRecord* r, IUnknown* sink, BSTR symbol)
{
    auto* record = static_cast<CZxDataSource::TradeSymbol*>(r);
    if (!HasData(record->lastTrade.datetime))
        return;
    ZxTick tick;
    CopyRecord(&tick, record->lastTrade);
    static_cast<IZxTicks*>(sink)->AddTrades(symbol, &tick, 1);
}

// Quotes, short form.
SymbolRecord* MakeQuoteSymbol()
{
    return new (std::nothrow) CZxDataSource::QuoteSymbol(CZxDataSource::kQuoteSymbol);
}
int SubscribeQuotes(SymbolRecord* r)
{
    return zx_dm_add_quote_listener(theConnection, r->exchange.c_str(), r->security.c_str(), set_quote, r);
}
void UnsubscribeQuotes(SymbolRecord* r)
{
    zx_dm_remove_quote_listener(theConnection, r->exchange.c_str(), r->security.c_str(), set_quote, r);
}
void ReplayQuote(SymbolRecord* r, IUnknown* sink, BSTR symbol)
{
    auto* record = static_cast<CZxDataSource::QuoteSymbol*>(r);
    if (!HasData(record->lastQuote.datetime))
        return;
    ZxQuote quote;
    CopyRecord(&quote, record->lastQuote);
    static_cast<IZxQuotes*>(sink)->SetQuote(symbol, &quote);
}

// Quotes, long form.
SymbolRecord* MakeQuote2Symbol()
{
    return new (std::nothrow) CZxDataSource::QuoteSymbol(CZxDataSource::kQuote2Symbol);
}
int SubscribeQuotes2(SymbolRecord* r)
{
    return zx_dm_add_quote_listener(theConnection, r->exchange.c_str(), r->security.c_str(), set_quote2, r);
}
void UnsubscribeQuotes2(SymbolRecord* r)
{
    zx_dm_remove_quote_listener(theConnection, r->exchange.c_str(), r->security.c_str(), set_quote2, r);
}
void ReplayQuote2(SymbolRecord* r, IUnknown* sink, BSTR symbol)
{
    auto* record = static_cast<CZxDataSource::QuoteSymbol*>(r);
    if (!HasData(record->lastQuote2.datetime))
        return;
    ZxQuote2 quote;
    CopyRecord(&quote, record->lastQuote2);
    static_cast<IZxQuotes2*>(sink)->SetQuote2(symbol, &quote);
}

// Order books.
SymbolRecord* MakeBidSymbol()
{
    return new (std::nothrow) CZxDataSource::BidSymbol;
}
int SubscribeBook(SymbolRecord* r)
{
    return zx_dm_add_orders_listener(theConnection, r->exchange.c_str(), r->security.c_str(), set_bids, r);
}
void UnsubscribeBook(SymbolRecord* r)
{
    zx_dm_remove_orders_listener(theConnection, r->exchange.c_str(), r->security.c_str(), set_bids, r);
}
// A book with asks but no bids is not replayed. The sink gets a copy: the
// replay is a call out that may let the next book in, which refills (and
// may reallocate) the record's arrays while the sink still reads.
void ReplayBook(SymbolRecord* r, IUnknown* sink, BSTR symbol)
{
    auto* book = static_cast<CZxDataSource::BidSymbol*>(r);
    if (book->nbids == 0)
        return;
    const LONG nbids = book->nbids, nasks = book->nasks;
    ZxBidAsk* levels = new (std::nothrow) ZxBidAsk[nbids + nasks];
    if (!levels)
        return;
    std::copy(book->bids, book->bids + nbids, levels);
    if (nasks > 0)
        std::copy(book->asks, book->asks + nasks, levels + nbids);
    static_cast<IZxBids*>(sink)->SetBids(symbol, levels, nbids, nasks > 0 ? levels + nbids : nullptr, nasks);
    delete[] levels;
}

const MarketKind kTrades = {
    &CZxDataSource::tradeSymbols, MakeTradeSymbol, SubscribeTrades, UnsubscribeTrades, ReplayTrade,
    "CZxDataSource::AddTradesListener", "Symbol is null ptr bstr..",
    "Oops, datamanager call failed (zx_dm_add_trades_listener)", "CZxDataSource::AddTradesListener..  ",
    "CZxDataSource::RemoveTradesListener", "Symbol is null ptr bstr..",
    "CZxDataSource::RemoveTradesListener..  ", true,
};

const MarketKind kQuotes = {
    &CZxDataSource::quoteSymbols, MakeQuoteSymbol, SubscribeQuotes, UnsubscribeQuotes, ReplayQuote,
    "CZxDataSource::AddQuoteListener", "Symbol is null ptr bstr..",
    "Oops, data manager call failed (zx_dm_add_quote_listener)", "CZxDataSource::AddQuoteListener  ",
    "CZxDataSource::RemoveQuoteListener", "Symbol is null ptr bstr..", "CZxDataSource::RemoveQuoteListener  ",
    false,
};

const MarketKind kQuotes2 = {
    &CZxDataSource::quote2Symbols, MakeQuote2Symbol, SubscribeQuotes2, UnsubscribeQuotes2, ReplayQuote2,
    "CZxDataSource::AddQuoteListener (2Interface)", "Symbol is null ptr bstr..",
    "Oops, data manager call failed (zx_dm_add_quote_listener)", "CZxDataSource::AddQuoteListener2  ",
    "CZxDataSource::RemoveQuoteListener", "Symbol is null ptr bstr..",
    "CZxDataSource::RemoveQuoteListener2  ", false,
};

const MarketKind kBook = {
    &CZxDataSource::bidSymbols, MakeBidSymbol, SubscribeBook, UnsubscribeBook, ReplayBook,
    "CZxDataSource::AddBidsListener", "Symbol is null ptr bstr.. put this a valid bstring!",
    "Oops, data manager call failed (zx_dm_add_orders_listener)", "CZxDataSource::AddBidsListener ",
    "CZxDataSource::RemoveBidsListener", "Symbol is null ptr bstr.. put this a valid bstring!",
    "CZxDataSource::RemoveBidsListener ", false,
};

// The entry lines: the kind's text, then the sink pointer and the symbol.
void LogEntry(const char* prefix, const void* sink, const std::string& symbol)
{
    Utils::Log(Utils::LOG_INFO, "%s%x [%s]", prefix, PointerText(sink), symbol.c_str());
}

// The record for the symbol in the object's list of this kind, made and
// subscribed at the data manager when there is none yet. On failure the
// error is reported and no record remains.
HRESULT FindOrSubscribe(const MarketKind& kind, list_node* list, BSTR symbol, const std::string& narrow,
                        SymbolRecord** out)
{
    *out = CZxDataSource::FindSymbolRecord(list, symbol);
    if (*out)
        return S_OK;
    char* exchange = nullptr;
    char* security = nullptr;
    const int found = LookupSecurity(narrow.c_str(), &exchange, &security, nullptr);
    if (!found || !exchange || !security) {
        delete[] exchange;
        delete[] security;
        CZxDataSource::ReportError(kind.addSource, "Security symbol not found..");
        return E_FAIL;
    }
    SymbolRecord* record = kind.make();
    BSTR copy = SysAllocStringLen(symbol, SysStringLen(symbol));
    if (!record || !copy) {
        delete[] exchange;
        delete[] security;
        SysFreeString(copy);
        if (record)
            CZxDataSource::DropSymbolRecord(record);  // not linked yet: only freed
        return E_OUTOFMEMORY;
    }
    record->symbol = copy;
    record->exchange = exchange;
    record->security = security;
    delete[] exchange;
    delete[] security;
    list_add_tail(&record->link, list);
    // The data manager may call the record back during this call with its
    // own cached data: no listener hears it, the record's cache keeps it.
    if (kind.subscribe(record) < 0) {
        CZxDataSource::DropSymbolRecord(record);
        CZxDataSource::ReportError(kind.addSource, kind.refused);
        return E_FAIL;
    }
    *out = record;
    return S_OK;
}

// The two bodies of the eight COM methods: a C++ exception ends here.
HRESULT AddMarketListener(CZxDataSource* source, const MarketKind& kind, IUnknown* sink, BSTR symbol)
try {
    if (!sink) {
        CZxDataSource::ReportError(kind.addSource, "Input sink is null ptr..");
        return E_POINTER;
    }
    if (!symbol) {
        CZxDataSource::ReportError(kind.addSource, kind.addNullSymbol);
        return E_POINTER;
    }
    if (CZxDataSource::SymbolHoldsNul(symbol))
        return E_INVALIDARG;
    if (!theConnection) {
        CZxDataSource::ReportError(kind.addSource, "dm is null pointer, data manager not connected yet..");
        return E_FAIL;
    }
    const std::string narrow = Utils::ToNarrow(symbol, CP_ACP);
    LogEntry(kind.addEntry, sink, narrow);

    list_node* list = &(source->*kind.list);
    SymbolRecord* record = nullptr;
    HRESULT hr = FindOrSubscribe(kind, list, symbol, narrow, &record);
    if (FAILED(hr))
        return hr;
    hr = ListenerListAppend(&record->listeners, sink);
    if (FAILED(hr)) {
        // A record made for this call alone does not stay behind.
        if (ListenerListIsEmpty(&record->listeners)) {
            kind.unsubscribe(record);
            CZxDataSource::DropSymbolRecord(record);
        }
        return hr;
    }
    // The replay is a call out: a nested session end or Remove… must leave
    // the record readable until it returns. Its result is not looked at.
    CZxDataSource::SymbolRecordPin pin(record);
    comkit::ComPtr<IUnknown> held(sink);
    kind.replay(record, held.get(), symbol);
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException(kind.addSource);
}

HRESULT RemoveMarketListener(CZxDataSource* source, const MarketKind& kind, IUnknown* sink, BSTR symbol)
try {
    if (!sink) {
        CZxDataSource::ReportError(kind.removeSource, "Input sink is null ptr..");
        return E_POINTER;
    }
    if (!symbol) {
        CZxDataSource::ReportError(kind.removeSource, kind.removeNullSymbol);
        return E_POINTER;
    }
    if (CZxDataSource::SymbolHoldsNul(symbol))
        return E_INVALIDARG;
    LogEntry(kind.removeEntry, sink, Utils::ToNarrow(symbol, CP_ACP));

    SymbolRecord* record = CZxDataSource::FindSymbolRecord(&(source->*kind.list), symbol);
    if (!record)
        return S_OK;
    if (kind.traceRemoval)
        OutputDebugStringA("removing trade listener..\n");
    // Releasing the sink is a call out: whatever it lets in (another
    // Remove…, the session's end) may drop the record, which stays readable.
    CZxDataSource::SymbolRecordPin pin(record);
    if (ListenerEntry* entry = ListenerListFind(&record->listeners, sink)) {
        ListenerListRemove(&record->listeners, entry);
        if (kind.traceRemoval)
            OutputDebugStringA("removing trade listener..removed \n");
    }
    // Also when no entry was removed: a record whose sinks all failed keeps
    // its subscription until a Remove… for its symbol comes.
    if (!record->dropped && ListenerListIsEmpty(&record->listeners)) {
        if (theConnection)
            kind.unsubscribe(record);
        CZxDataSource::DropSymbolRecord(record);
    }
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException(kind.removeSource);
}

}  // namespace

HRESULT STDMETHODCALLTYPE CZxDataSource::AddTradesListener(IZxTicks* sink, BSTR symbol)
{
    return AddMarketListener(this, kTrades, sink, symbol);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::RemoveTradesListener(IZxTicks* sink, BSTR symbol)
{
    return RemoveMarketListener(this, kTrades, sink, symbol);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::AddQuoteListener(IZxQuotes* sink, BSTR symbol)
{
    return AddMarketListener(this, kQuotes, sink, symbol);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::RemoveQuoteListener(IZxQuotes* sink, BSTR symbol)
{
    return RemoveMarketListener(this, kQuotes, sink, symbol);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::AddQuoteListener(IZxQuotes2* sink, BSTR symbol)
{
    OutputDebugStringA("Add quotes listener ... \n");
    return AddMarketListener(this, kQuotes2, sink, symbol);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::RemoveQuoteListener(IZxQuotes2* sink, BSTR symbol)
{
    return RemoveMarketListener(this, kQuotes2, sink, symbol);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::AddBidsListener(IZxBids* sink, BSTR symbol)
{
    return AddMarketListener(this, kBook, sink, symbol);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::RemoveBidsListener(IZxBids* sink, BSTR symbol)
{
    return RemoveMarketListener(this, kBook, sink, symbol);
}
