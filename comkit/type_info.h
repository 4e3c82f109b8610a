// Type information from a registered type library, for the objects that
// describe themselves through it (dual_dispatch.h, provide_class_info.h).
#ifndef ZX_COMKIT_TYPE_INFO_H
#define ZX_COMKIT_TYPE_INFO_H

#include <objbase.h>
#include <oaidl.h>

namespace comkit {

// The type information of typeId (an interface, dispinterface or class id)
// in the type library libid of version major.minor as registered (the
// language-neutral one). The failure of LoadRegTypeLib or GetTypeInfoOfGuid
// otherwise; *out is null then.
HRESULT LoadRegisteredTypeInfo(REFGUID libid, WORD major, WORD minor, REFGUID typeId, ITypeInfo** out);

// The vtable face of a dual interface's type information, or the type
// information itself when it is not the dispatch face of a dual interface.
HRESULT VtableFace(ITypeInfo* info, ITypeInfo** out);

// Both faces of a dual interface of a registered type library: the one its
// clients read and the one that calls through the vtable. On failure both
// stay null.
HRESULT LoadDualFaces(REFGUID libid, WORD major, WORD minor, REFGUID iid, ITypeInfo** dispatchFace,
                      ITypeInfo** vtableFace);

}  // namespace comkit

#endif
