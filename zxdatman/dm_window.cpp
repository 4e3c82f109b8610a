/* The hidden socket window of a connection: its window procedure receives
 * the WinSock events of every request of the connection and the
 * connection's own messages.
 *
 * Callbacks reach the server program, whose COM calls run nested message
 * loops that can dispatch this window's messages while a callback is still
 * running. The nesting counter makes socket events and the end-of-teardown
 * report that arrive during such a nested dispatch wait until the outermost
 * call has finished, so no handler of a connection runs inside another and
 * the context is never closed under a running handler.
 *
 * A C++ exception from a callback must not unwind through the system's
 * frames that called the procedures here: they catch it and call
 * std::terminate, whose handler the program chooses (the server program
 * treats it as a crash). */
#define DM_FILE_ID 2

#include <exception>

#include "dm_internal.h"
#include "dm_bars_internal.h"

/* Bar-request processing runs on WM_USER_PRICES and WM_USER_CLOSED. */
static void process_bar_requests(zx_dm_connection *dm)
{
    dm_process_bar_requests(dm);
}

static dm_http *find_request(zx_dm_connection *dm, SOCKET socket)
{
    list_node *head = &dm->open_requests;
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_http *http = list_entry(n, dm_http, link);
        if (http->socket == socket)
            return http;
    }
    return NULL;
}

static void dispatch_socket_event(zx_dm_connection *dm, dm_http *http, int event, int error)
{
    switch (event) {
    case FD_READ:
        dm_http_on_read(http, dm, error);
        break;
    case FD_WRITE:
        dm_http_on_write(http, dm, error);
        break;
    case FD_CONNECT:
        if (error)
            dm_http_on_write(http, dm, error);
        else
            dm_trace("WM_USER_SOCK Error ... \n");
        break;
    case FD_CLOSE:
        dm_trace("WM_USER_SOCK Remote Close ... \n");
        dm_http_on_close(http, dm, error);
        break;
    }
}

static void on_socket_message(zx_dm_connection *dm, WPARAM wparam, LPARAM lparam)
{
    SOCKET socket = (SOCKET)wparam;
    int event = WSAGETSELECTEVENT(lparam);
    int error = WSAGETSELECTERROR(lparam);
    dm_trace("WM_USER_SOCK ... %d ", (int)socket);
    if (error == WSAENOTSOCK) {
        dm_trace("WM_USER_SOCK Error  WSAENOTSOCK... \n");
        return;
    }
    dm_http *http = find_request(dm, socket);
    if (!http) {
        dm_trace("WM_USER_SOCK : no listener! <<  socket_id : %d  \n", (int)socket);
        return;
    }
    dm_trace("WM_USER_SOCK : listener found << socket id : %d  => %08x \n", (int)socket,
             (unsigned)(uintptr_t)http);
    if (dm->nesting > 1) {
        uint16_t deferred = (uint16_t)(event & DM_DEFERRED_SOCKET_EVENTS);
        dm->deferred_events |= deferred;
        http->deferred_events |= deferred;
        http->deferred_error = (uint16_t)error;
        return;
    }
    dispatch_socket_event(dm, http, event, error);
}

/* Handles the deferred socket events one at a time, restarting the scan
 * after each (the handler may have destroyed objects), until a whole scan
 * finds none. For one object a connect error comes first, then write, then
 * read or close. */
static void replay_socket_events(zx_dm_connection *dm)
{
    for (;;) {
        dm_http *http = NULL;
        list_node *head = &dm->open_requests;
        for (list_node *n = head->next; n != head; n = n->next) {
            dm_http *candidate = list_entry(n, dm_http, link);
            if (candidate->deferred_events) {
                http = candidate;
                break;
            }
        }
        if (!http || dm->closing)
            return;
        int error = http->deferred_error;
        if (http->deferred_events & FD_CONNECT) {
            http->deferred_events &= ~FD_CONNECT;
            if (error)
                dm_http_on_write(http, dm, error);
        } else if (http->deferred_events & FD_WRITE) {
            http->deferred_events &= ~FD_WRITE;
            dm_http_on_write(http, dm, error);
        } else {
            int close = http->deferred_events & FD_CLOSE;
            http->deferred_events &= ~(FD_READ | FD_CLOSE);
            if (close)
                dm_http_on_close(http, dm, error);
            else
                dm_http_on_read(http, dm, error);
        }
    }
}

/* The end of the teardown: bar requests complete, then status -2 as the
 * very last action (the callback may close the context). Called with this
 * call counted in the nesting counter; returns with it no longer counted. */
