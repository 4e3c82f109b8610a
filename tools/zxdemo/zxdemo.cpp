// zxdemo.exe HOST PORT LOGIN PASSWORD [SECONDS]: a small driver of the data
// manager. Connects and logs in, prints every connection state, subscribes
// a quote, a trades pair and a book, prints what arrives, and disconnects
// after SECONDS (default 5).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "zxdatman.h"

namespace {

// Drives one connection through the data manager from a single thread. main starts the connection
// and then pumps window messages. on_status prints each state, and at state 4 it calls subscribe,
// which registers the three printing listeners. The file-level connection and closed carry the
// outcome back: at state -2 on_status closes the handle, clears connection and sets closed, which
// ends the pump in main.
const char kExchange[] = "MICEX";
const char kSecurity[] = "SBER";

bool closed;
zx_dm_connection *connection;

const char *state_name(int state)
{
    switch (state) {
    case 1: return "resolving";
    case 2: return "connecting";
    case 3: return "connected";
    case 4: return "logged in";
    case -1: return "failed";
    case -2: return "closed";
    default: return "?";
    }
}

// A field without a value prints as 0.00, so in the output it looks the same as a real zero.
double shown(double v)
{
    return zx_dm_is_no_value(v) ? 0.0 : v;
}

void on_quote(void *, zx_dm_connection *, int, const char *exchange, const char *security,
              const zx_dm_quote *q)
{
    std::printf("quote  %s %s last %.2f bid %.2f ask %.2f volume %.0f\n", exchange, security,
                shown(q->last), shown(q->bid), shown(q->ask), shown(q->volume));
}

void on_trades(void *, zx_dm_connection *, int, const char *exchange, const char *security,
               const zx_dm_trade *trades, int count)
{
    for (int i = 0; i < count; i++)
        std::printf("trade  %s %s #%lld price %.2f volume %.0f\n", exchange, security,
                    (long long)trades[i].tradeno, trades[i].price, trades[i].volume);
}

void on_book(void *, zx_dm_connection *, int, const char *exchange, const char *security,
             const zx_dm_book_row *rows, int count)
{
    std::printf("book   %s %s:", exchange, security);
    for (int i = 0; i < count; i++)
        std::printf(" %c %.2f x %.0f", rows[i].side, rows[i].price, rows[i].volume);
    std::printf("\n");
}

// Each step runs only if the one before returned 0, so rc ends up holding the first failure and a
// single check covers all three calls.
void subscribe(zx_dm_connection *dm)
{
    int rc = zx_dm_add_quote_listener(dm, kExchange, kSecurity, on_quote, nullptr);
    if (rc == 0)
        rc = zx_dm_add_trades_listener(dm, kExchange, kSecurity, on_trades, nullptr);
    if (rc == 0)
        rc = zx_dm_add_orders_listener(dm, kExchange, kSecurity, on_book, nullptr);
    if (rc < 0)
        std::printf("subscription refused: code %d\n", ZX_DM_ERROR_CODE(rc));
    else
        std::printf("subscribed %s %s: quotes, trades, book\n", kExchange, kSecurity);
}

void on_status(void *, zx_dm_connection *dm, int state, int code)
{
    if (state == -1)
        std::printf("state -1 (%s): code %d, \"%s\"\n", state_name(state), code,
                    zx_dm_get_error_text(dm));
    else
        std::printf("state %d (%s)\n", state, state_name(state));
    std::fflush(stdout);
    if (state == 4)
        subscribe(dm);
    // Clearing connection keeps main from using the handle after it is closed here. State -1 sets
    // neither variable, so after a failure the pump runs on until its time is up or state -2
    // arrives.
    if (state == -2) {
        zx_dm_close(dm);
        connection = nullptr;
        closed = true;
    }
}

// Pumps messages until `done` or the time is up.
void pump(DWORD ms, const bool *done)
{
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: start 0xFFFFFF00 and now
    // 0x00000100 give 0x200, or 512 ms. With ms 0 the loop ends before any message is dispatched.
    while (!(done && *done) && GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Sleeps until new input arrives, but at most 50 ms, so the time limit is checked even
        // when no messages come.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: zxdemo HOST PORT LOGIN PASSWORD [SECONDS]\n");
        return 2;
    }
    int seconds = argc > 5 ? std::atoi(argv[5]) : 5;
    if (zx_dm_init("zarnocom/2,2,116,1020/Feb 14 2012:18:16:27") < 0) {
        std::fprintf(stderr, "zx_dm_init failed\n");
        return 1;
    }
    int rc = zx_dm_connect(argv[1], std::atoi(argv[2]), argv[3], argv[4], nullptr, &connection,
                           on_status, nullptr);
    if (rc < 0) {
        std::fprintf(stderr, "zx_dm_connect failed: code %d\n", ZX_DM_ERROR_CODE(rc));
        return 1;
    }
    pump((DWORD)seconds * 1000, &closed);
    // Still set only if state -2 has not come yet. The traffic figures are read before the
    // disconnect, while the handle is open, and the second pump gives the closing state up to five
    // seconds to arrive.
    if (connection) {
        zx_dm_info info;
        zx_dm_get_info(connection, &info);
        std::printf("traffic: %llu bytes sent, %llu received, ping %d ms\n",
                    (unsigned long long)info.bytes_send, (unsigned long long)info.bytes_rcvd,
                    info.ping_ms);
        zx_dm_disconnect(connection, nullptr);
        pump(5000, &closed);
    }
    zx_dm_fini();
    return closed ? 0 : 1;
}
