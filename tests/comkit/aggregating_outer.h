// A small outer object for aggregation tests, also used by the client
// library's tests: its own IUnknown, every other interface id passed blindly
// to the inner unknown it holds. It follows COM's rules for an outer: it
// keeps its count above zero while it releases the inner.
#ifndef ZX_TESTS_COMKIT_AGGREGATING_OUTER_H
#define ZX_TESTS_COMKIT_AGGREGATING_OUTER_H

#include <objbase.h>

namespace zxtest {

class AggregatingOuter final : public IUnknown {
public:
    // destroyed, when given, is set once the outer and its inner are gone.
    explicit AggregatingOuter(bool* destroyed = nullptr) : destroyed_(destroyed) {}

    // Takes the inner unknown that create (outer, out) makes, as a class
    // factory's CreateInstance(outer, IID_IUnknown, out) would.
    template <class Create>
    HRESULT Aggregate(Create create)
    {
        return create(static_cast<IUnknown*>(this), reinterpret_cast<void**>(&inner_));
    }

    IUnknown* Inner() const { return inner_; }
    ULONG Refs() const { return refs_; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner_ ? inner_->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG refs = --refs_;
        if (refs == 0) {
            refs_ = 1;
            delete this;
        }
        return refs;
    }

private:
    ~AggregatingOuter()
    {
        if (inner_)
            inner_->Release();
        if (destroyed_)
            *destroyed_ = true;
    }

    ULONG refs_ = 1;  // the creator's
    IUnknown* inner_ = nullptr;
    bool* destroyed_;
};

}  // namespace zxtest

#endif
