/*
 * Builds a COM error object from two texts and makes it the calling thread's current one; the
 * narrow overload converts its texts and forwards to the wide one.
 */
#include "error_info.h"

#include "bstr.h"
#include "com_ptr.h"

namespace comkit {

HRESULT ReportError(const wchar_t* source, const wchar_t* description)
{
    ComPtr<ICreateErrorInfo> create;
    HRESULT hr = CreateErrorInfo(create.put());
    if (FAILED(hr))
        return hr;
    // The error object copies both texts.
    create->SetSource(const_cast<LPOLESTR>(source));
    create->SetDescription(const_cast<LPOLESTR>(description));
    ComPtr<IErrorInfo> info;
    hr = create.As(info);
    if (FAILED(hr))
        return hr;
    // SetErrorInfo takes its own reference, so the object outlives the local pointers.
    return SetErrorInfo(0, info.get());
}

HRESULT ReportError(const char* source, const char* description, unsigned int codePage)
{
    const Bstr wideSource = Bstr::FromNarrow(source, codePage);
    const Bstr wideDescription = Bstr::FromNarrow(description, codePage);
    // Returning here leaves the thread's previous error object in place.
    if (wideSource.Failed() || wideDescription.Failed())
        return E_OUTOFMEMORY;
    return ReportError(wideSource.get(), wideDescription.get());
}

}  // namespace comkit
