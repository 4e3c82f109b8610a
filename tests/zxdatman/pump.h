// Message pumping for tests of the data manager: everything a connection
// does runs on window messages of the test's thread, so a test waits by
// pumping until a condition holds.
#ifndef ZX_TEST_PUMP_H
#define ZX_TEST_PUMP_H

#include <windows.h>

// Dispatches every message waiting in this thread's queue.
inline void pump_pending()
{
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Pumps until pred() holds or timeout_ms pass; returns pred().
template <class Pred> bool pump_until(Pred pred, int timeout_ms = 3000)
{
    DWORD start = GetTickCount();
    for (;;) {
        pump_pending();
        if (pred())
            return true;
        if ((int)(GetTickCount() - start) >= timeout_ms)
            return pred();
        MsgWaitForMultipleObjects(0, NULL, FALSE, 2, QS_ALLINPUT);
    }
}

// Pumps for ms milliseconds.
inline void pump_for(int ms)
{
    pump_until([] { return false; }, ms);
}

#endif
