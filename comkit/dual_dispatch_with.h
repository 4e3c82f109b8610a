// DualDispatchWith<IFoo, IExtra, &LIBID_Lib, major, minor>: DualDispatch of
// IFoo whose IDispatch also knows the names of a second dual interface
// IExtra of the same object. A late-bound client (a script) reaches only
// the object's IDispatch, so without this it could never call IExtra.
//
// IFoo's names keep their dispids; IExtra's names, which must not clash with
// IFoo's, are answered as kExtraDispidBase + their own dispid and invoked on
// the object's IExtra face. IExtra's own IDispatch is unchanged.
#ifndef ZX_COMKIT_DUAL_DISPATCH_WITH_H
#define ZX_COMKIT_DUAL_DISPATCH_WITH_H

#include <objbase.h>
#include <oaidl.h>

#include "com_ptr.h"
#include "dual_dispatch.h"
#include "object.h"
#include "type_info.h"

namespace comkit {

const DISPID kExtraDispidBase = 0x10000;

template <class I, class Extra, const GUID* LibId, WORD Major, WORD Minor>
class DualDispatchWith : public DualDispatch<I, LibId, Major, Minor> {
    using Base = DualDispatch<I, LibId, Major, Minor>;

public:
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        const HRESULT hr = Base::GetIDsOfNames(iid, names, count, lcid, ids);
        if (hr != DISP_E_UNKNOWNNAME || !IsEqualIID(iid, IID_NULL))
            return hr;
        const HRESULT loaded = LoadExtra();
        if (FAILED(loaded))
            return loaded;
        const HRESULT extra = extraFace_->GetIDsOfNames(names, count, ids);
        if (FAILED(extra))
            return hr;
        for (UINT i = 0; i < count; ++i) {
            if (ids[i] != DISPID_UNKNOWN)
                ids[i] += kExtraDispidBase;
        }
        return extra;
    }

    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override
    {
        if (id <= kExtraDispidBase || !IsEqualIID(iid, IID_NULL))
            return Base::Invoke(id, iid, lcid, flags, params, result, exception, argError);
        const HRESULT hr = LoadExtra();
        if (FAILED(hr))
            return hr;
        ComPtr<Extra> face;
        const HRESULT found = this->QueryInterface(__uuidof(Extra), face.put_void());
        if (FAILED(found))
            return found;
        return extraFace_->Invoke(face.get(), id - kExtraDispidBase, flags, params, result, exception, argError);
    }

private:
    HRESULT LoadExtra()
    {
        if (extraFace_)
            return S_OK;
        ComPtr<ITypeInfo> dispatchFace, vtableFace;
        const HRESULT hr = LoadDualFaces(*LibId, Major, Minor, __uuidof(Extra), dispatchFace.put(), vtableFace.put());
        if (SUCCEEDED(hr))
            extraFace_ = vtableFace;
        return hr;
    }

    ComPtr<ITypeInfo> extraFace_;
};

template <class I, class Extra, const GUID* LibId, WORD Major, WORD Minor>
struct interface_id<DualDispatchWith<I, Extra, LibId, Major, Minor>> {
    static const IID& get() { return __uuidof(I); }
};

}  // namespace comkit

#endif
