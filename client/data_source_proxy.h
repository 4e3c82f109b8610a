// ZxDataSourceProxy: the client library's one link per process to the
// server program. Client library; every ZxServer of the process holds a
// reference on it, the last one takes it away.
//
// It holds the server program's ServerControl and ZxDataSource interfaces,
// registers one connection listener there for the whole process and fans
// the connection news out to every ZxServer, and merges the tick and quote
// subscriptions of all ZxServer objects onto one server-side listener per
// symbol, keeping each symbol's last record for a listener that joins
// later.
//
// Two things go beyond a plain fan-out, so that nothing looks live that is
// not:
//  - a listener that joins while the connection is up hears Connected at
//    once, also when the proxy was registered before it joined;
//  - when the connection ends, the server program drops every listener it
//    holds; the proxy's symbol entries are then marked ended, and the next
//    listener of such a symbol registers the entry again.
//
// Everything runs in the single-threaded apartment of the ZxServer objects;
// nothing is locked. Fan-out loops keep the entry and each listener alive
// for its call and skip listeners removed meanwhile.
#ifndef ZX_CLIENT_DATA_SOURCE_PROXY_H
#define ZX_CLIENT_DATA_SOURCE_PROXY_H

#include <windows.h>

#include <vector>

#include "bstr.h"
#include "com_ptr.h"
#include "object.h"
#include "zarnocom2.h"

namespace zxcln {

// An order id text read as "%I64d" reads it: leading white space skipped,
// an optional sign, decimal digits up to the first other character; 0 when
// no number can be read (null or empty text too).
LONGLONG ReadSignedOrderId(BSTR text);

class ZxDataSourceProxy;

namespace proxy_detail {

// The process's one connection listener at the server program.
class ConnectionBase : public comkit::implements<ConnectionBase, IZxConnection> {
public:
    STDMETHODIMP Connected() override;
    STDMETHODIMP Disconnected(BSTR reason) override;

    std::vector<comkit::ComPtr<IZxConnection>> listeners;
    // The proxy, while it exists (uncounted).
    ZxDataSourceProxy* owner = nullptr;
    // The last news since registration: the connection is up.
    bool connected = false;
};

// One symbol of merged subscriptions: its listeners and its last record,
// whose first eight bytes hold a NaN pattern until data arrived.
template <class Derived, class Sink, class Record>
class SymbolEntry : public comkit::implements<Derived, Sink> {
public:
    using SinkType = Sink;
    using RecordType = Record;

    SymbolEntry()
    {
        ZeroMemory(&last, sizeof last);
        const ULONGLONG noRecord = 0x7FFFFFFFFFFFFFFFull;
        CopyMemory(&last, &noRecord, sizeof noRecord);
    }
    bool HasRecord() const
    {
        ULONGLONG head;
        CopyMemory(&head, &last, sizeof head);
        return head != 0x7FFFFFFFFFFFFFFFull;
    }

    comkit::Bstr symbol;
    std::vector<comkit::ComPtr<Sink>> listeners;
    Record last;
    // Registered with the server program during the current connection.
    bool live = false;
};

class TradeSymbolBase : public SymbolEntry<TradeSymbolBase, IZxTicks, ZxTick> {
public:
    STDMETHODIMP AddTrades(BSTR symbol, ZxTick* ticks, LONG count) override;
    // Hands the last tick to one listener, as one batch of 1.
    void Replay(IZxTicks* listener) { listener->AddTrades(symbol.get(), &last, 1); }
};

class QuoteSymbolBase : public SymbolEntry<QuoteSymbolBase, IZxQuotes2, ZxQuote2> {
public:
    STDMETHODIMP SetQuote2(BSTR symbol, ZxQuote2* quote) override;
    void Replay(IZxQuotes2* listener) { listener->SetQuote2(symbol.get(), &last); }
};

}  // namespace proxy_detail

class ZxDataSourceProxy : public comkit::implements<ZxDataSourceProxy, IUnknown> {
public:
    // The process's proxy, made at the first call (which creates the server
    // program's objects, so COM starts the program when it is not running).
    // A failed creation leaves no proxy behind: the next call tries again.
    static HRESULT GetInstance(comkit::ComPtr<ZxDataSourceProxy>& out);

    // The first listener registers the proxy with the server program (its
    // HRESULT is returned; the entry stays when it fails); a later one hears
    // Connected at once while the connection is up.
    HRESULT AddConnectionListener(IZxConnection* listener);
    // S_OK; the last one leaving unregisters the proxy.
    HRESULT RemoveConnectionListener(IZxConnection* listener);

    // The merged subscriptions: the first listener of a symbol (or the first
    // after the connection ended) registers it with the server program; a
    // refusal comes back and leaves nothing of the request. A joining
    // listener receives the last record at once when there is one.
    HRESULT AddTradesListener(IZxTicks* listener, BSTR symbol);
    HRESULT RemoveTradesListener(IZxTicks* listener, BSTR symbol);
    HRESULT AddQuoteListener(IZxQuotes2* listener, BSTR symbol);
    HRESULT RemoveQuoteListener(IZxQuotes2* listener, BSTR symbol);

    // Straight to the server program, with its HRESULT.
    HRESULT connect(BSTR host, SHORT port, BSTR login, BSTR password);
    HRESULT disconnect();
    HRESULT ConfigureServer(BSTR paramsSet);
    HRESULT GetServerVersionString(BSTR* version);
    HRESULT GetServerVersion(LONG* major, LONG* minor, LONG* build, LONG* rev);
    // The order id read by ReadSignedOrderId; never forced.
    HRESULT MoveOrder(IZxResult* sink, BSTR portfolio, BSTR orderid, DOUBLE price);

    // For the request methods that go to the server program unmerged.
    IZxDataSource* DataSource() const { return dataSource_.get(); }
    IZxDataSource2* DataSource2() const { return dataSource2_.get(); }

    HRESULT FinalConstruct();
    void FinalRelease();

    // The class context the server program's objects are created in: its
    // local server. Tests serve stand-ins from their own process
    // (CLSCTX_INPROC_SERVER), since a local-server registration would be
    // seen by every process of the machine.
    static DWORD serverContext;

    // The connection ended: the server program has dropped the proxy's
    // symbol entries.
    void MarkEntriesEnded();

private:
    comkit::ComPtr<IZxDataSource> dataSource_;
    comkit::ComPtr<IZxDataSource2> dataSource2_;
    comkit::ComPtr<IZxVersion> version_;
    comkit::ComPtr<IServerControl> serverControl_;
    comkit::ComPtr<proxy_detail::ConnectionBase> connectionBase_;
    std::vector<comkit::ComPtr<proxy_detail::TradeSymbolBase>> tickEntries_;
    std::vector<comkit::ComPtr<proxy_detail::QuoteSymbolBase>> quoteEntries_;
};

}  // namespace zxcln

#endif
