// CZxDataSource: the server program's ZxDataSource object.
//
// One object per process in practice (singleton class factory, and the
// module holds it), shared by every client process. It keeps every client
// sink it was given: connection listeners, the listeners of each market-data
// symbol, portfolio listeners and pending one-shot requests, and it tells
// every connection listener when a session begins and ends.
//
// Everything here runs on the server program's main thread (a single-
// threaded apartment): no locks. Sink calls are cross-process calls during
// which COM may run an incoming call on this object; the lists are built so
// that such a call may add or remove entries of a list being walked
// (listener_list.h, SymbolRecordPin).
#ifndef ZX_SERVER_DATA_SOURCE_H
#define ZX_SERVER_DATA_SOURCE_H

#include <objbase.h>

#include <string>

#include "dm_list.h"
#include "listener_list.h"
#include "logger.h"
#include "object.h"
#include "zarnocom2.h"
#include "zxdatman.h"

class CZxDataSource;

// The data-manager connection of the running session; null outside a
// session. Written only by CZxDataSource::PropagateConnectionEvent.
extern zx_dm_connection* theConnection;

// Every live CZxDataSource, newest first, linked through `next`.
extern CZxDataSource* theDataSources;

class CZxDataSource : public comkit::implements<CZxDataSource, IZxDataSource, IZxDataSource2> {
public:
    enum SymbolKind { kTradeSymbol, kQuoteSymbol, kQuote2Symbol, kBidSymbol };

    // What the records of the four symbol lists share: one record per
    // symbol and list, the data-manager subscription's user value.
    struct SymbolRecord {
        list_node link;
        BSTR symbol;             // copy of the first subscriber's argument
        ListenerList listeners;  // the sinks of this symbol
        std::string exchange;    // the subscription's keys, from the
        std::string security;    //   securities cache
        SymbolKind kind;
        int pins;      // SymbolRecordPin holders
        bool dropped;  // taken out of its list while pinned; freed at unpin
    };
    // IZxTicks listeners; lastTrade is empty (datetime NaN) until a trade came.
    struct TradeSymbol : SymbolRecord {
        TradeSymbol();
        // Fan-out of one trades message (oldest first; count 0 with null
        // ticks) to every listener; a listener whose call fails is dropped.
        // The newest trade becomes lastTrade.
        void AddTrades(const char* exchange, const char* security, ZxTick* ticks, LONG count);
        ZxTick lastTrade;
    };
    // IZxQuotes listeners (kind kQuoteSymbol, cache lastQuote) or IZxQuotes2
    // listeners (kQuote2Symbol, lastQuote2); empty until a quote came.
    struct QuoteSymbol : SymbolRecord {
        explicit QuoteSymbol(SymbolKind quoteKind);
        // Fan-out of one quote to every IZxQuotes (SetQuote) or IZxQuotes2
        // (SetQuote2) listener; a listener whose call fails is dropped. The
        // quote becomes the cache.
        void SetQuote(const char* exchange, const char* security, const ZxQuote& quote);
        void SetQuote2(const char* exchange, const char* security, const ZxQuote2& quote);
        union {
            ZxQuote lastQuote;
            ZxQuote2 lastQuote2;
        };
    };
    // IZxBids listeners and the current book.
    struct BidSymbol : SymbolRecord {
        BidSymbol();
        // Fan-out of the current book (bids, asks) to every listener; a
        // listener whose call fails is dropped.
        void SetBids(const char* exchange, const char* security);
        ZxBidAsk* bids;
        LONG nbids;
        ZxBidAsk* asks;
        LONG nasks;
        LONG bidsCapacity;  // levels the arrays have room for
        LONG asksCapacity;
    };
    // One GetTrades (interval 0), GetBars, GetSymbols or own-data (no
    // symbol) request waiting for its answer.
    struct PendingRequest {
        list_node link;
        IUnknown* sink;  // counted IZxTrades, IZxBars, IZxSymbols or own-data sink; null once released
        BSTR symbol;
        LONG interval;
        std::string exchange;
        std::string security;
    };

    // One AddPortfolioListener (data_source_portfolio.h).
    struct PortfolioListener;

    // Keeps a symbol record in memory while a fan-out walks its listeners:
    // a nested call that removes the last listener or ends the session then
    // only takes the record out of its list, and the last pin frees it.
    class SymbolRecordPin {
    public:
        explicit SymbolRecordPin(SymbolRecord* record) : record_(record) { ++record_->pins; }
        ~SymbolRecordPin();
        SymbolRecordPin(const SymbolRecordPin&) = delete;
        SymbolRecordPin& operator=(const SymbolRecordPin&) = delete;

    private:
        SymbolRecord* record_;
    };

    HRESULT FinalConstruct();
    void FinalRelease();

