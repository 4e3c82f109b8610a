// CZxDataSource: construction and destruction, its record lists, and the
// helpers every data-source method uses (error information, symbol lookup,
// logging).
#include "data_source.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "data_source_portfolio.h"
#include "error_info.h"
#include "logger.h"

zx_dm_connection* theConnection = nullptr;
CZxDataSource* theDataSources = nullptr;

// The cached record of a new symbol is empty: its datetime holds this NaN.
static void MarkEmpty(void* record, size_t size)
{
    static const unsigned long long kNoValue = 0x7FFFFFFFFFFFFFFFull;
    memset(record, 0, size);
    memcpy(record, &kNoValue, sizeof kNoValue);
}

static void InitSymbolRecord(CZxDataSource::SymbolRecord* record, CZxDataSource::SymbolKind kind)
{
    record->link.next = record->link.prev = &record->link;
    record->symbol = nullptr;
    ListenerListInit(&record->listeners);
    record->kind = kind;
    record->pins = 0;
    record->dropped = false;
}

CZxDataSource::TradeSymbol::TradeSymbol()
{
    InitSymbolRecord(this, kTradeSymbol);
    MarkEmpty(&lastTrade, sizeof lastTrade);
}

CZxDataSource::QuoteSymbol::QuoteSymbol(SymbolKind quoteKind)
{
    InitSymbolRecord(this, quoteKind);
    MarkEmpty(&lastQuote2, sizeof lastQuote2);
}

CZxDataSource::BidSymbol::BidSymbol()
    : bids(nullptr), nbids(0), asks(nullptr), nasks(0), bidsCapacity(0), asksCapacity(0)
{
    InitSymbolRecord(this, kBidSymbol);
}

CZxDataSource::SymbolRecordPin::~SymbolRecordPin()
{
    if (--record_->pins == 0 && record_->dropped)
        FreeSymbolRecord(record_);
}

CZxDataSource::CZxDataSource() : next(nullptr)
{
    ListenerListInit(&connectionListeners);
    list_init(&tradeSymbols);
    list_init(&quoteSymbols);
    list_init(&quote2Symbols);
    list_init(&bidSymbols);
    list_init(&portfolioListeners);
    list_init(&pendingTrades);
    list_init(&pendingBars);
    list_init(&pendingSymbols);
    list_init(&pendingOwnData);
}

HRESULT CZxDataSource::FinalConstruct()
{
    next = theDataSources;
    theDataSources = this;
    return S_OK;
}

// Frees every list without data-manager calls. The object leaves
// theDataSources first: releasing a sink can run incoming calls, and a
// session event then must not reach an object half taken apart.
void CZxDataSource::FinalRelease()
{
    for (CZxDataSource** link = &theDataSources; *link; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
    next = nullptr;
    ListenerListClear(&connectionListeners);
    DropSymbolList(&tradeSymbols);
    DropSymbolList(&quoteSymbols);
    DropSymbolList(&quote2Symbols);
    DropSymbolList(&bidSymbols);
    DropPortfolioListeners(this);
    list_node* pending[] = {&pendingTrades, &pendingBars, &pendingSymbols, &pendingOwnData};
    for (list_node* list : pending) {
        while (!list_is_empty(list)) {
            PendingRequest* request = list_entry(list->next, PendingRequest, link);
            list_unlink(&request->link);
            FreePendingRequest(request);
        }
    }
}

void CZxDataSource::FreeSymbolRecord(SymbolRecord* record)
{
    ListenerListClear(&record->listeners);
    SysFreeString(record->symbol);
    record->symbol = nullptr;
    switch (record->kind) {
    case kTradeSymbol:
        delete static_cast<TradeSymbol*>(record);
        break;
    case kQuoteSymbol:
    case kQuote2Symbol:
        delete static_cast<QuoteSymbol*>(record);
        break;
    case kBidSymbol: {
        BidSymbol* book = static_cast<BidSymbol*>(record);
        delete[] book->bids;
        delete[] book->asks;
        delete book;
        break;
    }
    }
}

void CZxDataSource::DropSymbolRecord(SymbolRecord* record)
{
    if (!record->dropped) {
        list_unlink(&record->link);
        record->dropped = true;
    }
    if (record->pins > 0)
        ListenerListClear(&record->listeners);
    else
        FreeSymbolRecord(record);
}

// The list is emptied before any record is freed, so calls that releasing
// the sinks lets in find it empty.
void CZxDataSource::DropSymbolList(list_node* list)
{
    if (list_is_empty(list))
        return;
    list_node detached;
    detached.next = list->next;
    detached.prev = list->prev;
    detached.next->prev = &detached;
    detached.prev->next = &detached;
    list_init(list);
    while (!list_is_empty(&detached))
        DropSymbolRecord(SymbolRecordOf(detached.next));
}

void CZxDataSource::FreePendingRequest(PendingRequest* request)
{
    IUnknown* sink = request->sink;
    SysFreeString(request->symbol);
    delete request;
    if (sink)
        sink->Release();
}

void CZxDataSource::ReportError(const char* source, const char* description)
{
    comkit::ReportError(source, description, CP_THREAD_ACP);
}

bool CZxDataSource::SymbolHoldsNul(BSTR symbol)
{
    const BSTR end = symbol + SysStringLen(symbol);
    return std::find(symbol, end, L'\0') != end;
}

CZxDataSource::SymbolRecord* CZxDataSource::FindSymbolRecord(list_node* list, BSTR symbol)
{
    static const LCID kUserDefaultLocale = 0x0400;
    for (list_node* node = list->next; node != list; node = node->next) {
        SymbolRecord* record = SymbolRecordOf(node);
        if (VarBstrCmp(record->symbol, symbol, kUserDefaultLocale, 0) == VARCMP_EQ)
            return record;
    }
    return nullptr;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetMyOpenPos(IZxMyOpenPosSink*, BSTR)
{
    // Declared for an open-positions reply the trading server link does not
    // produce; no error information.
    return E_NOTIMPL;
}

