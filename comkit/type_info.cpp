/*
 * Loads type descriptions from registered type libraries and finds both faces of a dual interface:
 * the dispatch face that a lookup by id yields, and the vtable face reached from it. Each
 * description handed out carries a reference that the caller must release.
 */
#include "type_info.h"

#include <oleauto.h>

#include "com_ptr.h"

namespace comkit {

HRESULT LoadRegisteredTypeInfo(REFGUID libid, WORD major, WORD minor, REFGUID typeId, ITypeInfo** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<ITypeLib> lib;
    const HRESULT hr = LoadRegTypeLib(libid, major, minor, LOCALE_NEUTRAL, lib.put());
    if (FAILED(hr))
        return hr;
    return lib->GetTypeInfoOfGuid(typeId, out);
}

HRESULT VtableFace(ITypeInfo* info, ITypeInfo** out)
{
    if (!info || !out)
        return E_POINTER;
    *out = nullptr;
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr))
        return hr;
    // Evaluated before ReleaseTypeAttr, after which attr is no longer valid.
    const bool dualDispatchFace = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
    info->ReleaseTypeAttr(attr);
    // Anything but a dual dispatch face is returned as it is, with an extra reference so the
    // caller releases the result the same way in both cases.
    if (!dualDispatchFace) {
        *out = info;
        info->AddRef();
        return S_OK;
    }
    // Index -1 of a dual interface's dispatch face names its vtable face.
    HREFTYPE ref = 0;
    hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
    if (FAILED(hr))
        return hr;
    return info->GetRefTypeInfo(ref, out);
}

HRESULT LoadDualFaces(REFGUID libid, WORD major, WORD minor, REFGUID iid, ITypeInfo** dispatchFace,
                      ITypeInfo** vtableFace)
{
    if (!dispatchFace || !vtableFace)
        return E_POINTER;
    *dispatchFace = *vtableFace = nullptr;
    // Held locally until both are loaded, so a failure leaves both outputs null.
    ComPtr<ITypeInfo> dispatch, vtable;
    HRESULT hr = LoadRegisteredTypeInfo(libid, major, minor, iid, dispatch.put());
    if (SUCCEEDED(hr))
        hr = VtableFace(dispatch.get(), vtable.put());
    if (FAILED(hr))
        return hr;
    *dispatchFace = dispatch.Detach();
    *vtableFace = vtable.Detach();
    return S_OK;
}

}  // namespace comkit