    // IZxDataSource
    HRESULT STDMETHODCALLTYPE GetSymbolName(BSTR symbol, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetSymbols(IZxSymbols* sink) override;
    HRESULT STDMETHODCALLTYPE AddConnectionListener(IZxConnection* sink) override;
    HRESULT STDMETHODCALLTYPE RemoveConnectionListener(IZxConnection* sink) override;
    HRESULT STDMETHODCALLTYPE AddTradesListener(IZxTicks* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE RemoveTradesListener(IZxTicks* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE AddQuoteListener(IZxQuotes* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE RemoveQuoteListener(IZxQuotes* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE AddBidsListener(IZxBids* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE RemoveBidsListener(IZxBids* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE GetTrades(IZxTrades* sink, BSTR symbol, DATE from, LONG count) override;
    HRESULT STDMETHODCALLTYPE CancelTrades(IZxTrades* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE GetBars(IZxBars* sink, BSTR symbol, LONG interval, DATE since, LONG count) override;
    HRESULT STDMETHODCALLTYPE CancelBars(IZxBars* sink, BSTR symbol, LONG interval) override;
    HRESULT STDMETHODCALLTYPE AddPortfolioListener(IZxPortfolio* sink, BSTR portfolio) override;
    HRESULT STDMETHODCALLTYPE RemovePortfolioListener(IZxPortfolio* sink, BSTR portfolio) override;
    HRESULT STDMETHODCALLTYPE PlaceOrder(IZxResult* sink, BSTR portfolio, BSTR symbol, LONG action, LONG type,
                                         LONG validity, DOUBLE price, DOUBLE amount, DOUBLE stop) override;
    HRESULT STDMETHODCALLTYPE CancelOrder(IZxResult* sink, BSTR portfolio, BSTR symbol, LONGLONG orderno) override;
    HRESULT STDMETHODCALLTYPE GetPortfolioList(IZxPortfolioList* sink) override;

    // IZxDataSource2
    HRESULT STDMETHODCALLTYPE MoveOrder(IZxResult* sink, BSTR portfolio, LONGLONG orderno, DOUBLE price,
                                        LONG forced) override;
    HRESULT STDMETHODCALLTYPE AddQuoteListener(IZxQuotes2* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE PlaceOrder(IZxResult2* sink, BSTR portfolio, BSTR symbol, LONG action, LONG type,
                                         LONG validity, DOUBLE price, DOUBLE amount, DOUBLE stop,
                                         LONG cookie) override;
    HRESULT STDMETHODCALLTYPE RemoveQuoteListener(IZxQuotes2* sink, BSTR symbol) override;
    HRESULT STDMETHODCALLTYPE CancelAllOrders(IZxResult2* sink) override;
    HRESULT STDMETHODCALLTYPE GetMyOrders(IZxMyOrdersSink* sink, LONG onlyActive, BSTR portfolio) override;
    HRESULT STDMETHODCALLTYPE GetMyTrades(IZxMyTradesSink* sink, BSTR portfolio) override;
    HRESULT STDMETHODCALLTYPE GetMyClosePos(IZxMyClosePosSink* sink, BSTR portfolio) override;
    HRESULT STDMETHODCALLTYPE GetMyOpenPos(IZxMyOpenPosSink* sink, BSTR portfolio) override;

    // Publishes a session change. connection: the new session's connection,
    // or null when the session ends (reason: the connection's reason text)
    // or a disconnect was asked without a session (reason null). Sets
    // theConnection, tells every connection listener of every object
    // Connected or Disconnected(reason) and drops those whose call fails;
    // when a session ended, drops every market-data and portfolio
    // subscription first (ClearAllSubscriptions).
    static void PropagateConnectionEvent(zx_dm_connection* connection, BSTR reason);

    // Drops the trade, quote, quote2 and bid symbol records and the
    // portfolio listeners of every object, with their sinks; makes no
    // data-manager call (the subscriptions ended with the connection).
    // Connection listeners and pending requests stay.
    static void ClearAllSubscriptions();

    // Sets the calling thread's COM error information: source (the method,
    // "CZxDataSource::Method") and description, narrow texts in the thread's
    // ANSI code page.
    static void ReportError(const char* source, const char* description);

    // True when the symbol's text ends before its length: a NUL inside the
    // BSTR ("ACME\0junk"). Such a symbol would be looked up by its text up
    // to the NUL and its records labelled with the whole, so every method
    // that takes a symbol refuses it with E_INVALIDARG (no error
    // information), after its null-argument tests.
    static bool SymbolHoldsNul(BSTR symbol);

    // The first record of the list whose symbol equals symbol (VarBstrCmp,
    // user default locale, no flags: case and width count; null compares as
    // empty), or null.
    static SymbolRecord* FindSymbolRecord(list_node* list, BSTR symbol);

    // Takes a record out of its list and frees it with its listeners
    // (their sinks released), texts and arrays; a pinned record is only
    // taken out and marked, and its last pin frees it.
    static void DropSymbolRecord(SymbolRecord* record);

    // Frees a pending request and releases its sink; it must be unlinked.
    static void FreePendingRequest(PendingRequest* request);

    // At the end of a session: releases the sinks of every request still
    // waiting. The records stay in their lists (the closed connection may
    // still have one in its hands while it ends), so a late answer finds its
    // record and only frees it; CancelBars no longer matches them.
    static void ReleasePendingSinks();

    // Members, in their order.
    CZxDataSource* next;               // in theDataSources
    ListenerList connectionListeners;  // IZxConnection sinks
    list_node tradeSymbols;            // TradeSymbol records
    list_node quoteSymbols;            // QuoteSymbol records, kind kQuoteSymbol
    list_node quote2Symbols;           // QuoteSymbol records, kind kQuote2Symbol
    list_node bidSymbols;              // BidSymbol records
    list_node portfolioListeners;      // PortfolioListener records
    list_node pendingTrades;           // PendingRequest of GetTrades
    list_node pendingBars;             // PendingRequest of GetBars
    list_node pendingSymbols;          // PendingRequest of GetSymbols
    list_node pendingOwnData;          // PendingRequest of GetMyOrders, GetMyTrades, GetMyClosePos

protected:
    CZxDataSource();

private:
    static void FreeSymbolRecord(SymbolRecord* record);
    static void DropSymbolList(list_node* list);
    void NotifyConnectionListeners(zx_dm_connection* connection, BSTR reason, unsigned sessionSerial);
};

// The record that holds the node `link` of a symbol list.
inline CZxDataSource::SymbolRecord* SymbolRecordOf(list_node* node)
{
    return reinterpret_cast<CZxDataSource::SymbolRecord*>(node);
}

#endif
