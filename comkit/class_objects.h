// The class objects a module serves, as a table.
//
//     comkit::ClassObject theClasses[] = {
//         {&CLSID_ServerControl, comkit::SingletonClassFactory<CServerControl>::Create},
//         {&CLSID_ZxDataSource, comkit::SingletonClassFactory<CZxDataSource>::Create},
//     };
//
// A local server registers the table with COM at start and revokes it at
// the end; an in-process server answers DllGetClassObject from it.
#ifndef ZX_COMKIT_CLASS_OBJECTS_H
#define ZX_COMKIT_CLASS_OBJECTS_H

#include <objbase.h>

#include <cstddef>

namespace comkit {

struct ClassObject {
    const CLSID* clsid;
    HRESULT (*createFactory)(IClassFactory** out);
    // Filled in by the functions below.
    IClassFactory* factory;
    DWORD cookie;
};

// Makes every factory not made yet and registers it with
// CoRegisterClassObject (context, flags). Stops at the first failure and
// returns it; the entries registered so far stay registered (revoke them).
HRESULT RegisterClassObjects(ClassObject* table, size_t count, DWORD context = CLSCTX_LOCAL_SERVER,
                             DWORD flags = REGCLS_MULTIPLEUSE);

// Revokes every registered entry and releases every factory. Returns S_OK
// or the first failure of CoRevokeClassObject.
HRESULT RevokeClassObjects(ClassObject* table, size_t count);

// DllGetClassObject over the table: the factory of clsid (made at the first
// request) queried for iid; CLASS_E_CLASSNOTAVAILABLE for another class.
HRESULT GetClassObject(ClassObject* table, size_t count, REFCLSID clsid, REFIID iid, void** out);

template <size_t N>
HRESULT RegisterClassObjects(ClassObject (&table)[N], DWORD context = CLSCTX_LOCAL_SERVER,
                             DWORD flags = REGCLS_MULTIPLEUSE)
{
    return RegisterClassObjects(table, N, context, flags);
}
template <size_t N>
HRESULT RevokeClassObjects(ClassObject (&table)[N])
{
    return RevokeClassObjects(table, N);
}

}  // namespace comkit

#endif
