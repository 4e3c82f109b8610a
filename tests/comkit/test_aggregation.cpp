// Aggregation as an outer object and its clients see it: one identity (the
// outer's) on every interface of the inner object, a separate inner
// unknown that only the outer holds, reference counts and module locks,
// connection points that keep the whole aggregate alive, and the creations
// COM refuses.
#include <gtest/gtest.h>

#include <ocidl.h>

#include "aggregating_outer.h"
#include "aggregation.h"
#include "automation_support.h"
#include "class_factory.h"
#include "com_ptr.h"
#include "comkit_test.h"
#include "connection_point.h"
#include "connection_point_container.h"
#include "object.h"

using comkit::ComPtr;
using zxtest::AggregatingOuter;
using zxtest::RefCount;

namespace {

int theFinalReleases = 0;
HRESULT theFinalConstructResult = S_OK;

class Part;
using PartEvents = comkit::ConnectionPointImpl<Part, &DIID__ICalculatorEvents>;

// An object with an interface of its own and an outgoing one.
class Part : public comkit::implements<Part, IPropertyNotifySink, comkit::ConnectionPointContainer<Part, PartEvents>>,
             public PartEvents {
public:
    HRESULT FinalConstruct() { return theFinalConstructResult; }
    void FinalRelease() { ++theFinalReleases; }
    STDMETHODIMP OnChanged(DISPID id) override { return id == 7 ? S_OK : S_FALSE; }
    STDMETHODIMP OnRequestEdit(DISPID) override { return S_OK; }
};

class AggregationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        theFinalReleases = 0;
        theFinalConstructResult = S_OK;
        locks = comkit::Module::LockCount();
        ASSERT_EQ(S_OK, comkit::AggregatableClassFactory<Part>::Create(factory.put()));
    }

    // A new outer with an aggregated Part; the outer's count is the caller's.
    AggregatingOuter* MakeOuter(bool* destroyed = nullptr)
    {
        auto* outer = new AggregatingOuter(destroyed);
        EXPECT_EQ(S_OK, outer->Aggregate([&](IUnknown* self, void** inner) {
            return factory->CreateInstance(self, IID_IUnknown, inner);
        }));
        return outer;
    }

    LONG locks = 0;
    ComPtr<IClassFactory> factory;
};

TEST_F(AggregationTest, EveryInterfaceAnswersTheOutersIdentityAndCountsOnIt)
{
    bool destroyed = false;
    AggregatingOuter* outer = MakeOuter(&destroyed);
    IUnknown* inner = outer->Inner();
    ASSERT_TRUE(inner);
    EXPECT_NE(static_cast<IUnknown*>(outer), inner);
    EXPECT_EQ(locks + 1, comkit::Module::LockCount());
    EXPECT_EQ(1u, RefCount(inner)) << "only the outer holds the inner";

    // The inner unknown answers itself for IUnknown, counting on itself.
    ComPtr<IUnknown> innerAgain;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, innerAgain.put_void()));
    EXPECT_EQ(inner, innerAgain.get());
    EXPECT_EQ(2u, RefCount(inner));
    innerAgain.Reset();
    EXPECT_EQ(1u, outer->Refs());

    // Its other interfaces, through the inner or the outer, count on the
    // outer and answer the outer as their IUnknown.
    ComPtr<IPropertyNotifySink> sink;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IPropertyNotifySink, sink.put_void()));
    EXPECT_EQ(2u, outer->Refs());
    EXPECT_EQ(1u, RefCount(inner));
    EXPECT_EQ(S_OK, sink->OnChanged(7));
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, outer->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
    EXPECT_EQ(3u, outer->Refs());
    IUnknown* faces[] = {sink.get(), container.get()};
    for (IUnknown* face : faces) {
        ComPtr<IUnknown> identity;
        ASSERT_EQ(S_OK, face->QueryInterface(IID_IUnknown, identity.put_void()));
        EXPECT_EQ(static_cast<IUnknown*>(outer), identity.get());
    }
    ComPtr<IPropertyNotifySink> sinkFromContainer;
    EXPECT_EQ(S_OK, container.As(sinkFromContainer));
    EXPECT_EQ(sink.get(), sinkFromContainer.get());
    sinkFromContainer.Reset();
    ComPtr<IUnknown> none;
    EXPECT_EQ(E_NOINTERFACE, inner->QueryInterface(IID_IDispatch, none.put_void()));

    // The object's controlling unknown, where its events firing and its
    // connection points take their references, is the outer.
    EXPECT_EQ(static_cast<IUnknown*>(outer), static_cast<Part*>(sink.get())->GetUnknown());
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__ICalculatorEvents, point.put()));
    EXPECT_EQ(4u, outer->Refs());
    ComPtr<IConnectionPointContainer> pointContainer;
    ASSERT_EQ(S_OK, point->GetConnectionPointContainer(pointContainer.put()));
    EXPECT_EQ(container.get(), pointContainer.get());
    pointContainer.Reset();

    // A point held after every other reference keeps the aggregate alive.
    sink.Reset();
    container.Reset();
    outer->Release();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(0, theFinalReleases);
    point.Reset();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(1, theFinalReleases);
    EXPECT_EQ(locks, comkit::Module::LockCount());
}

