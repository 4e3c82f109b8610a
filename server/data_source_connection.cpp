// CZxDataSource: connection listeners and the propagation of session begin
// and end to them.
#include "data_source.h"

#include <cstdint>

#include "caught_exception.h"
#include "com_ptr.h"
#include "data_source_portfolio.h"

// Changes whenever theConnection takes another value. A walk that delivers
// one session's event stops when a call it made let a newer event through
// (a client disconnecting from inside its Connected, say): that event has
// reached every listener already, and the rest of the walk would only bring
// them stale news after it.
static unsigned theSessionSerial = 0;

static unsigned PointerText(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

HRESULT STDMETHODCALLTYPE CZxDataSource::AddConnectionListener(IZxConnection* sink)
try {
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::AddConnectionListener... %x", PointerText(sink));
    if (!sink) {
        ReportError("CZxDataSource::AddConnectionListener", "Input sink is null ptr..");
        return E_POINTER;
    }
    ListenerEntry* entry = nullptr;
    const HRESULT hr = ListenerListAppend(&connectionListeners, sink, &entry);
    if (FAILED(hr))
        return hr;
    if (theConnection) {
        // Held as a walk: the call may let in a Remove of this very entry.
        ListenerWalk hold(&connectionListeners);
        comkit::ComPtr<IZxConnection> call(sink);
        if (FAILED(call->Connected()))
            ListenerListRemove(&connectionListeners, entry);
    }
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::AddConnectionListener");
}

HRESULT STDMETHODCALLTYPE CZxDataSource::RemoveConnectionListener(IZxConnection* sink)
try {
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::RemoveConnectionListener... %x", PointerText(sink));
    if (ListenerEntry* entry = ListenerListFind(&connectionListeners, sink))
        ListenerListRemove(&connectionListeners, entry);
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::RemoveConnectionListener");
}

void CZxDataSource::NotifyConnectionListeners(zx_dm_connection* connection, BSTR reason, unsigned sessionSerial)
{
    ListenerWalk walk(&connectionListeners);
    while (ListenerEntry* entry = walk.Next()) {
        if (theSessionSerial != sessionSerial)
            return;
        // Our own reference for the call: a nested Remove releases the entry's.
        comkit::ComPtr<IZxConnection> sink(static_cast<IZxConnection*>(entry->sink));
        const HRESULT hr = connection ? sink->Connected() : sink->Disconnected(reason);
        if (SUCCEEDED(hr)) {
            Utils::Log(Utils::LOG_INFO, connection ? "connection event propagated to client. \n"
                                                      : "disconnection event propagated to client. \n");
        } else {
            ListenerListRemove(&connectionListeners, entry);
            Utils::Log(Utils::LOG_INFO, "removed FAILED connection listner...\n");
        }
    }
}

void CZxDataSource::PropagateConnectionEvent(zx_dm_connection* connection, BSTR reason)
{
    const bool sessionEnding = theConnection && !connection;
    if (connection != theConnection)
        ++theSessionSerial;
    theConnection = connection;
    const unsigned serial = theSessionSerial;

    // Subscriptions go before the listeners hear of the end: a listener
    // whose call lets a new session begin must find no record of the old
    // one, and no client can tell the order (without a session a removal
    // answers S_OK either way and an addition is refused either way).
    if (sessionEnding) {
        ClearAllSubscriptions();
        // The connection's queries are answered or gone by now: a request
        // still waiting would hold its client's sink for ever.
        ReleasePendingSinks();
    }

    comkit::ComPtr<IUnknown> source = theDataSources ? theDataSources->GetUnknown() : nullptr;
    while (source && theSessionSerial == serial) {
        CZxDataSource* object = static_cast<CZxDataSource*>(static_cast<IZxDataSource*>(source.get()));
        object->NotifyConnectionListeners(connection, reason, serial);
        // Held while walked, so it is still in theDataSources here.
        source = object->next ? object->next->GetUnknown() : nullptr;
    }
}

void CZxDataSource::ClearAllSubscriptions()
{
    comkit::ComPtr<IUnknown> source = theDataSources ? theDataSources->GetUnknown() : nullptr;
    while (source) {
        CZxDataSource* object = static_cast<CZxDataSource*>(static_cast<IZxDataSource*>(source.get()));
        DropSymbolList(&object->tradeSymbols);
        DropSymbolList(&object->quoteSymbols);
        DropSymbolList(&object->quote2Symbols);
        DropSymbolList(&object->bidSymbols);
        source = object->next ? object->next->GetUnknown() : nullptr;
    }
    ForgetAllPortfolioListeners();
}
