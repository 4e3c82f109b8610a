// Aggregation: an object that an outer object takes into its own identity.
//
// AggregatedObject<T> is T made with an outer (controlling) unknown. Every
// interface of T delegates its IUnknown methods to the outer, so a client
// that holds any of them sees the outer's identity and keeps the outer
// alive; T's GetUnknown() answers the outer too (connection points and
// event firing take their references there). The outer alone holds the
// separate inner unknown (InnerUnknown()), which does not delegate: its
// QueryInterface answers itself for IID_IUnknown and T's interfaces (with
// the reference on the outer, as every interface of T) for the rest; its
// AddRef and Release count T, and its last Release destroys T. Like
// Object<T> it locks the module from construction to destruction.
//
// COM's rules for the outer apply: it hands T's interfaces out only
// through its own QueryInterface, and it keeps its own count above zero
// while it releases the inner unknown, since T's FinalRelease may take and
// drop references on it.
//
// AggregatableSingletonClassFactory<T>: SingletonClassFactory<T> for a
// stateless class that allows aggregation. Plain creations share the one
// object; an outer gets an inner object of its own, since one object cannot
// take part in two identities (same rule for the asked id as below).
//
// AggregatableClassFactory<T>: ClassFactory<T> for a class that allows
// aggregation. With an outer, the caller must ask for IID_IUnknown (it gets
// the inner unknown); any other id is refused with CLASS_E_NOAGGREGATION,
// since an interface of T would only answer the outer and the outer could
// never reach the inner again.
#ifndef ZX_COMKIT_AGGREGATION_H
#define ZX_COMKIT_AGGREGATION_H

#include <objbase.h>

#include <utility>

#include "caught_exception.h"
#include "class_factory.h"
#include "object.h"

namespace comkit {

template <class T>
class AggregatedObject final : public T {
public:
    template <class... A>
    explicit AggregatedObject(IUnknown* outer, A&&... args) : T(std::forward<A>(args)...), inner_(*this)
    {
        this->outer_ = outer;
        Module::Lock();
    }
    ~AggregatedObject() override
    {
        this->FinalRelease();
        Module::Unlock();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return this->outer_->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return this->outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return this->outer_->Release(); }

    IUnknown* InnerUnknown() { return &inner_; }

private:
    class Inner final : public IUnknown {
    public:
        explicit Inner(AggregatedObject& object) : object_(object) {}

        STDMETHODIMP QueryInterface(REFIID iid, void** out) override
        {
            if (!out)
                return E_POINTER;
            if (!IsEqualIID(iid, IID_IUnknown))
                return object_.InternalQueryInterface(iid, out);
            *out = this;
            AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++object_.refs_; }
        STDMETHODIMP_(ULONG) Release() override
        {
            const ULONG refs = --object_.refs_;
            if (refs == 0) {
                object_.refs_ = 1;
                delete &object_;
            }
            return refs;
        }

    private:
        AggregatedObject& object_;
    };
    Inner inner_;
};

// Makes T as part of outer and answers its inner unknown in *out (one
// reference); iid must be IID_IUnknown.
template <class T>
HRESULT MakeAggregated(IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!outer)
        return E_INVALIDARG;
    if (!IsEqualIID(iid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    AggregatedObject<T>* object = nullptr;
    const HRESULT hr = ConstructObject(object, outer);
    if (FAILED(hr))
        return hr;
    // The first reference counts the inner object, not the outer.
    *out = object->InnerUnknown();
    object->InnerUnknown()->AddRef();
    return S_OK;
}

template <class T>
class AggregatableClassFactory : public ClassFactoryBase<AggregatableClassFactory<T>> {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    try {
        if (!outer)
            return CreateObject<T>(iid, out);
        return MakeAggregated<T>(outer, iid, out);
    } catch (...) {
        return HResultFromCaughtException("comkit::AggregatableClassFactory::CreateInstance");
    }
};

template <class T>
class AggregatableSingletonClassFactory : public SingletonClassFactory<T> {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    try {
        if (!outer)
            return SingletonClassFactory<T>::CreateInstance(nullptr, iid, out);
        return MakeAggregated<T>(outer, iid, out);
    } catch (...) {
        return HResultFromCaughtException("comkit::AggregatableSingletonClassFactory::CreateInstance");
    }

    static HRESULT Create(IClassFactory** out)
    {
        return SingletonClassFactory<T>::template CreateAs<AggregatableSingletonClassFactory>(out);
    }
};

}  // namespace comkit

#endif
