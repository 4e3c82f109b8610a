// Connection points: how an object calls back the sinks its clients advise.
//
// ConnectionPoint is one IConnectionPoint for one outgoing interface id.
// Its sinks live in a growable array of slots: Advise stores a sink in the
// first empty slot (or a new one at the end) and answers cookie = slot + 1;
// Unadvise empties the slot and never moves the others, so an index that a
// firing loop holds keeps naming the same sink or an empty slot. Each sink
// is stored as the pointer it answered for the point's interface id; a sink
// that answers no such pointer is refused with CONNECT_E_CANNOTCONNECT.
//
// A connection point is part of its owner (the connection point container
// that holds it): AddRef and Release go to the owner, QueryInterface
// answers IUnknown and IConnectionPoint only.
//
// An owner gets one connection point per outgoing interface by deriving from
// ConnectionPointImpl<Owner, &IID_ISink> (not listed in implements<>) and
// lists ConnectionPointContainer<Owner, ConnectionPointImpl<...>...> among
// its interfaces (connection_point_container.h):
//
//     class CFoo : public comkit::implements<CFoo, IFoo,
//                      comkit::ConnectionPointContainer<CFoo, comkit::ConnectionPointImpl<CFoo, &DIID_Events>>>,
//                  public comkit::ConnectionPointImpl<CFoo, &DIID_Events> { ... };
//
// Everything runs on the owner's apartment thread; nothing is locked.
#ifndef ZX_COMKIT_CONNECTION_POINT_H
#define ZX_COMKIT_CONNECTION_POINT_H

#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstddef>
#include <vector>

#include "com_ptr.h"

namespace comkit {

class ConnectionPoint : public IConnectionPoint {
public:
    explicit ConnectionPoint(const IID& iid) : iid_(iid) {}
    // Releases every sink still advised.
    virtual ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return OwnerUnknown()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return OwnerUnknown()->Release(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

    const IID& Iid() const { return iid_; }

    // For firing: the number of slots, empty ones included, and the sink in
    // a slot (null for an empty slot or an index beyond the array). The
    // pointer is the one the sink answered for Iid(); for a dispinterface it
    // is an IDispatch.
    size_t SlotCount() const { return sinks_.size(); }
    ComPtr<IUnknown> SinkAt(size_t index) const;

    // Empties every slot, releasing the sinks (each slot is emptied before
    // its sink is released).
    void UnadviseAll();

protected:
    // The owner's identity and its container face; called only once the
    // owner is fully made.
    virtual IUnknown* OwnerUnknown() = 0;
    virtual IConnectionPointContainer* OwnerContainer() = 0;

private:
    const IID iid_;
    std::vector<IUnknown*> sinks_;
};

template <class Owner, const IID* PointId>
class ConnectionPointImpl {
public:
    static const IID& PointIid() { return *PointId; }
    ConnectionPoint& Point() { return point_; }
    const ConnectionPoint& Point() const { return point_; }

protected:
    ConnectionPointImpl() : point_(*this) {}
    ~ConnectionPointImpl() = default;

private:
    class OwnedPoint final : public ConnectionPoint {
    public:
        explicit OwnedPoint(ConnectionPointImpl& impl) : ConnectionPoint(*PointId), impl_(impl) {}

    protected:
        IUnknown* OwnerUnknown() override { return static_cast<Owner&>(impl_).GetUnknown(); }
        IConnectionPointContainer* OwnerContainer() override { return &static_cast<Owner&>(impl_); }

    private:
        ConnectionPointImpl& impl_;
    };
    OwnedPoint point_;
};

}  // namespace comkit

#endif
