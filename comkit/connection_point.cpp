/*
 * Keeps advised sinks in an array of slots, null when empty, and translates between slots and
 * cookies. Advise fills a slot, Unadvise and UnadviseAll empty slots, and EnumConnections lists
 * the filled ones. Each filled slot owns one reference, obtained by the QueryInterface call in
 * Advise.
 */
#include "connection_point.h"


#include "snapshot_enum.h"

namespace comkit {

namespace {

struct ConnectionTraits {
    using Item = CONNECTDATA;
    static void Hold(Item& item) { item.pUnk->AddRef(); }
    static void Drop(Item& item) { item.pUnk->Release(); }
};
using EnumConnectionsObject = SnapshotEnum<IEnumConnections, ConnectionTraits>;

}  // namespace

ConnectionPoint::~ConnectionPoint()
{
    UnadviseAll();
}

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint))
        return E_NOINTERFACE;
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out)
{
    if (!out)
        return E_POINTER;
    *out = OwnerContainer();
    (*out)->AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie)
        *cookie = 0;
    if (!sink || !cookie)
        return E_POINTER;
    IUnknown* stored = nullptr;
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&stored))) || !stored)
        return CONNECT_E_CANNOTCONNECT;
    size_t slot = 0;
    // Reuses the first gap: with slots 0 and 2 taken, the new sink goes to slot 1 and gets cookie
    // 2.
    while (slot < sinks_.size() && sinks_[slot])
        ++slot;
    if (slot == sinks_.size()) {
        try {
            sinks_.push_back(nullptr);
        } catch (...) {
            // No slot holds the sink yet, so the reference from QueryInterface must be given back
            // here.
            stored->Release();
            return E_OUTOFMEMORY;
        }
    }
    sinks_[slot] = stored;
    *cookie = static_cast<DWORD>(slot + 1);
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie)
{
    // Cookie 3 names slot 2; cookie 0 wraps around to a huge index, and the test below turns it
    // away.
    const size_t slot = static_cast<size_t>(cookie) - 1;
    if (cookie == 0 || slot >= sinks_.size() || !sinks_[slot])
        return CONNECT_E_NOCONNECTION;
    IUnknown* sink = sinks_[slot];
    // Emptied first, since Release can run code that calls back into this object.
    sinks_[slot] = nullptr;
    sink->Release();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The entries borrow the slots' pointers without an AddRef, so this list is good only within
    // the call.
    std::vector<CONNECTDATA> live;
    try {
        for (size_t slot = 0; slot < sinks_.size(); ++slot)
            if (sinks_[slot])
                live.push_back(CONNECTDATA{sinks_[slot], static_cast<DWORD>(slot + 1)});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return EnumConnectionsObject::Create(live.data(), live.size(), out);
}

ComPtr<IUnknown> ConnectionPoint::SinkAt(size_t index) const
{
    // The returned ComPtr takes its own reference, so a sink that is unadvised while being called
    // stays alive until the caller lets go.
    return index < sinks_.size() ? ComPtr<IUnknown>(sinks_[index]) : ComPtr<IUnknown>();
}

void ConnectionPoint::UnadviseAll()
{
    for (size_t slot = 0; slot < sinks_.size(); ++slot) {
        IUnknown* sink = sinks_[slot];
        sinks_[slot] = nullptr;
        if (sink)
            sink->Release();
    }
}

}  // namespace comkit
