/* The keep-alive ping: once logged in, a one-second timer sends "PING 1"
 * on the trades channel (and on every portfolio channel) and tells the info
 * listeners how long the answer has been awaited; the trades parser hands
 * every answer to dm_ping_answer. */
#define DM_FILE_ID 8

#include <exception>

#include "dm_internal.h"

/* Ticks between a ping answer and the next ping. */
#define PING_INTERVAL_TICKS 30

static uint64_t system_time_now(void)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

/* Milliseconds from `since` (100-ns units) to `now`, rounded half up. */
static int32_t elapsed_ms(uint64_t now, uint64_t since)
{
    return (int32_t)((now - since + 5000) / 10000);
}

static void ping_tick(zx_dm_connection *dm)
{
    if (dm->state != ZX_DM_STATE_LOGGED_IN || !dm->trades.channel)
        return;
    if (dm->ping_send_time != 0) {
        dm->info.ping_ms = elapsed_ms(system_time_now(), dm->ping_send_time);
        dm_call_info_listeners(dm);
        return;
    }
    if (--dm->ping_countdown > 0)
        return;
    uint64_t now = system_time_now();
    dm_portfolios_ping(dm);
    if (dm->state != ZX_DM_STATE_LOGGED_IN)
        return;
    dm_http_printf(dm->trades.channel, dm, 1, "PING 1\n");
    dm->ping_send_time = now;
}

/* Timer 1 of the socket window, every second. Counted as a call of the
 * window procedure, so that socket events during a nested message loop in
 * an info listener wait until the tick has ended. A C++ exception from a
 * listener ends in std::terminate, as in the window procedure. */
void CALLBACK dm_ping_timer(HWND window, UINT message, UINT_PTR id, DWORD time)
try {
    (void)message;
    (void)id;
    (void)time;
    zx_dm_connection *dm = (zx_dm_connection *)GetWindowLongPtrA(window, GWLP_USERDATA);
    if (!dm)
        return;
    dm_enter(dm);
    ping_tick(dm);
    dm_leave(dm);
} catch (...) {
    std::terminate();
}

/* A ping answer with the server's time; every answer starts the countdown
 * to the next ping afresh. An answer while no ping is outstanding keeps the
 * last round trip: there is no send time to measure from. */
void dm_ping_answer(zx_dm_connection *dm, zx_dm_time server_time)
{
    dm->info.server_time = server_time;
    if (dm->ping_send_time != 0) {
        dm->info.ping_ms = elapsed_ms(system_time_now(), dm->ping_send_time);
        dm->ping_send_time = 0;
    }
    dm->ping_countdown = PING_INTERVAL_TICKS;
    dm_call_info_listeners(dm);
}
