// Connection points as clients use them: advising and unadvising with
// cookies, empty slots, refusal of a sink without the outgoing interface,
// the enumerators, the container and the references each piece holds.
#include <gtest/gtest.h>

#include <ocidl.h>

#include <vector>

#include "automation_support.h"
#include "com_ptr.h"
#include "comkit_test.h"
#include "connection_point.h"
#include "connection_point_container.h"
#include "object.h"

using comkit::ComPtr;
using zxtest::RefCount;

namespace {

// Owner is named before it is defined because both point types take it as a template argument and
// it then derives from them. The IID address makes the two bases distinct types, so
// owner->EventsPoint::Point() and owner->NotifyPoint::Point() reach separate sink lists.
class Owner;
using EventsPoint = comkit::ConnectionPointImpl<Owner, &DIID__ICalculatorEvents>;
using NotifyPoint = comkit::ConnectionPointImpl<Owner, &IID_IPropertyNotifySink>;

// An object with two outgoing interfaces.
class Owner : public comkit::implements<Owner, comkit::ConnectionPointContainer<Owner, EventsPoint, NotifyPoint>>,
              public EventsPoint,
              public NotifyPoint {};

// A sink with both outgoing interfaces; its identity is the notify face, so
// the events face it answers is another pointer.
class Sink : public comkit::implements<Sink, IPropertyNotifySink, _ICalculatorEvents> {
public:
    STDMETHODIMP OnChanged(DISPID) override { return S_OK; }
    STDMETHODIMP OnRequestEdit(DISPID) override { return S_OK; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // No case here fires an event, so the methods of the sinks have to exist but their answers are
    // not looked at.
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return S_OK;
    }
    // The pointer a client gets when it asks the sink for the events interface. The cases compare
    // it with SinkAt and with CONNECTDATA::pUnk.
    IDispatch* EventsFace() { return static_cast<_ICalculatorEvents*>(this); }
};

// Answers IPropertyNotifySink only.
class NotifyOnlySink : public comkit::implements<NotifyOnlySink, IPropertyNotifySink> {
public:
    STDMETHODIMP OnChanged(DISPID) override { return S_OK; }
    STDMETHODIMP OnRequestEdit(DISPID) override { return S_OK; }
};

// The returned pointer holds the one reference to the new object, which is why the enumerator case
// can end by expecting a count of 1. A failure is recorded with EXPECT because ASSERT needs a
// function that returns void.
template <class T>
ComPtr<comkit::NoLockObject<T>> Make()
{
    ComPtr<comkit::NoLockObject<T>> object;
    EXPECT_EQ(S_OK, comkit::MakeObject(object));
    return object;
}

// Each case starts with a new owner that has no sinks, so its first Advise gets cookie 1. The
// events point is fetched through the container, as a client would do it.
class ConnectionPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = Make<Owner>();
        // Local on purpose for the counts: its reference is gone when SetUp returns, and the cases
        // start with those of owner and point.
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(S_OK, owner->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__ICalculatorEvents, point.put()));
    }

    // Both members keep the same object alive, since a point's references count on its owner. A
    // case that wants the owner destroyed has to reset both.
    ComPtr<comkit::NoLockObject<Owner>> owner;
    ComPtr<IConnectionPoint> point;
};

TEST_F(ConnectionPointTest, StoresThePointerTheSinkAnswersForTheOutgoingInterface)
{
    auto sink = Make<Sink>();
    DWORD cookie = 0;
    // The sink goes in by its identity, which is the notify face, so Advise has to query it to get
    // at the events face.
    ASSERT_EQ(S_OK, point->Advise(sink->GetUnknown(), &cookie));
    // A cookie is the slot's index plus one: slot 0 gives 1, which leaves 0 free to mean no
    // connection.
    EXPECT_EQ(1u, cookie);
    const comkit::ConnectionPoint& events = owner->EventsPoint::Point();
    ASSERT_EQ(1u, events.SlotCount());
    EXPECT_EQ(static_cast<IUnknown*>(sink->EventsFace()), events.SinkAt(0).get());
    // This would fail if Advise kept the pointer it was handed instead of the one the query
    // returned.
    EXPECT_NE(sink->GetUnknown(), events.SinkAt(0).get());
    EXPECT_EQ(0u, owner->NotifyPoint::Point().SlotCount()) << "each outgoing interface has its own sinks";
}

