// The module's lock count: how many objects, class-factory locks and
// cached-object references keep this module (a server exe or a DLL) in use.
//
// Objects made with comkit::Object<T> lock the module for their lifetime;
// a singleton's CachedObject<T> locks it only while someone besides its
// class factory holds it; IClassFactory::LockServer locks and unlocks it.
// A local server watches for the count to return to 0 (its shutdown rule);
// a DLL answers DllCanUnloadNow from it.
#ifndef ZX_COMKIT_MODULE_H
#define ZX_COMKIT_MODULE_H

#include <windows.h>

namespace comkit {

class Module {
public:
    // Both return the new count. Thread-safe.
    static LONG Lock();
    static LONG Unlock();
    static LONG LockCount();
    // DllCanUnloadNow's answer: S_OK when nothing locks the module, else
    // S_FALSE.
    static HRESULT CanUnloadNow();

    // Called (on the unlocking thread) each time Unlock brings the count to
    // 0; null for none. A local server sets it to start its shutdown.
    static void SetLastUnlockHandler(void (*handler)());
};

}  // namespace comkit

#endif
