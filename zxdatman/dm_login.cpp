/* The login: one HTTP POST whose plain-text reply of sections gives the
 * session cookie, the capabilities and update lines, the user's portfolios,
 * the exchange codes and the news channel names. When the reply ends the
 * trades channel opens and the ping timer starts (dm_ping.cpp). Also the
 * getters of the login data and the checks of exchange and portfolio
 * arguments. */
#define DM_FILE_ID 7

#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"

/* The section of the login reply being read, kept in the login request's
 * user field. */
enum login_section {
    SECTION_NONE = 0,
    SECTION_COOKIE,
    SECTION_CAPS,
    SECTION_UPDATE,
    SECTION_PORTFOLIOS,
    SECTION_EXCHANGES,
    SECTION_NEWS
};

static const struct {
    const char *tag;
    enum login_section section;
} section_tags[] = {
    {"<cookie>", SECTION_COOKIE},         {"<caps>", SECTION_CAPS},
    {"<update>", SECTION_UPDATE},         {"<portfolios>", SECTION_PORTFOLIOS},
    {"<exchanges>", SECTION_EXCHANGES},   {"<news>", SECTION_NEWS},
};

static char *copy_range(const char *from, size_t length)
{
    char *copy = (char *)malloc(length + 1);
    if (copy) {
        memcpy(copy, from, length);
        copy[length] = '\0';
    }
    return copy;
}

static char *copy_text(const char *text)
{
    return copy_range(text, strlen(text));
}

/* Appends a copy of text to a growing array of texts; out of memory drops
 * the entry. */
static void append_text(char ***array, int32_t *count, const char *text, size_t length)
{
    char *copy = copy_range(text, length);
    if (!copy)
        return;
    char **grown = (char **)realloc(*array, sizeof(char *) * (size_t)(*count + 1));
    if (!grown) {
        free(copy);
        return;
    }
    grown[(*count)++] = copy;
    *array = grown;
}

/* "name\tversion\ttext[\t...]": the version's leading decimal digits become
 * hexadecimal nibbles shifted left by 8 bits (2116 -> 0x211600). */
static void take_update_line(zx_dm_connection *dm, const char *line)
{
    const char *tab1 = strchr(line, '\t');
    const char *tab2 = tab1 ? strchr(tab1 + 1, '\t') : NULL;
    if (!tab2)
        return;
    uint64_t version = 0;
    for (const char *p = tab1 + 1; *p >= '0' && *p <= '9'; p++)
        version = version * 16 + (uint64_t)(*p - '0');
    const char *text = tab2 + 1;
    const char *tab3 = strchr(text, '\t');
    char *name = copy_range(line, (size_t)(tab1 - line));
    char *copy = copy_range(text, tab3 ? (size_t)(tab3 - text) : strlen(text));
    if (!name || !copy) {
        free(name);
        free(copy);
        return;
    }
    free(dm->update_name);
    free(dm->update_text);
    dm->update_name = name;
    dm->update_version = version << 8;
    dm->update_text = copy;
}

/* "exchange\tportfolio[\tstatus[\t...]]" gives one account. */
static void take_portfolio_line(zx_dm_connection *dm, const char *line)
{
    const char *tab1 = strchr(line, '\t');
    if (!tab1)
        return;
    const char *code = tab1 + 1;
    const char *tab2 = strchr(code, '\t');
    size_t code_length = tab2 ? (size_t)(tab2 - code) : strlen(code);
    int status = 0;
    if (tab2) {
        const char *field = tab2 + 1;
        const char *tab3 = strchr(field, '\t');
        char *copy = copy_range(field, tab3 ? (size_t)(tab3 - field) : strlen(field));
        if (copy) {
            status = atoi(copy);
            free(copy);
        }
    }
    zx_dm_account account;
    account.code1 = copy_range(code, code_length);
    account.code2 = copy_range(code, code_length);
    account.portfolio = copy_range(code, code_length);
    account.exchange = copy_range(line, (size_t)(tab1 - line));
    account.status = (uint8_t)status;
    zx_dm_account *grown = NULL;
    if (account.code1 && account.code2 && account.portfolio && account.exchange)
        grown = (zx_dm_account *)realloc(dm->accounts,
                                         sizeof(zx_dm_account) * (size_t)(dm->account_count + 1));
    if (!grown) {
        free(account.code1);
        free(account.code2);
        free(account.portfolio);
        free(account.exchange);
        return;
    }
    dm->accounts = grown;
    dm->accounts[dm->account_count++] = account;
}

static size_t cut_at_blank(const char *line)
{
    return strcspn(line, "\t ");
}

