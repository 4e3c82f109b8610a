/*
 * Creates, registers, revokes and looks up the factories of a caller's table. The state sits in
 * the entries: a non-null factory is a reference the table owns, and a nonzero cookie marks a
 * registration. Registration and lookup both create factories on demand, and revocation clears
 * both fields.
 */
#include "class_objects.h"

namespace comkit {

static HRESULT EnsureFactory(ClassObject& entry)
{
    if (entry.factory)
        return S_OK;
    return entry.createFactory(&entry.factory);
}

HRESULT RegisterClassObjects(ClassObject* table, size_t count, DWORD context, DWORD flags)
{
    for (size_t i = 0; i < count; ++i) {
        ClassObject& entry = table[i];
        HRESULT hr = EnsureFactory(entry);
        if (FAILED(hr))
            return hr;
        // Already registered, so a call repeated after a partial failure resumes with the entries
        // still missing.
        if (entry.cookie)
            continue;
        hr = CoRegisterClassObject(*entry.clsid, entry.factory, context, flags, &entry.cookie);
        if (FAILED(hr)) {
            entry.cookie = 0;
            return hr;
        }
    }
    return S_OK;
}

HRESULT RevokeClassObjects(ClassObject* table, size_t count)
{
    HRESULT result = S_OK;
    for (size_t i = 0; i < count; ++i) {
        ClassObject& entry = table[i];
        if (entry.cookie) {
            const HRESULT hr = CoRevokeClassObject(entry.cookie);
            // Keeps the first failure but goes on, so the remaining entries are still revoked and
            // released.
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
            entry.cookie = 0;
        }
        if (entry.factory) {
            IClassFactory* factory = entry.factory;
            // Cleared before the release, so code that the release runs can't reach this factory
            // through the table.
            entry.factory = nullptr;
            factory->Release();
        }
    }
    return result;
}

HRESULT GetClassObject(ClassObject* table, size_t count, REFCLSID clsid, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i) {
        ClassObject& entry = table[i];
        if (!IsEqualCLSID(clsid, *entry.clsid))
            continue;
        const HRESULT hr = EnsureFactory(entry);
        if (FAILED(hr))
            return hr;
        return entry.factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace comkit
