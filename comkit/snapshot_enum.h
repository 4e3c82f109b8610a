// SnapshotEnum: a COM enumerator (IEnumConnections, IEnumConnectionPoints,
// ...) over a copy of the items taken when it was made, so that a caller
// may walk it while the enumerated list changes.
//
// Traits give the item type and how an item is held and handed out:
//     struct Traits {
//         using Item = CONNECTDATA;
//         static void Hold(Item& item);     // take the item's own reference
//         static void Drop(Item& item);     // give it back
//     };
// Next hands out copies that the caller owns (Hold is applied to each).
#ifndef ZX_COMKIT_SNAPSHOT_ENUM_H
#define ZX_COMKIT_SNAPSHOT_ENUM_H

#include <objbase.h>

#include <new>
#include <vector>

#include "object.h"

namespace comkit {

template <class IEnum, class Traits>
class SnapshotEnum : public implements<SnapshotEnum<IEnum, Traits>, IEnum> {
public:
    using Item = typename Traits::Item;

    ~SnapshotEnum() override
    {
        for (Item& item : items_)
            Traits::Drop(item);
    }

    // A new enumerator over copies of items[0..count), positioned at
    // position, with one reference for the caller.
    static HRESULT Create(const Item* items, size_t count, IEnum** out, size_t position = 0)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<Object<SnapshotEnum>> made;
        HRESULT hr = MakeObject(made);
        if (FAILED(hr))
            return hr;
        try {
            made->items_.reserve(count);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        for (size_t i = 0; i < count; ++i) {
            made->items_.push_back(items[i]);
            Traits::Hold(made->items_.back());
        }
        made->position_ = position;
        *out = made.Detach();
        return S_OK;
    }

    // The caller may pass no fetched count only when it asks for one item.
    STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) override
    {
        if (fetched)
            *fetched = 0;
        if (!items || (!fetched && count != 1))
            return E_POINTER;
        ULONG done = 0;
        while (done < count && position_ < items_.size()) {
            items[done] = items_[position_++];
            Traits::Hold(items[done]);
            ++done;
        }
        if (fetched)
            *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }

    STDMETHODIMP Skip(ULONG count) override
    {
        const size_t left = items_.size() - position_;
        if (count > left) {
            position_ = items_.size();
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }

    STDMETHODIMP Reset() override
    {
        position_ = 0;
        return S_OK;
    }

    STDMETHODIMP Clone(IEnum** out) override
    {
        return Create(items_.data(), items_.size(), out, position_);
    }

private:
    std::vector<Item> items_;
    size_t position_ = 0;
};

}  // namespace comkit

#endif
