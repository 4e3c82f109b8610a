// The process-wide proxy: creation, connection fan-out, merged tick and
// quote subscriptions with their last records.
#include "data_source_proxy.h"

#include <oleauto.h>

#include <algorithm>
#include <new>

namespace zxcln {

using comkit::Bstr;
using comkit::ComPtr;
using proxy_detail::ConnectionBase;
using proxy_detail::QuoteSymbolBase;
using proxy_detail::TradeSymbolBase;

namespace {

// Not a reference: the proxy lives while some ZxServer holds it.
ZxDataSourceProxy* theProxy = nullptr;

// Compares interface pointers, not object identity, so a listener must be removed through the same
// pointer it was added with.
template <class I>
bool Holds(const std::vector<ComPtr<I>>& list, I* item)
{
    return std::any_of(list.begin(), list.end(), [item](const ComPtr<I>& held) { return held.get() == item; });
}

// Takes out one occurrence: a listener added twice stays in the list until it is removed twice.
template <class I>
void RemoveFirst(std::vector<ComPtr<I>>& list, I* item)
{
    auto found = std::find_if(list.begin(), list.end(), [item](const ComPtr<I>& held) { return held.get() == item; });
    if (found == list.end())
        return;
    // Released after the list no longer holds it: the release may re-enter.
    ComPtr<I> removed = std::move(*found);
    list.erase(found);
}

// Calls call(listener) on every listener of list as it stands now. A
// handler may add or remove listeners (or drop the last reference on their
// holder, which the caller keeps alive): each listener is held for its call,
// and one removed before its turn is skipped.
template <class I, class Call>
void FanOut(const std::vector<ComPtr<I>>& list, Call call)
{
    // The copy keeps the loop valid while a handler changes list. A listener added during the loop
    // is not in the copy and does not get this call.
    const std::vector<ComPtr<I>> snapshot = list;
    for (const ComPtr<I>& listener : snapshot) {
        if (Holds(list, listener.get()))
            call(listener.get());
    }
}

// The first entry whose symbol equals symbol, compared as the server
// program's users expect: case-sensitive, up to the first NUL.
template <class Entry>
ComPtr<Entry> FindEntry(const std::vector<ComPtr<Entry>>& entries, BSTR symbol)
{
    const Bstr wanted(symbol);
    for (const ComPtr<Entry>& entry : entries) {
        // VARCMP_EQ is 1 and VARCMP_LT is 0, so "less than" equals S_OK; testing for success would
        // take unequal symbols as a match.
        if (VarBstrCmp(entry->symbol.get(), wanted.get(), LOCALE_USER_DEFAULT, 0) == static_cast<HRESULT>(VARCMP_EQ))
            return entry;
    }
    return nullptr;
}

// Finds or makes the symbol's entry, registers it if it is not live, then adds the listener. With
// two listeners on a live symbol, a third costs no server call and just gets the last record
// replayed.
template <class Entry, class Register>
HRESULT AddListener(std::vector<ComPtr<Entry>>& entries, typename Entry::SinkType* listener, BSTR symbol,
                    Register registerEntry)
{
    if (!listener)
        return E_POINTER;
    ComPtr<Entry> entry = FindEntry(entries, symbol);
    if (!entry) {
        ComPtr<comkit::Object<Entry>> made;
        HRESULT hr = comkit::MakeObject(made);
        if (FAILED(hr))
            return hr;
        made->symbol = Bstr(symbol);
        if (made->symbol.Failed())
            return E_OUTOFMEMORY;
        entry = made.get();
        entries.push_back(entry);
    }
    // True for an entry just made and for one whose connection ended; both take the same way to
    // the server program.
    if (!entry->live) {
        const HRESULT hr = registerEntry(entry.get(), entry->symbol.get());
        if (FAILED(hr)) {
            // A new entry goes; one that still serves listeners stays ended.
            if (entry->listeners.empty())
                RemoveFirst(entries, entry.get());
            return hr;
        }
        entry->live = true;
    }
    // Joins after registration succeeded, so a refusal leaves no listener behind. A record that
    // came in during the registration call is already in last and reaches the listener through
    // Replay.
    entry->listeners.push_back(listener);
    if (entry->HasRecord())
        entry->Replay(listener);
    return S_OK;
}

// A symbol without an entry, or a listener not in it, is no error. The entry leaves the list
// before the server call, so a subscription made during that call gets a new entry; the local
// pointer keeps the old one and its symbol alive until then.
template <class Entry, class Unregister>
HRESULT RemoveListener(std::vector<ComPtr<Entry>>& entries, typename Entry::SinkType* listener, BSTR symbol,
                       Unregister unregisterEntry)
{
    ComPtr<Entry> entry = FindEntry(entries, symbol);
    if (!entry)
        return S_OK;
    RemoveFirst(entry->listeners, listener);
    if (entry->listeners.empty()) {
        RemoveFirst(entries, entry.get());
        // An entry that the server program dropped with the connection is
        // not there to remove.
        if (entry->live)
            unregisterEntry(entry.get(), entry->symbol.get());
    }
    return S_OK;
}

}  // namespace

// Examples: " +17abc" gives 17, "-42" gives -42, and "-" or "abc" gives 0.
LONGLONG ReadSignedOrderId(BSTR text)
{
    if (!text)
        return 0;
    const wchar_t* p = text;
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r'))
        ++p;
    bool negative = false;
    // The increment steps over either sign; the comparison looks at the character before the step.
    if (*p == L'+' || *p == L'-')
        negative = *p++ == L'-';
    // Unsigned, so that too many digits wrap modulo 2^64 instead of overflowing a signed type,
    // which is undefined.
    ULONGLONG number = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        number = number * 10 + static_cast<ULONGLONG>(*p - L'0');
    // Negation stays unsigned as well: for 42, 0 - 42 is 2^64 - 42, which the cast reads as -42.
    return static_cast<LONGLONG>(negative ? 0 - number : number);
}

namespace proxy_detail {

STDMETHODIMP ConnectionBase::Connected()
{
    try {
        // A handler may drop the last other reference to this object; self keeps the list valid
        // until the fan-out ends.
        const ComPtr<IZxConnection> self(this);
        // Set before the fan-out: a listener that a handler adds now is outside the snapshot and
        // hears Connected from AddConnectionListener instead, so it is told once.
        connected = true;
        FanOut(listeners, [](IZxConnection* listener) { listener->Connected(); });
    } catch (...) {
    }
    return S_OK;
}

STDMETHODIMP ConnectionBase::Disconnected(BSTR reason)
{
    try {
        const ComPtr<IZxConnection> self(this);
        // The flag and the entries change before the listeners hear the news, so a handler that
        // subscribes again at once finds its symbol ended and registers it anew. The owner is null
        // once the proxy has gone.
        connected = false;
        if (owner)
            owner->MarkEntriesEnded();
        FanOut(listeners, [reason](IZxConnection* listener) { listener->Disconnected(reason); });
    } catch (...) {
    }
    return S_OK;
}

// Listeners get the entry's own symbol text, not the one passed in. Of a batch only the final tick
// is kept for Replay, ticks[2] when count is 3; an empty or null batch is passed on but leaves
// last alone.
STDMETHODIMP TradeSymbolBase::AddTrades(BSTR, ZxTick* ticks, LONG count)
{
    try {
        const ComPtr<IZxTicks> self(this);
        FanOut(listeners, [&](IZxTicks* listener) { listener->AddTrades(symbol.get(), ticks, count); });
        if (count > 0 && ticks)
            last = ticks[count - 1];
    } catch (...) {
    }
    return S_OK;
}

// Works like AddTrades for a single record: a null quote still reaches the listeners, but last
// keeps its earlier value.
STDMETHODIMP QuoteSymbolBase::SetQuote2(BSTR, ZxQuote2* quote)
{
    try {
        const ComPtr<IZxQuotes2> self(this);
        FanOut(listeners, [&](IZxQuotes2* listener) { listener->SetQuote2(symbol.get(), quote); });
        if (quote)
            last = *quote;
    } catch (...) {
    }
    return S_OK;
}

}  // namespace proxy_detail

DWORD ZxDataSourceProxy::serverContext = CLSCTX_LOCAL_SERVER;

HRESULT ZxDataSourceProxy::GetInstance(ComPtr<ZxDataSourceProxy>& out)
{
    // Let go first: if out held the last reference to the proxy, that proxy goes away and a new
    // one is made below.
    out.Reset();
    if (!theProxy) {
        ComPtr<comkit::Object<ZxDataSourceProxy>> made;
        const HRESULT hr = comkit::MakeObject(made);
        if (FAILED(hr))
            return hr;
        // Stored without a reference, and after creation has succeeded; the caller's out is what
        // keeps the proxy alive once made goes out of scope.
        theProxy = made.get();
        out = theProxy;
        return S_OK;
    }
    out = theProxy;
    return S_OK;
}

HRESULT ZxDataSourceProxy::FinalConstruct()
{
    ComPtr<comkit::Object<ConnectionBase>> base;
    HRESULT hr = comkit::MakeObject(base);
    if (FAILED(hr))
        return hr;
    // A plain pointer, because the proxy holds the base: a counted one back would keep both alive
    // for good.
    base->owner = this;
    connectionBase_ = base.get();
    // Each step runs only if the one before succeeded, and the first failure is what GetInstance
    // returns. The version interface comes from the ServerControl object; the two data source
    // interfaces come from creation calls of their own.
    hr = CoCreateInstance(CLSID_ServerControl, nullptr, serverContext, IID_IServerControl,
                          serverControl_.put_void());
    if (SUCCEEDED(hr))
        hr = serverControl_.As(version_);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_ZxDataSource, nullptr, serverContext, IID_IZxDataSource,
                              dataSource_.put_void());
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_ZxDataSource, nullptr, serverContext, IID_IZxDataSource2,
                              dataSource2_.put_void());
    return hr;
}

