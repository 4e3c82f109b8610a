// ComPtr<T>: one counted reference to a COM interface.
//
// Constructing from a raw pointer takes a reference of its own (the caller
// keeps its own); Attach adopts one the caller already holds. put() releases
// what is held and gives the address for an [out] interface argument.
#ifndef ZX_COMKIT_COM_PTR_H
#define ZX_COMKIT_COM_PTR_H

#include <objbase.h>

#include <cstddef>
#include <utility>

namespace comkit {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p)
    {
        ComPtr(p).Swap(*this);
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // For an [out] argument: releases the current reference first.
    T** put()
    {
        Reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // Releases the reference (the pointer is cleared before the release, so
    // code the release runs re-entrantly never sees it).
    void Reset()
    {
        T* p = p_;
        p_ = nullptr;
        if (p)
            p->Release();
    }
    // Adopts a reference the caller owns.
    void Attach(T* p)
    {
        Reset();
        p_ = p;
    }
    // Gives up the reference without releasing it.
    T* Detach()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    // QueryInterface for U into out (released first).
    template <class U>
    HRESULT As(ComPtr<U>& out) const
    {
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(__uuidof(U), out.put_void());
    }

    // Hands a new reference to an [out] T** argument (null stays null).
    HRESULT CopyTo(T** out) const
    {
        if (!out)
            return E_POINTER;
        *out = p_;
        if (p_)
            p_->AddRef();
        return S_OK;
    }

private:
    T* p_ = nullptr;
};

}  // namespace comkit

#endif
