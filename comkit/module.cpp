/*
 * Keeps one process-wide atomic count and runs the registered handler on the thread whose Unlock
 * takes it to 0.
 */
#include "module.h"

namespace comkit {

namespace {
volatile LONG theLockCount = 0;
void (*volatile theLastUnlockHandler)() = nullptr;
}  // namespace

LONG Module::Lock()
{
    return InterlockedIncrement(&theLockCount);
}

LONG Module::Unlock()
{
    const LONG count = InterlockedDecrement(&theLockCount);
    if (count == 0) {
        // Read once, so the null test and the call use the same pointer.
        void (*handler)() = theLastUnlockHandler;
        if (handler)
            handler();
    }
    return count;
}

LONG Module::LockCount()
{
    return theLockCount;
}

HRESULT Module::CanUnloadNow()
{
    return theLockCount == 0 ? S_OK : S_FALSE;
}

void Module::SetLastUnlockHandler(void (*handler)())
{
    theLastUnlockHandler = handler;
}

}  // namespace comkit
