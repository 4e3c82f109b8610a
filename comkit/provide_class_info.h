// ProvideClassInfo2<&CLSID_Foo, &DIID_FooEvents, &LIBID_FooLib, major, minor>:
// IProvideClassInfo2 (and IProvideClassInfo) for an object whose class is
// described in a registered type library: GetClassInfo answers the class's
// type information, GetGUID the default source (event) interface id, which
// a script engine uses to bind its event handlers. List it among the
// object's interfaces.
#ifndef ZX_COMKIT_PROVIDE_CLASS_INFO_H
#define ZX_COMKIT_PROVIDE_CLASS_INFO_H

#include <objbase.h>
#include <ocidl.h>

#include "object.h"
#include "type_info.h"

namespace comkit {

template <const CLSID* Clsid, const IID* SourceIid, const GUID* LibId, WORD Major, WORD Minor>
class ProvideClassInfo2 : public IProvideClassInfo2 {
public:
    STDMETHODIMP GetClassInfo(ITypeInfo** out) override
    {
        return LoadRegisteredTypeInfo(*LibId, Major, Minor, *Clsid, out);
    }

    STDMETHODIMP GetGUID(DWORD kind, GUID* out) override
    {
        if (!out)
            return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *out = GUID_NULL;
            return E_INVALIDARG;
        }
        *out = *SourceIid;
        return S_OK;
    }
};

template <const CLSID* Clsid, const IID* SourceIid, const GUID* LibId, WORD Major, WORD Minor>
struct interface_id<ProvideClassInfo2<Clsid, SourceIid, LibId, Major, Minor>> {
    static const IID& get() { return IID_IProvideClassInfo2; }
};

template <const CLSID* Clsid, const IID* SourceIid, const GUID* LibId, WORD Major, WORD Minor>
struct interface_also<ProvideClassInfo2<Clsid, SourceIid, LibId, Major, Minor>> {
    static bool matches(REFIID iid) { return IsEqualIID(iid, IID_IProvideClassInfo); }
};

}  // namespace comkit

#endif
