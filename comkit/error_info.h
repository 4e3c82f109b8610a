// COM error information.
//
// ReportError installs a new error object on the calling thread
// (SetErrorInfo(0, ...)) with a source and a description and nothing else
// (no interface id, help file or help context). A caller reads it with
// GetErrorInfo right after the failed call.
//
// SupportErrorInfo<IFoo...> is the ISupportErrorInfo face for an object
// that reports errors through the listed interfaces: list it among the
// object's interfaces,
//     class CFoo : public comkit::implements<CFoo, IFoo, comkit::SupportErrorInfo<IFoo>>
// and InterfaceSupportsErrorInfo answers S_OK for IFoo, S_FALSE otherwise.
#ifndef ZX_COMKIT_ERROR_INFO_H
#define ZX_COMKIT_ERROR_INFO_H

#include <objbase.h>
#include <oaidl.h>

#include "object.h"

namespace comkit {

// Returns S_OK, or the failure of CreateErrorInfo (nothing installed then).
HRESULT ReportError(const wchar_t* source, const wchar_t* description);
// The same with narrow texts, converted with the given code page (the
// thread's ANSI code page by default).
HRESULT ReportError(const char* source, const char* description, unsigned int codePage = CP_THREAD_ACP);

template <class... Interfaces>
class SupportErrorInfo : public ISupportErrorInfo {
public:
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return (IsEqualIID(iid, __uuidof(Interfaces)) || ...) ? S_OK : S_FALSE;
    }
};

template <class... Interfaces>
struct interface_id<SupportErrorInfo<Interfaces...>> {
    static const IID& get() { return IID_ISupportErrorInfo; }
};

}  // namespace comkit

#endif
