/* Forced into the generated proxy code (C): MinGW's unknwnbase.h declares
 * these three IUnknown proxies only for C++. */
#ifndef ZX_PROXY_STUB_PRELUDE_H
#define ZX_PROXY_STUB_PRELUDE_H

#include <unknwn.h>

#ifndef __cplusplus
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown *This, REFIID riid, void **ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown *This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown *This);
#endif

#endif