void ZxDataSourceProxy::FinalRelease()
{
    if (connectionBase_) {
        // The server program may still hold the base. Without an owner and listeners, late news
        // changes nothing in the proxy and reaches nobody; the entries below are emptied for the
        // same reason.
        connectionBase_->owner = nullptr;
        connectionBase_->listeners.clear();
        connectionBase_.Reset();
    }
    for (auto& entry : tickEntries_)
        entry->listeners.clear();
    tickEntries_.clear();
    for (auto& entry : quoteEntries_)
        entry->listeners.clear();
    quoteEntries_.clear();
    dataSource_.Reset();
    // theProxy holds no reference, so it has to be cleared here, or the next GetInstance would
    // hand out a destroyed object.
    if (theProxy == this)
        theProxy = nullptr;
    dataSource2_.Reset();
    version_.Reset();
    serverControl_.Reset();
}

// Listeners and last records stay. With live false, the next AddListener registers the symbol
// again, and RemoveListener leaves out the server call.
void ZxDataSourceProxy::MarkEntriesEnded()
{
    for (auto& entry : tickEntries_)
        entry->live = false;
    for (auto& entry : quoteEntries_)
        entry->live = false;
}

HRESULT ZxDataSourceProxy::AddConnectionListener(IZxConnection* listener)
{
    if (!listener)
        return E_POINTER;
    try {
        // Read before the listener is added, since afterwards the list is not empty.
        const bool first = connectionBase_->listeners.empty();
        // Added before registration, so that a Connected arriving during the server call already
        // reaches this listener.
        connectionBase_->listeners.push_back(listener);
        if (first) {
            connectionBase_->connected = false;
            return dataSource_->AddConnectionListener(connectionBase_.get());
        }
        // The server program told the proxy at its own registration; a
        // later listener learns it here.
        if (connectionBase_->connected)
            listener->Connected();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ZxDataSourceProxy::RemoveConnectionListener(IZxConnection* listener)
{
    const ComPtr<ZxDataSourceProxy> self(this);
    // Without this check, a stranger's removal on an empty list would unregister a proxy that is
    // not registered.
    if (!Holds(connectionBase_->listeners, listener))
        return S_OK;
    RemoveFirst(connectionBase_->listeners, listener);
    if (connectionBase_->listeners.empty()) {
        connectionBase_->connected = false;
        dataSource_->RemoveConnectionListener(connectionBase_.get());
    }
    return S_OK;
}

HRESULT ZxDataSourceProxy::AddTradesListener(IZxTicks* listener, BSTR symbol)
{
    const ComPtr<ZxDataSourceProxy> self(this);
    try {
        // The server program is given the entry, not the caller's listener; its ticks reach the
        // listeners through the entry's AddTrades.
        return AddListener(tickEntries_, listener, symbol, [this](IZxTicks* entry, BSTR text) {
            return dataSource_->AddTradesListener(entry, text);
        });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ZxDataSourceProxy::RemoveTradesListener(IZxTicks* listener, BSTR symbol)
{
    const ComPtr<ZxDataSourceProxy> self(this);
    return RemoveListener(tickEntries_, listener, symbol, [this](IZxTicks* entry, BSTR text) {
        dataSource_->RemoveTradesListener(entry, text);
    });
}

HRESULT ZxDataSourceProxy::AddQuoteListener(IZxQuotes2* listener, BSTR symbol)
{
    // Keeps the proxy and its lists alive should a handler release the last ZxServer reference
    // during the call.
    const ComPtr<ZxDataSourceProxy> self(this);
    try {
        return AddListener(quoteEntries_, listener, symbol, [this](IZxQuotes2* entry, BSTR text) {
            return dataSource2_->AddQuoteListener(entry, text);
        });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ZxDataSourceProxy::RemoveQuoteListener(IZxQuotes2* listener, BSTR symbol)
{
    const ComPtr<ZxDataSourceProxy> self(this);
    // Goes through dataSource2_, the interface AddQuoteListener registered the entry with; ticks
    // use dataSource_ for both.
    return RemoveListener(quoteEntries_, listener, symbol, [this](IZxQuotes2* entry, BSTR text) {
        dataSource2_->RemoveQuoteListener(entry, text);
    });
}

HRESULT ZxDataSourceProxy::connect(BSTR host, SHORT port, BSTR login, BSTR password)
{
    return serverControl_->connect(host, port, login, password);
}

HRESULT ZxDataSourceProxy::disconnect()
{
    return serverControl_->disconnect();
}

HRESULT ZxDataSourceProxy::ConfigureServer(BSTR paramsSet)
{
    return serverControl_->ConfigureServer(paramsSet);
}

HRESULT ZxDataSourceProxy::GetServerVersionString(BSTR* version)
{
    return version_->GetServerVersionString(version);
}

HRESULT ZxDataSourceProxy::GetServerVersion(LONG* major, LONG* minor, LONG* build, LONG* rev)
{
    return version_->GetServerVersion(major, minor, build, rev);
}

HRESULT ZxDataSourceProxy::MoveOrder(IZxResult* sink, BSTR portfolio, BSTR orderid, DOUBLE price)
{
    // The id goes on as a number, so a text without digits is sent as order 0.
    return dataSource2_->MoveOrder(sink, portfolio, ReadSignedOrderId(orderid), price, 0);
}

}  // namespace zxcln