TEST_F(ConnectionPointTest, RefusesASinkWithoutTheOutgoingInterface)
{
    auto sink = Make<NotifyOnlySink>();
    const ULONG refs = RefCount(sink->GetUnknown());
    // Starts at a value that is not 0, so the check below proves that a refused Advise clears the
    // cookie.
    DWORD cookie = 77;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(sink->GetUnknown(), &cookie));
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(0u, owner->EventsPoint::Point().SlotCount());
    // Whatever reference was taken while asking the sink has to be given back on refusal.
    EXPECT_EQ(refs, RefCount(sink->GetUnknown()));
    EXPECT_EQ(E_POINTER, point->Advise(nullptr, &cookie));
    EXPECT_EQ(E_POINTER, point->Advise(sink->GetUnknown(), nullptr));
}

TEST_F(ConnectionPointTest, UnadviseLeavesAnEmptySlotThatTheNextAdviseFills)
{
    auto a = Make<Sink>(), b = Make<Sink>(), c = Make<Sink>(), d = Make<Sink>();
    DWORD cookies[4] = {};
    ASSERT_EQ(S_OK, point->Advise(a->GetUnknown(), &cookies[0]));
    ASSERT_EQ(S_OK, point->Advise(b->GetUnknown(), &cookies[1]));
    ASSERT_EQ(S_OK, point->Advise(c->GetUnknown(), &cookies[2]));
    EXPECT_EQ(1u, cookies[0]);
    EXPECT_EQ(2u, cookies[1]);
    EXPECT_EQ(3u, cookies[2]);

    const comkit::ConnectionPoint& events = owner->EventsPoint::Point();
    // Cookie 2 empties slot 1. Slot 2 must keep c, because c's client still holds cookie 3;
    // closing the gap would make that cookie name nothing.
    EXPECT_EQ(S_OK, point->Unadvise(cookies[1]));
    EXPECT_EQ(3u, events.SlotCount()) << "no slot moves";
    EXPECT_FALSE(events.SinkAt(1));
    EXPECT_EQ(static_cast<IUnknown*>(c->EventsFace()), events.SinkAt(2).get());
    EXPECT_FALSE(events.SinkAt(3)) << "beyond the array";

    // In turn: a cookie already given back, 0, which would be index -1, 4, which is one past the
    // three slots, and the largest DWORD.
    for (DWORD stale : {cookies[1], DWORD(0), DWORD(4), DWORD(0xFFFFFFFF)})
        EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(stale)) << stale;

    // Slot 1 is reused, so d receives the cookie b once had and the array stays at three. A client
    // must therefore forget its cookie after Unadvise, or it could end another client's
    // connection.
    ASSERT_EQ(S_OK, point->Advise(d->GetUnknown(), &cookies[3]));
    EXPECT_EQ(2u, cookies[3]);
    EXPECT_EQ(3u, events.SlotCount());
    EXPECT_EQ(static_cast<IUnknown*>(d->EventsFace()), events.SinkAt(1).get());
}

TEST_F(ConnectionPointTest, HoldsOneReferencePerAdviseUntilUnadviseOrTheOwnerGoes)
{
    auto sink = Make<Sink>();
    // Counts are compared with this starting value, so the case does not depend on how many
    // references the test itself holds.
    const ULONG refs = RefCount(sink->GetUnknown());
    DWORD first = 0, second = 0;
    ASSERT_EQ(S_OK, point->Advise(sink->GetUnknown(), &first));
    ASSERT_EQ(S_OK, point->Advise(sink->GetUnknown(), &second));
    EXPECT_NE(first, second) << "the same sink twice is two connections";
    EXPECT_EQ(refs + 2, RefCount(sink->GetUnknown()));
    EXPECT_EQ(S_OK, point->Unadvise(first));
    EXPECT_EQ(refs + 1, RefCount(sink->GetUnknown()));

    // The second connection is left in place. The point has to go as well as the owner, since
    // either one alone would keep the object and its sink list alive.
    point.Reset();
    owner.Reset();
    EXPECT_EQ(refs, RefCount(sink->GetUnknown())) << "the last sinks go with their owner";
}

TEST_F(ConnectionPointTest, PointIsPartOfItsOwnerWithAnIdentityOfItsOwn)
{
    const ULONG refs = RefCount(owner->GetUnknown());
    point->AddRef();
    EXPECT_EQ(refs + 1, RefCount(owner->GetUnknown())) << "the point's count is its owner's";
    point->Release();

    // COM compares identities by the IUnknown pointer. The point answers with its own, not its
    // owner's, although the two share one count.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, point->QueryInterface(IID_IUnknown, identity.put_void()));
    EXPECT_EQ(static_cast<IUnknown*>(point.get()), identity.get());
    ComPtr<IConnectionPoint> again;
    EXPECT_EQ(S_OK, identity->QueryInterface(IID_IConnectionPoint, again.put_void()));
    // Any non-null value will do here: the null check below then shows that the failed query
    // cleared it.
    void* out = &out;
    EXPECT_EQ(E_NOINTERFACE, point->QueryInterface(IID_IConnectionPointContainer, &out));
    EXPECT_EQ(nullptr, out);

    IID iid = IID_NULL;
    ASSERT_EQ(S_OK, point->GetConnectionInterface(&iid));
    EXPECT_TRUE(IsEqualIID(DIID__ICalculatorEvents, iid));
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, point->GetConnectionPointContainer(container.put()));
    // Pointers to different interfaces of one object may differ, so both sides are brought to
    // IUnknown before they are compared.
    ComPtr<IUnknown> containerIdentity;
    ASSERT_EQ(S_OK, container.As(containerIdentity));
    EXPECT_EQ(owner->GetUnknown(), containerIdentity.get());
}

