// ConnectionPointContainer<Owner, Points...>: the IConnectionPointContainer
// face of an owner that derives from each of Points (ConnectionPointImpl<>
// bases, connection_point.h). List it among the owner's interfaces.
//
// FindConnectionPoint answers the point of an interface id or
// CONNECT_E_NOCONNECTION; EnumConnectionPoints answers every point, in the
// order of Points. A point handed out holds a reference on the owner.
#ifndef ZX_COMKIT_CONNECTION_POINT_CONTAINER_H
#define ZX_COMKIT_CONNECTION_POINT_CONTAINER_H

#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include "connection_point.h"
#include "object.h"
#include "snapshot_enum.h"

namespace comkit {

struct ConnectionPointTraits {
    using Item = IConnectionPoint*;
    static void Hold(Item& item) { item->AddRef(); }
    static void Drop(Item& item) { item->Release(); }
};
using EnumConnectionPointsObject = SnapshotEnum<IEnumConnectionPoints, ConnectionPointTraits>;

template <class Owner, class... Points>
class ConnectionPointContainer : public IConnectionPointContainer {
    static_assert(sizeof...(Points) > 0, "a container holds at least one connection point");

public:
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override
    {
        IConnectionPoint* points[] = {&static_cast<Points&>(OwnerOf()).Point()...};
        return EnumConnectionPointsObject::Create(points, sizeof...(Points), out);
    }

    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        (void)(TryPoint<Points>(iid, out) || ...);
        return *out ? S_OK : CONNECT_E_NOCONNECTION;
    }

private:
    Owner& OwnerOf() { return static_cast<Owner&>(*this); }

    template <class Point>
    bool TryPoint(REFIID iid, IConnectionPoint** out)
    {
        if (!IsEqualIID(iid, Point::PointIid()))
            return false;
        *out = &static_cast<Point&>(OwnerOf()).Point();
        (*out)->AddRef();
        return true;
    }
};

template <class Owner, class... Points>
struct interface_id<ConnectionPointContainer<Owner, Points...>> {
    static const IID& get() { return IID_IConnectionPointContainer; }
};

}  // namespace comkit

#endif