static void report_closed(zx_dm_connection *dm)
{
    process_bar_requests(dm);
    dm->nesting--;
    if (dm->closing) {
        if (dm->nesting == 0)
            dm_close_finish(dm);
        return;
    }
    if (dm->closed_reported)
        return;
    dm->closed_reported = 1;
    if (dm->status_cb)
        dm->status_cb(dm->user, dm, ZX_DM_STATE_CLOSED, 0);
}

void dm_enter(zx_dm_connection *dm)
{
    dm->nesting++;
}

int dm_leave(zx_dm_connection *dm)
{
    /* The replays run with this call still counted, so that events arriving
     * during their callbacks are deferred again and picked up here. A close
     * begun meanwhile replays and reports nothing: it frees the context
     * once the outermost call ends. */
    while (dm->nesting == 1 && dm->deferred_events && !dm->closing) {
        uint16_t deferred = dm->deferred_events;
        dm->deferred_events = 0;
        if (deferred & DM_DEFERRED_SOCKET_EVENTS)
            replay_socket_events(dm);
        if (deferred & DM_DEFERRED_CLOSED) {
            dm->deferred_events &= ~DM_DEFERRED_CLOSED;
            report_closed(dm);
            return 0;
        }
    }
    if (--dm->nesting == 0 && dm->closing) {
        dm_close_finish(dm);
        return 0;
    }
    return 1;
}

/* The server address is known: the login starts, unless a disconnect was
 * requested before this message ran. */
static void start_login(zx_dm_connection *dm, u_long address)
{
    dm->server_address.sin_addr.s_addr = address;
    if (dm->state == ZX_DM_STATE_RESOLVING)
        dm_login_start(dm);
}

static void on_init(zx_dm_connection *dm)
{
    dm_trace("WM_USER_INIT ... \n");
    if (dm->state == ZX_DM_STATE_FAILED)
        return;
    dm_set_state(dm, ZX_DM_STATE_RESOLVING, 0);
    u_long address = inet_addr(dm->host);
    if (address != INADDR_NONE) {
        start_login(dm, address);
        return;
    }
    dm->lookup = WSAAsyncGetHostByName(dm->window, WM_USER_DNS, dm->host, dm->lookup_buffer,
                                       sizeof dm->lookup_buffer);
    if (!dm->lookup)
        dm_abort(dm, DM_ERR(ZX_DM_E_SOCKET), NULL);
}

static void on_lookup(zx_dm_connection *dm, WPARAM wparam, LPARAM lparam)
{
    dm_trace("WM_USER_DNS ... \n");
    if (!dm->lookup || (HANDLE)wparam != dm->lookup)
        return;
    dm->lookup = NULL;
    const struct hostent *entry = (const struct hostent *)dm->lookup_buffer;
    if (WSAGETASYNCERROR(lparam) == 0 && entry->h_addrtype == AF_INET && entry->h_addr_list &&
        entry->h_addr_list[0]) {
        u_long address;
        memcpy(&address, entry->h_addr_list[0], sizeof address);
        start_login(dm, address);
        return;
    }
    dm_abort(dm, DM_ERR(ZX_DM_E_HOST_NOT_FOUND), NULL);
}

LRESULT CALLBACK dm_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
try {
    zx_dm_connection *dm = (zx_dm_connection *)GetWindowLongPtrA(window, GWLP_USERDATA);
    if (message == WM_CREATE && !dm) {
        dm = (zx_dm_connection *)((CREATESTRUCTA *)lparam)->lpCreateParams;
        dm_enter(dm);
        dm->window = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)dm);
        PostMessageA(window, WM_USER_INIT, 0, 0);
        dm->nesting--;
        return DefWindowProcA(window, message, wparam, lparam);
    }
    if (!dm)
        return DefWindowProcA(window, message, wparam, lparam);

    dm_enter(dm);
    LRESULT result = 0;
    switch (message) {
    case WM_USER_INIT:
        on_init(dm);
        break;
    case WM_USER_DNS:
        on_lookup(dm, wparam, lparam);
        break;
    case WM_USER_SOCK:
        on_socket_message(dm, wparam, lparam);
        break;
    case WM_USER_PRICES:
        process_bar_requests(dm);
        break;
    case WM_USER_CLOSED:
        if (dm->nesting > 1) {
            dm->deferred_events |= DM_DEFERRED_CLOSED;
            break;
        }
        report_closed(dm);
        return 0;
    case WM_USER_DISCONNECT:
        dm_teardown(dm);
        break;
    default:
        result = DefWindowProcA(window, message, wparam, lparam);
        break;
    }
    dm_leave(dm);
    return result;
} catch (...) {
    std::terminate();
}
