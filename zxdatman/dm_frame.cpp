/* The data manager's frame: process-wide start and end, the connection
 * context from zx_dm_connect to zx_dm_close, the status reports and the
 * abort and teardown path that every failure ends in.
 *
 * Everything a connection does after zx_dm_connect returns runs on the
 * messages of its hidden socket window (dm_window.cpp), on the thread that
 * created it. */
#define DM_FILE_ID 1

#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_query.h"

static const char window_class[] = "ZxAsyncSockWindowClass";

static int initialised;
static char *user_agent_copy;

const char *dm_user_agent(void)
{
    return user_agent_copy ? user_agent_copy : "";
}

/* Copies at most size - 1 characters of text (NULL: empty), NUL-terminated. */
static void copy_cut(char *out, size_t size, const char *text)
{
    size_t n = text ? strlen(text) : 0;
    if (n > size - 1)
        n = size - 1;
    if (n)
        memcpy(out, text, n);
    out[n] = '\0';
}

int zx_dm_init(const char *user_agent)
{
    if (initialised)
        return 0;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0)
        return DM_ERR(ZX_DM_E_GENERAL);
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = dm_window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = window_class;
    if (!RegisterClassA(&wc)) {
        DWORD error = GetLastError();
        WSACleanup();
        SetLastError(error);
        return DM_ERR(ZX_DM_E_SYSTEM);
    }
    size_t n = user_agent ? strlen(user_agent) : 0;
    user_agent_copy = (char *)malloc(n + 1);
    if (!user_agent_copy) {
        UnregisterClassA(window_class, GetModuleHandleA(NULL));
        WSACleanup();
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    memcpy(user_agent_copy, user_agent ? user_agent : "", n + 1);
    initialised = 1;
    return 0;
}

int zx_dm_fini(void)
{
    if (!initialised)
        return 0;
    free(user_agent_copy);
    user_agent_copy = NULL;
    UnregisterClassA(window_class, GetModuleHandleA(NULL));
    WSACleanup();
    initialised = 0;
    return 0;
}

void dm_context_init(zx_dm_connection *dm)
{
    list_init(&dm->info_listeners);
    list_init(&dm->open_requests);
    list_init(&dm->portfolio_channels);
    list_init(&dm->price_series);
    list_init(&dm->bar_requests);
    list_init(&dm->bar_blocks);
    list_init(&dm->queries);
    list_init(&dm->order_requests);
    dm_stream_init(&dm->trades, dm_parse_trades);
    dm_stream_init(&dm->orders, dm_parse_book);
    dm_stream_init(&dm->quotes, dm_parse_quotes);
    dm_stream_init(&dm->messages, dm_parse_messages);
}

int zx_dm_connect(const char *host, int port, const char *login, const char *password,
                  const char *reserved, zx_dm_connection **out, zx_dm_status_callback cb,
                  void *user)
{
    (void)reserved;
    if (!initialised || !out)
        return DM_ERR(ZX_DM_E_GENERAL);
    zx_dm_connection *dm = (zx_dm_connection *)calloc(1, sizeof *dm);
    if (!dm)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    dm->server_address.sin_family = AF_INET;
    dm->server_address.sin_port = htons((u_short)port);
    dm->port = port;
    copy_cut(dm->host, sizeof dm->host, host);
    copy_cut(dm->login, sizeof dm->login, login);
    copy_cut(dm->password, sizeof dm->password, password);
    dm->status_cb = cb;
    dm->user = user;
    dm->state = ZX_DM_STATE_CREATED;
    dm_context_init(dm);

    HWND window = CreateWindowExA(0, window_class, "ZxAsyncSockWindow", WS_POPUP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL,
                                  GetModuleHandleA(NULL), dm);
    if (!window) {
        free(dm);
        return DM_ERR(ZX_DM_E_SYSTEM);
    }
    dm->window = window;
    *out = dm;
    return 0;
}

void dm_set_state(zx_dm_connection *dm, int state, int code)
{
    dm->state = state;
    if (dm->status_cb)
        dm->status_cb(dm->user, dm, state, code);
}