TEST_F(AggregationTest, TheInnersLastReleaseFreesTheObject)
{
    auto* outer = new AggregatingOuter;
    IUnknown* inner = nullptr;
    ASSERT_EQ(S_OK, comkit::MakeAggregated<Part>(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    EXPECT_EQ(locks + 1, comkit::Module::LockCount());
    EXPECT_EQ(0u, inner->Release());
    EXPECT_EQ(1, theFinalReleases);
    EXPECT_EQ(locks, comkit::Module::LockCount());
    EXPECT_EQ(1u, outer->Refs()) << "the outer's count is untouched";
    outer->Release();
}

// Creations that must make nothing: *out stays null and no object or lock
// is left behind.
TEST_F(AggregationTest, RefusedCreationsLeaveNothing)
{
    ComPtr<IClassFactory> plain;
    ASSERT_EQ(S_OK, comkit::ClassFactory<Part>::Create(plain.put()));
    struct Case {
        const char* what;
        IClassFactory* factory;
        const IID* iid;
        HRESULT finalConstruct;
        HRESULT expected;
    } cases[] = {
        {"aggregated, asked for an interface", factory.get(), &IID_IPropertyNotifySink, S_OK, CLASS_E_NOAGGREGATION},
        {"aggregated, asked for IDispatch", factory.get(), &IID_IDispatch, S_OK, CLASS_E_NOAGGREGATION},
        {"aggregated, FinalConstruct fails", factory.get(), &IID_IUnknown, E_ACCESSDENIED, E_ACCESSDENIED},
        {"class that does not allow aggregation", plain.get(), &IID_IUnknown, S_OK, CLASS_E_NOAGGREGATION},
    };
    for (const Case& c : cases) {
        theFinalReleases = 0;
        theFinalConstructResult = c.finalConstruct;
        auto* outer = new AggregatingOuter;
        void* out = &out;
        EXPECT_EQ(c.expected, c.factory->CreateInstance(outer, *c.iid, &out)) << c.what;
        EXPECT_EQ(nullptr, out) << c.what;
        EXPECT_EQ(c.finalConstruct == S_OK ? 0 : 1, theFinalReleases) << c.what;
        EXPECT_EQ(locks, comkit::Module::LockCount()) << c.what;
        EXPECT_EQ(1u, outer->Refs()) << c.what;
        outer->Release();
    }
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
}

TEST_F(AggregationTest, WithoutAnOuterTheObjectIsItsOwnIdentity)
{
    ComPtr<IPropertyNotifySink> sink;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IPropertyNotifySink, sink.put_void()));
    EXPECT_EQ(locks + 1, comkit::Module::LockCount());
    ComPtr<IUnknown> identity, again;
    ASSERT_EQ(S_OK, sink.As(identity));
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, sink.As(container));
    ASSERT_EQ(S_OK, container.As(again));
    EXPECT_EQ(identity.get(), again.get());
    EXPECT_EQ(identity.get(), static_cast<Part*>(sink.get())->GetUnknown());
    sink.Reset();
    identity.Reset();
    again.Reset();
    container.Reset();
    EXPECT_EQ(1, theFinalReleases);
    EXPECT_EQ(locks, comkit::Module::LockCount());
}

}  // namespace
