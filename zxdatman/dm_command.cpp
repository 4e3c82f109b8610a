/* Order-command transport: GET (or POST) requests with a plain-text reply,
 * each on an HTTP connection of its own, sent at once however many are in
 * flight. The lines of the reply's tag block go to the command's
 * completion, the order number comes from the "X-Order-NO" header, and the
 * callback runs once when the server closes the connection. */
#define DM_FILE_ID 32

#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_query.h"

static_assert(DM_COMMAND_IN_BLOCK == DM_HTTP_USER_FLAG, "the in-block flag is the user flag");

static char *copy_or_null(const char *text, int *failed)
{
    if (!text)
        return NULL;
    char *copy = strdup(text);
    if (!copy)
        *failed = 1;
    return copy;
}

void dm_command_free(dm_command *command)
{
    list_unlink(&command->link);
    list_init(&command->link);
    if (command->request) {
        dm_http_destroy(command->request);
        command->request = NULL;
    }
    free(command->reply);
    free(command->portfolio);
    free(command->exchange);
    free(command->security);
    free(command);
}

int dm_command_open(zx_dm_connection *dm, dm_http *http, int with_header, const char *tag,
                    dm_command_completion completion, const char *portfolio,
                    const char *exchange, const char *security, int64_t number, void *callback,
                    void *user, int cookie)
{
    dm_command *command = (dm_command *)calloc(1, sizeof *command);
    if (!command) {
        dm_http_destroy(http);
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    list_init(&command->link);
    http->user = command;
    http->on_failure = dm_command_failed;
    http->on_data = dm_command_data;
    http->on_header = with_header ? dm_command_header : NULL;
    command->request = http;
    command->tag = tag;
    command->completion = completion;
    int failed = 0;
    command->portfolio = copy_or_null(portfolio, &failed);
    command->exchange = copy_or_null(exchange, &failed);
    command->security = copy_or_null(security, &failed);
    command->number = number;
    command->callback = callback;
    command->user = user;
    command->cookie = cookie;
    if (failed) {
        dm_command_free(command);
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    int r = dm_http_open(http, dm, &dm->server_address);
    if (r < 0) {
        int wsa_error = WSAGetLastError();
        dm_command_free(command);
        WSASetLastError(wsa_error);
        dm_abort(dm, r, NULL);
        return r;
    }
    list_add_tail(&command->link, &dm->order_requests);
    return 0;
}

int dm_command_send(zx_dm_connection *dm, const char *url, const char *tag,
                    dm_command_completion completion, const char *portfolio,
                    const char *exchange, const char *security, int64_t number, void *callback,
                    void *user, int cookie)
{
    if (!callback)
        return DM_ERR(ZX_DM_E_GENERAL);
    if (!dm_may_request(dm))
        return DM_ERR(ZX_DM_E_NOT_CONNECTED);
    dm_http *http = dm_http_create(0);
    if (!http)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    int r = dm_http_printf(http, dm, 0, "GET %s&%s HTTP/1.0\r\nUser-Agent: %s\r\nHost: %s:%d\r\n\r\n",
                           url, dm->login_data.session_cookie, dm_user_agent(), dm->host,
                           (int)dm->port);
    if (r < 0) {
        dm_http_destroy(http);
        return r;
    }
    return dm_command_open(dm, http, 1, tag, completion, portfolio, exchange, security, number,
                           callback, user, cookie);
}

void dm_command_header(zx_dm_connection *dm, void *user, char *name, char *value)
{
    (void)dm;
    dm_command *command = (dm_command *)user;
    if (value && strstr(name, "X-Order-NO"))
        dm_parse_int64_text(value, &command->number);
}

int dm_command_data(zx_dm_connection *dm, void *user, const char *data, int len)
{
    dm_command *command = (dm_command *)user;
    if (len > 0)
        return dm_command_take_lines(dm, command, &command->request->flags, data, len);
    /* The server has closed the connection; its HTTP object is gone. The
     * command leaves the list before its callback runs, so a teardown that
     * the callee causes cannot free it under us. */
    command->request = NULL;
    list_unlink(&command->link);
    list_init(&command->link);
    command->completion(dm, command, NULL);
    dm_command_free(command);
    return 0;
}

void dm_command_failed(zx_dm_connection *dm, void *user, int value, const char *text)
{
    (void)text;
    dm_command *command = (dm_command *)user;
    int wsa_error = WSAGetLastError();
    command->request = NULL;
    dm_command_free(command);
    WSASetLastError(wsa_error);
    dm_abort(dm, value, NULL);
}

void dm_commands_teardown(zx_dm_connection *dm)
{
    while (!list_is_empty(&dm->order_requests))
        dm_command_free(list_entry(dm->order_requests.next, dm_command, link));
}