static void take_line(zx_dm_connection *dm, dm_http *request, const char *line)
{
    for (size_t i = 0; i < sizeof section_tags / sizeof section_tags[0]; i++) {
        if (strcmp(line, section_tags[i].tag) == 0) {
            request->user = (void *)(uintptr_t)section_tags[i].section;
            return;
        }
    }
    if (line[0] == '<' && line[1] == '/') {
        request->user = (void *)(uintptr_t)SECTION_NONE;
        return;
    }
    switch ((enum login_section)(uintptr_t)request->user) {
    case SECTION_COOKIE:
        if (line[0]) {
            size_t n = strlen(line);
            if (n > sizeof dm->session_cookie - 1)
                n = sizeof dm->session_cookie - 1;
            memcpy(dm->session_cookie, line, n);
            dm->session_cookie[n] = '\0';
        }
        break;
    case SECTION_CAPS: {
        char *caps = copy_text(line);
        if (caps) {
            free(dm->caps);
            dm->caps = caps;
        }
        break;
    }
    case SECTION_UPDATE:
        take_update_line(dm, line);
        break;
    case SECTION_PORTFOLIOS:
        take_portfolio_line(dm, line);
        break;
    case SECTION_EXCHANGES:
        append_text(&dm->exchanges, &dm->exchange_count, line, cut_at_blank(line));
        break;
    case SECTION_NEWS:
        append_text(&dm->news, &dm->news_count, line, cut_at_blank(line));
        break;
    case SECTION_NONE:
        break;
    }
}

/* The reply has ended (the server closed): the trades channel opens, the
 * ping timer starts and the connection is logged in, unless a disconnect
 * was requested meanwhile. */
static void login_ended(zx_dm_connection *dm)
{
    dm->login_request = NULL;
    if (dm->state != ZX_DM_STATE_CONNECTING && dm->state != ZX_DM_STATE_CONNECTED)
        return;
    if (dm_stream_open(dm, &dm->trades, "/zx2/trades-zbin") < 0)
        return; /* the connection has been aborted */
    dm->ping_countdown = 1;
    SetTimer(dm->window, DM_PING_TIMER, 1000, dm_ping_timer);
    dm_set_state(dm, ZX_DM_STATE_LOGGED_IN, 0);
}

/* Data callback of the login request: takes complete lines only (ended by
 * CR or LF; runs of CR and LF, so empty lines, are skipped) and returns the
 * bytes up to the first incomplete line. */
static int login_data(zx_dm_connection *dm, void *user, const char *data, int len)
{
    (void)user;
    if (!data) {
        login_ended(dm);
        return 0;
    }
    dm_http *request = dm->login_request;
    int pos = 0;
    for (;;) {
        while (pos < len && (data[pos] == '\r' || data[pos] == '\n'))
            pos++;
        int end = pos;
        while (end < len && data[end] != '\r' && data[end] != '\n')
            end++;
        if (end >= len)
            return pos;
        char *line = copy_range(data + pos, (size_t)(end - pos));
        if (!line)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        if (request)
            take_line(dm, request, line);
        free(line);
        pos = end + 1;
    }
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
    request->user = (void *)(uintptr_t)SECTION_NONE;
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
    dm_set_state(dm, ZX_DM_STATE_CONNECTING, 0);
}

int zx_dm_get_update_version(zx_dm_connection *dm, const char **name, uint64_t *version,
                             const char **text)
{
    if (name)
        *name = dm->update_name;
    if (version)
        *version = dm->update_version;
    if (text)
        *text = dm->update_text;
    return 0;
}

int zx_dm_get_caps(zx_dm_connection *dm, const char **caps)
{
    if (caps)
        *caps = dm->caps;
    return 0;
}

int zx_dm_get_exchanges(zx_dm_connection *dm, zx_dm_names_callback cb, void *user)
{
    if (cb)
        cb(user, dm, 0, dm->exchanges, dm->exchange_count);
    return 0;
}

int zx_dm_get_news_channels(zx_dm_connection *dm, zx_dm_names_callback cb, void *user)
{
    if (cb)
        cb(user, dm, 0, dm->news, dm->news_count);
    return 0;
}

int zx_dm_get_user_accounts(zx_dm_connection *dm, zx_dm_accounts_callback cb, void *user)
{
    if (cb)
        cb(user, dm, 0, dm->accounts, dm->account_count);
    return 0;
}

int dm_check_exchange(zx_dm_connection *dm, const char *exchange)
{
    for (int i = 0; exchange && i < dm->exchange_count; i++)
        if (strcmp(dm->exchanges[i], exchange) == 0)
            return 0;
    return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
}

int dm_check_portfolio(zx_dm_connection *dm, const char *portfolio)
{
    for (int i = 0; portfolio && i < dm->account_count; i++)
        if (strcmp(dm->accounts[i].portfolio, portfolio) == 0)
            return 0;
    return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
}
