// COM objects without macro maps.
//
// A class lists its interfaces once:
//
//     class CFoo : public comkit::implements<CFoo, IFoo, IBar> { ... };
//
// implements<> derives from every listed interface and gives the object
// root: a plain (single-threaded, non-atomic) reference count and a
// QueryInterface generated from the list (IUnknown answers the first listed
// interface; IDispatch answers the first listed interface derived from it).
// The class may define FinalConstruct() (run once after construction; a
// failure destroys the object and fails its creation) and FinalRelease()
// (run once before destruction).
//
// The IUnknown methods are supplied by the wrapper the object is made as,
// which also fixes how it locks the module (module.h):
//   Object<T>        locks the module from construction to destruction;
//   CachedObject<T>  the one object a singleton factory keeps: locks the
//                    module while its count is 2 or more, that is while
//                    anyone besides the factory holds it;
//   NoLockObject<T>  never locks (class factories, objects the module owns);
//   AggregatedObject<T> (aggregation.h) part of an outer object's identity.
// Create them with MakeObject:
//
//     comkit::ComPtr<CFoo> foo;
//     HRESULT hr = comkit::MakeObject<comkit::Object<CFoo>>(foo, ctorArgs...);
#ifndef ZX_COMKIT_OBJECT_H
#define ZX_COMKIT_OBJECT_H

#include <objbase.h>

#include <new>
#include <type_traits>
#include <utility>

#include "com_ptr.h"
#include "module.h"

namespace comkit {

// The interface id QueryInterface answers for a listed type; a helper base
// that implements an interface for several classes (SupportErrorInfo)
// specialises it.
template <class I>
struct interface_id {
    static const IID& get() { return __uuidof(I); }
};

// Further ids a listed type answers besides interface_id<I> (the bases of a
// derived interface, such as IProvideClassInfo for IProvideClassInfo2).
template <class I>
struct interface_also {
    static bool matches(REFIID) { return false; }
};

template <class Derived, class... Interfaces>
class implements : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");

public:
    // QueryInterface over the interface list; *out gets a new reference.
    HRESULT InternalQueryInterface(REFIID iid, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown))
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        else if (IsEqualIID(iid, IID_IDispatch))
            *out = FindDispatch<Interfaces...>();
        if (!*out)
            (void)(TryInterface<Interfaces>(iid, out) || ...);
        if (!*out)
            return E_NOINTERFACE;
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }

    // The object's identity, its controlling unknown: its IUnknown face, or
    // the outer object's when it is part of an aggregate. References that
    // keep the object alive are taken here.
    IUnknown* GetUnknown() { return outer_ ? outer_ : static_cast<IUnknown*>(static_cast<First*>(this)); }

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

protected:
    implements() = default;
    virtual ~implements() = default;
    implements(const implements&) = delete;
    implements& operator=(const implements&) = delete;

    ULONG refs_ = 0;

private:
    // Set only by AggregatedObject, for its whole life.
    IUnknown* outer_ = nullptr;

    template <class I, class...>
    struct first {
        using type = I;
    };
    using First = typename first<Interfaces...>::type;

    template <class I>
    bool TryInterface(REFIID iid, void** out)
    {
        if (!IsEqualIID(iid, interface_id<I>::get()) && !interface_also<I>::matches(iid))
            return false;
        *out = static_cast<I*>(this);
        return true;
    }

    template <class I, class... Rest>
    void* FindDispatch()
    {
        if constexpr (std::is_base_of<IDispatch, I>::value)
            return static_cast<IDispatch*>(static_cast<I*>(this));
        else if constexpr (sizeof...(Rest) > 0)
            return FindDispatch<Rest...>();
        else
            return nullptr;
    }

    template <class T>
    friend class Object;
    template <class T>
    friend class CachedObject;
    template <class T>
    friend class NoLockObject;
    template <class T>
    friend class AggregatedObject;
    template <class W, class... A>
    friend HRESULT ConstructObject(W*&, A&&...);
};

// Locks the module from construction to destruction.
template <class T>
class Object final : public T {
public:
    template <class... A>
    explicit Object(A&&... args) : T(std::forward<A>(args)...)
    {
        Module::Lock();
    }
    ~Object() override
    {
        this->FinalRelease();
        Module::Unlock();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return this->InternalQueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return ++this->refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG refs = --this->refs_;
        if (refs == 0) {
            this->refs_ = 1;  // FinalRelease may AddRef/Release without recursing
            delete this;
        }
        return refs;
    }
};

// The singleton's object: the count of 1 that its class factory holds does
// not lock the module; every count above it does, once.
template <class T>
class CachedObject final : public T {
public:
    template <class... A>
    explicit CachedObject(A&&... args) : T(std::forward<A>(args)...)
    {
    }
    ~CachedObject() override { this->FinalRelease(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return this->InternalQueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        const ULONG refs = ++this->refs_;
        if (refs == 2)
            Module::Lock();
        return refs;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG refs = --this->refs_;
        if (refs == 0) {
            this->refs_ = 1;
            delete this;
        } else if (refs == 1) {
            Module::Unlock();
        }
        return refs;
    }
};

// Counts references but never locks the module.
template <class T>
class NoLockObject final : public T {
public:
    template <class... A>
    explicit NoLockObject(A&&... args) : T(std::forward<A>(args)...)
    {
    }
    ~NoLockObject() override { this->FinalRelease(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return this->InternalQueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return ++this->refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG refs = --this->refs_;
        if (refs == 0) {
            this->refs_ = 1;
            delete this;
        }
        return refs;
    }
};

// Makes a W (one of the wrappers above) and runs FinalConstruct; on success
// *made is the object with no reference taken yet. E_OUTOFMEMORY when the
// allocation fails; the FinalConstruct failure when that fails (the object
// is then destroyed, FinalRelease included). A C++ exception from the
// constructor or from FinalConstruct passes on to the caller, with nothing
// left behind.
template <class W, class... A>
HRESULT ConstructObject(W*& made, A&&... args)
{
    made = nullptr;
    W* object = new (std::nothrow) W(std::forward<A>(args)...);
    if (!object)
        return E_OUTOFMEMORY;
    // Held during FinalConstruct, so references it takes and drops cannot
    // destroy the object under it.
    object->refs_ = 1;
    HRESULT hr;
    try {
        hr = object->FinalConstruct();
    } catch (...) {
        delete object;
        throw;
    }
    object->refs_ = 0;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    made = object;
    return S_OK;
}

// ConstructObject, handing out one reference in out.
template <class W, class... A>
HRESULT MakeObject(ComPtr<W>& out, A&&... args)
{
    out.Reset();
    W* object = nullptr;
    const HRESULT hr = ConstructObject(object, std::forward<A>(args)...);
    if (SUCCEEDED(hr))
        out = object;
    return hr;
}

}  // namespace comkit

#endif
