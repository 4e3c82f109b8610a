/* The login: one HTTP POST whose plain-text reply of sections gives the
 * session cookie, the capabilities and update lines, the user's portfolios,
 * the exchange codes and the news channel names (read into the context's
 * login data by dm_login_reply.cpp). When the reply ends with a session
 * the trades channel opens and the ping timer starts (dm_ping.cpp); a reply
 * without one, or a login not complete within its time limit, fails. Also
 * the getters of the login data and the checks of exchange and portfolio
 * arguments. */
#define DM_FILE_ID 7

#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"

int dm_login_timeout_ms = 30000;

static const char login_timed_out[] = "login timed out: no complete reply from the server";
static const char login_incomplete[] = "incomplete login reply: no session cookie";

/* The reply has ended (the server closed): when it gave a session, the
 * trades channel opens, the ping timer starts and the connection is logged
 * in, unless a disconnect was requested meanwhile. A reply without one (cut
 * short, or not a login reply at all) is a failed login. */
static void login_ended(zx_dm_connection *dm)
{
    dm->login_request = NULL;
    KillTimer(dm->window, DM_LOGIN_TIMER);
    if (dm->state != ZX_DM_STATE_CONNECTING && dm->state != ZX_DM_STATE_CONNECTED)
        return;
    int valid = dm_login_reply_check(&dm->login_data);
    if (valid < 0) {
        dm_abort(dm, valid, login_incomplete);
        return;
    }
    if (dm_stream_open(dm, &dm->trades, "/zx2/trades-zbin") < 0)
        return; /* the connection has been aborted */
    dm->ping_countdown = 1;
    SetTimer(dm->window, DM_PING_TIMER, 1000, dm_ping_timer);
    dm_set_state(dm, ZX_DM_STATE_LOGGED_IN, 0);
}

/* Data callback of the login request: the reply's complete lines go into
 * the login data, the current section kept in the request's user field;
 * returns the bytes up to the first incomplete line. */
static int login_data(zx_dm_connection *dm, void *user, const char *data, int len)
{
    (void)user;
    if (!data) {
        login_ended(dm);
        return 0;
    }
    dm_http *request = dm->login_request;
    if (!request)
        return len; /* the login is over: nothing more to read into */
    int section = (int)(uintptr_t)request->user;
    int taken = dm_login_reply_take(&dm->login_data, &section, data, len);
    request->user = (void *)(uintptr_t)section;
    return taken;
}

static void login_connected(zx_dm_connection *dm, void *user, int zero)
{
    (void)user;
    (void)zero;
    if (dm->state == ZX_DM_STATE_CONNECTING)
        dm_set_state(dm, ZX_DM_STATE_CONNECTED, 0);
}

/* The login was refused or its socket failed: the failure text becomes the
 * connection's reason text. */
static void login_failed(zx_dm_connection *dm, void *user, int value, const char *text)
{
    (void)user;
    dm->login_request = NULL;
    if (ZX_DM_ERROR_CODE(value) == ZX_DM_E_UNAUTHORIZED && strcmp(text, "Not authorized") == 0)
        value = DM_ERR(ZX_DM_E_NOT_AUTHORIZED);
    dm_abort(dm, value, text);
}

/* Timer DM_LOGIN_TIMER, once: the login has not completed in time. A
 * server that accepts and never answers, or stops in the middle of its
 * reply, would otherwise hold the connection in its attempt for ever. A
 * stalled server is indistinguishable from a dead link, hence a socket
 * failure (with WSAETIMEDOUT as the thread's WinSock error). */
static void CALLBACK login_timer(HWND window, UINT message, UINT_PTR id, DWORD time)
{
    (void)message;
    (void)time;
    KillTimer(window, id);
    zx_dm_connection *dm = (zx_dm_connection *)GetWindowLongPtrA(window, GWLP_USERDATA);
    if (!dm)
        return;
    dm_enter(dm);
    if (dm->login_request && dm->state != ZX_DM_STATE_FAILED) {
        WSASetLastError(WSAETIMEDOUT);
        dm_abort(dm, DM_ERR(ZX_DM_E_SOCKET), login_timed_out);
    }
    dm_leave(dm);
}

void dm_login_start(zx_dm_connection *dm)
{
    dm_http *request = dm_http_create(0);
    if (!request) {
        dm_abort(dm, DM_ERR(ZX_DM_E_NO_MEMORY), NULL);
        return;
    }
    char *login = dm_url_encode((int)strlen(dm->login), dm->login);
    char *password = dm_url_encode((int)strlen(dm->password), dm->password);
    int result = DM_ERR(ZX_DM_E_NO_MEMORY);
    if (login && password)
        result = dm_http_printf(
            request, dm, 0,
            "POST /zx2/login.php?user=%s HTTP/1.0\r\nUser-Agent: %s\r\nHost: %s:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            "pass=%s\r\n",
            login, dm_user_agent(), dm->host, dm->port, (int)strlen(password) + 5, password);
    free(login);
    free(password);
    if (result < 0) {
        dm_http_destroy(request);
        dm_abort(dm, result, NULL);
        return;
    }
    request->user = (void *)(uintptr_t)DM_LOGIN_SECTION_NONE;
    request->on_connected = login_connected;
    request->on_failure = login_failed;
    request->on_data = login_data;
    dm->login_request = request;
    result = dm_http_open(request, dm, &dm->server_address);
    if (result < 0) {
        int wsa_error = WSAGetLastError();
        dm_http_destroy(request);
        dm->login_request = NULL;
        WSASetLastError(wsa_error);
        dm_abort(dm, result, NULL);
        return;
    }
    /* Before the report: whatever ends the attempt from here on kills it. */
    if (!SetTimer(dm->window, DM_LOGIN_TIMER, (UINT)dm_login_timeout_ms, login_timer))
        dm_trace("login: no time limit, SetTimer failed %d\n", (int)GetLastError());
    dm_set_state(dm, ZX_DM_STATE_CONNECTING, 0);
}

int zx_dm_get_update_version(zx_dm_connection *dm, const char **name, uint64_t *version,
                             const char **text)
{
    if (name)
        *name = dm->login_data.update_name;
    if (version)
        *version = dm->login_data.update_version;
    if (text)
        *text = dm->login_data.update_text;
    return 0;
}

int zx_dm_get_caps(zx_dm_connection *dm, const char **caps)
{
    if (caps)
        *caps = dm->login_data.caps;
    return 0;
}

int zx_dm_get_exchanges(zx_dm_connection *dm, zx_dm_names_callback cb, void *user)
{
    if (!cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    cb(user, dm, 0, dm->login_data.exchanges, dm->login_data.exchange_count);
    return 0;
}

int zx_dm_get_news_channels(zx_dm_connection *dm, zx_dm_names_callback cb, void *user)
{
    if (!cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    cb(user, dm, 0, dm->login_data.news, dm->login_data.news_count);
    return 0;
}

int zx_dm_get_user_accounts(zx_dm_connection *dm, zx_dm_accounts_callback cb, void *user)
{
    if (!cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    cb(user, dm, 0, dm->login_data.accounts, dm->login_data.account_count);
    return 0;
}

int dm_check_exchange(zx_dm_connection *dm, const char *exchange)
{
    return dm_login_check_exchange(&dm->login_data, exchange);
}

int dm_check_portfolio(zx_dm_connection *dm, const char *portfolio)
{
    return dm_login_check_portfolio(&dm->login_data, portfolio);
}
