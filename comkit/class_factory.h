// Class factories.
//
// ClassFactory<T>: every CreateInstance makes a new Object<T>.
// SingletonClassFactory<T>: the first CreateInstance makes the one
// CachedObject<T>, under the factory's lock; the factory keeps it, and every
// later CreateInstance, from any client, answers a new reference to that
// same object. The first creation's result is remembered: when it failed,
// every later request fails the same way. The object goes away with the
// factory (when its class object is revoked and released).
//
// Both refuse aggregation (CLASS_E_NOAGGREGATION; a class that allows it
// uses AggregatableClassFactory, aggregation.h) and answer LockServer
// with the module lock. Factories themselves never lock the module. A C++
// exception while the object is made fails the creation (E_OUTOFMEMORY for
// std::bad_alloc, else E_FAIL; caught_exception.h).
#ifndef ZX_COMKIT_CLASS_FACTORY_H
#define ZX_COMKIT_CLASS_FACTORY_H

#include <objbase.h>

#include "caught_exception.h"
#include "object.h"

namespace comkit {

template <class T>
class ClassFactoryBase : public implements<T, IClassFactory> {
public:
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            Module::Lock();
        else
            Module::Unlock();
        return S_OK;
    }

    // A new factory with one reference, for a class-object table.
    static HRESULT Create(IClassFactory** out) { return CreateAs<T>(out); }

    // The same for a factory class derived from T.
    template <class Made>
    static HRESULT CreateAs(IClassFactory** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<NoLockObject<Made>> factory;
        const HRESULT hr = MakeObject(factory);
        if (SUCCEEDED(hr))
            *out = factory.Detach();
        return hr;
    }
};

// A new Object<T>, answered for iid in *out.
template <class T>
HRESULT CreateObject(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<Object<T>> object;
    const HRESULT hr = MakeObject(object);
    if (FAILED(hr))
        return hr;
    return object->InternalQueryInterface(iid, out);
}

template <class T>
class ClassFactory : public ClassFactoryBase<ClassFactory<T>> {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    try {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return CreateObject<T>(iid, out);
    } catch (...) {
        return HResultFromCaughtException("comkit::ClassFactory::CreateInstance");
    }
};

template <class T>
class SingletonClassFactory : public ClassFactoryBase<SingletonClassFactory<T>> {
public:
    SingletonClassFactory() { InitializeCriticalSection(&lock_); }
    ~SingletonClassFactory() override { DeleteCriticalSection(&lock_); }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        EnterCriticalSection(&lock_);
        if (!created_) {
            created_ = true;
            // Caught under the lock, which must be left; the failure is
            // remembered like any other.
            try {
                result_ = MakeObject(object_);
            } catch (...) {
                result_ = HResultFromCaughtException("comkit::SingletonClassFactory::CreateInstance");
            }
        }
        // Taken under the lock: the object's own count is not thread-safe.
        ComPtr<CachedObject<T>> object = object_;
        const HRESULT result = result_;
        LeaveCriticalSection(&lock_);
        if (FAILED(result))
            return result;
        return object->InternalQueryInterface(iid, out);
    }

    void FinalRelease() { object_.Reset(); }

private:
    CRITICAL_SECTION lock_;
    bool created_ = false;
    HRESULT result_ = S_OK;
    ComPtr<CachedObject<T>> object_;
};

}  // namespace comkit

#endif