TEST_F(ConnectionPointTest, ContainerFindsAndEnumeratesItsPoints)
{
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, owner->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
    ComPtr<IConnectionPoint> notify;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IPropertyNotifySink, notify.put()));
    EXPECT_EQ(static_cast<IConnectionPoint*>(&owner->NotifyPoint::Point()), notify.get());
    // Borrowed from notify without a reference. The failed search must overwrite it with null, not
    // release it.
    IConnectionPoint* none = notify.get();
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, &none));
    EXPECT_EQ(nullptr, none);

    const ULONG refs = RefCount(owner->GetUnknown());
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(S_OK, container->EnumConnectionPoints(points.put()));
    // Room for three where there are two points: Next fills two, reports 2 and answers S_FALSE
    // because it fell short.
    IConnectionPoint* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, points->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    // The points come in the order of the container's template arguments, events first.
    EXPECT_EQ(point.get(), got[0]);
    EXPECT_EQ(notify.get(), got[1]);
    // The array holds plain pointers that each came with a reference. Without these releases the
    // owner's count would not return to refs.
    got[0]->Release();
    got[1]->Release();
    points.Reset();
    EXPECT_EQ(refs, RefCount(owner->GetUnknown()));
}

TEST_F(ConnectionPointTest, EnumConnectionsListsLiveConnectionsAsTheyWereWhenAsked)
{
    auto a = Make<Sink>(), b = Make<Sink>(), c = Make<Sink>();
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(a->GetUnknown(), &cookie));
    ASSERT_EQ(S_OK, point->Advise(b->GetUnknown(), &cookie));
    ASSERT_EQ(S_OK, point->Advise(c->GetUnknown(), &cookie));
    // Cookie 2 is b's: the three calls above reuse one variable, but on a new point they hand out
    // 1, 2 and 3.
    ASSERT_EQ(S_OK, point->Unadvise(2));

    ComPtr<IEnumConnections> connections;
    // The enumerator takes its list now: a with cookie 1 and c with cookie 3, the empty slot
    // between them left out.
    ASSERT_EQ(S_OK, point->EnumConnections(connections.put()));
    // A change after the enumerator was made does not show in it.
    ASSERT_EQ(S_OK, point->Unadvise(3));

    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // The count may be null when a single item is asked for, since S_OK then already says that one
    // came.
    ASSERT_EQ(S_OK, connections->Next(1, data, nullptr));
    EXPECT_EQ(1u, data[0].dwCookie);
    EXPECT_EQ(static_cast<IUnknown*>(a->EventsFace()), data[0].pUnk);
    data[0].pUnk->Release();

    ComPtr<IEnumConnections> clone;
    // Cloned after a was read, so the clone also stands before c.
    ASSERT_EQ(S_OK, connections->Clone(clone.put()));
    // Taken while the enumerators already hold c, so the difference below is the reference of the
    // returned item alone.
    const ULONG cRefs = RefCount(c->GetUnknown());
    EXPECT_EQ(S_FALSE, connections->Next(3, data, &fetched));
    ASSERT_EQ(1u, fetched);
    EXPECT_EQ(3u, data[0].dwCookie);
    EXPECT_EQ(cRefs + 1, RefCount(c->GetUnknown())) << "handed out with a reference of its own";
    data[0].pUnk->Release();

    // With more than one item asked for, the count is required. The refusal must not move the
    // position, or the Skip(1) below would find nothing left.
    EXPECT_EQ(E_POINTER, clone->Next(2, data, nullptr));
    EXPECT_EQ(S_OK, clone->Skip(1)) << "the clone starts where its original stood";
    EXPECT_EQ(S_FALSE, clone->Next(1, data, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_OK, clone->Reset());
    // After Reset the clone has its two connections ahead of it, so skipping three runs past the
    // end.
    EXPECT_EQ(S_FALSE, clone->Skip(3));

    connections.Reset();
    clone.Reset();
    EXPECT_EQ(1u, RefCount(c->GetUnknown())) << "the enumerators held the unadvised sink";
}

}  // namespace
