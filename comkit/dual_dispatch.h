// DualDispatch<IFoo, &LIBID_Lib, major, minor>: the IDispatch half of a dual
// interface IFoo, answered from IFoo's type information in the registered
// type library (type_info.h). List it among the object's interfaces in place
// of IFoo and implement IFoo's own methods in the class:
//
//     class CFoo : public comkit::implements<CFoo, comkit::DualDispatch<IFoo, &LIBID_FooLib, 1, 0>> {
//         STDMETHODIMP Bar(BSTR text) override;
//     };
//
// Invoke calls the methods through the vtable (ITypeInfo::Invoke), so they
// must catch their own exceptions like every other COM method. The type
// information is loaded at the first call that needs it and kept by the
// object; a failed load is answered as the call's result and tried again at
// the next call. The locale is not used: the library is language neutral.
#ifndef ZX_COMKIT_DUAL_DISPATCH_H
#define ZX_COMKIT_DUAL_DISPATCH_H

#include <objbase.h>
#include <oaidl.h>

#include "com_ptr.h"
#include "object.h"
#include "type_info.h"

namespace comkit {

template <class I, const GUID* LibId, WORD Major, WORD Minor>
class DualDispatch : public I {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }

    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        const HRESULT hr = Load();
        if (FAILED(hr))
            return hr;
        return dispatchFace_.CopyTo(out);
    }

    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        const HRESULT hr = Load();
        if (FAILED(hr))
            return hr;
        return vtableFace_->GetIDsOfNames(names, count, ids);
    }

    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override
    {
        if (!IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        const HRESULT hr = Load();
        if (FAILED(hr))
            return hr;
        return vtableFace_->Invoke(static_cast<I*>(this), id, flags, params, result, exception, argError);
    }

private:
    HRESULT Load()
    {
        if (vtableFace_)
            return S_OK;
        ComPtr<ITypeInfo> dispatchFace, vtableFace;
        const HRESULT hr = LoadDualFaces(*LibId, Major, Minor, __uuidof(I), dispatchFace.put(), vtableFace.put());
        if (FAILED(hr))
            return hr;
        dispatchFace_ = dispatchFace;
        vtableFace_ = vtableFace;
        return S_OK;
    }

    // The face clients read (the dispatch face of the dual interface) and
    // the one that calls through the vtable.
    ComPtr<ITypeInfo> dispatchFace_;
    ComPtr<ITypeInfo> vtableFace_;
};

template <class I, const GUID* LibId, WORD Major, WORD Minor>
struct interface_id<DualDispatch<I, LibId, Major, Minor>> {
    static const IID& get() { return __uuidof(I); }
};

}  // namespace comkit

#endif