void dm_release_requests(zx_dm_connection *dm)
{
    if (dm->lookup) {
        WSACancelAsyncRequest(dm->lookup);
        dm->lookup = NULL;
    }
    if (dm->window) {
        KillTimer(dm->window, DM_PING_TIMER);
        KillTimer(dm->window, DM_LOGIN_TIMER);
    }
    /* Queued queries report their failure and are freed, order commands in
     * flight are freed without their callbacks (queries first, so that a
     * command a query's callback sends goes too), and the portfolio
     * channels end without telling their listeners. */
    dm_queries_teardown(dm);
    dm_commands_teardown(dm);
    dm_portfolios_teardown(dm);
    while (!list_is_empty(&dm->open_requests))
        dm_http_destroy(list_entry(dm->open_requests.next, dm_http, link));
    dm->login_request = NULL;
    dm->trades.channel = NULL;
    dm->orders.channel = NULL;
    dm->quotes.channel = NULL;
    dm->messages.channel = NULL;
    dm->bar_download = NULL;
}

int dm_may_request(const zx_dm_connection *dm)
{
    return dm->state == ZX_DM_STATE_LOGGED_IN && !dm->closing;
}

void dm_teardown(zx_dm_connection *dm)
{
    dm_release_requests(dm);
    /* A close begun in one of the teardown's callbacks reports nothing. */
    if (!dm->closing)
        PostMessageA(dm->window, WM_USER_CLOSED, 0, 0);
}

/* Every failure after zx_dm_connect returned ends here. The first failure
 * wins: a later one keeps its state, line and text and only repeats the
 * teardown. Counted as a call of the window procedure: an abort also runs
 * inside callers' own calls (a request whose socket cannot be opened), and
 * a close from its callbacks must not free the context under it. */
void dm_abort(zx_dm_connection *dm, int value, const char *text)
{
    if (dm->closing)
        return;
    dm_enter(dm);
    if (dm->state != ZX_DM_STATE_FAILED) {
        dm->state = ZX_DM_STATE_FAILED;
        dm->error_line = ZX_DM_ERROR_LINE(value);
        copy_cut(dm->reason, sizeof dm->reason, text);
        if (dm->status_cb)
            dm->status_cb(dm->user, dm, ZX_DM_STATE_FAILED, ZX_DM_ERROR_CODE(value));
    }
    dm_teardown(dm);
    dm_leave(dm);
}

int zx_dm_disconnect(zx_dm_connection *dm, const char *reason)
{
    if (!dm || dm->closing)
        return 0;
    dm->state = ZX_DM_STATE_FAILED;
    copy_cut(dm->reason, sizeof dm->reason, reason ? reason : "disconnected by user.");
    PostMessageA(dm->window, WM_USER_DISCONNECT, 0, 0);
    return 0;
}

/* Frees the context. Expected after status -2; a context whose teardown has
 * not run gets its requests, lookup and timer released here (queued queries
 * report their failure meanwhile). No callback of the connection runs
 * afterwards.
 *
 * The context is marked closing before anything else: the callbacks of the
 * release can then start no request (a query issued again from its own
 * failure callback would be failed again without end), a close or
 * disconnect from them does nothing, and the window no longer hands its
 * messages to the context, so a nested message loop in them cannot report
 * the end of a teardown (whose callback might close a second time). Called
 * while a message of the connection is being handled (from one of its
 * callbacks), the context is freed when the outermost call has ended. */
int zx_dm_close(zx_dm_connection *dm)
{
    if (!dm || dm->closing)
        return 0;
    dm->closing = 1;
    if (dm->window)
        SetWindowLongPtrA(dm->window, GWLP_USERDATA, 0);
    dm_release_requests(dm);
    if (dm->nesting == 0)
        dm_close_finish(dm);
    return 0;
}

void dm_close_finish(zx_dm_connection *dm)
{
    HWND window = dm->window;
    dm->window = NULL;
    if (window)
        DestroyWindow(window);
    dm_stream_close(&dm->messages);
    dm_stream_close(&dm->trades);
    dm_stream_close(&dm->orders);
    dm_stream_close(&dm->quotes);
    dm_free_info_listeners(dm);
    /* Price series and queued bar requests are freed here once they exist. */
    dm_login_data_free(&dm->login_data);
    dm->ping_send_time = 0;
    free(dm);
}

int zx_dm_get_errline(zx_dm_connection *dm)
{
    return dm ? dm->error_line : 0;
}

const char *zx_dm_get_error_text(zx_dm_connection *dm)
{
    return dm ? dm->reason : "";
}
