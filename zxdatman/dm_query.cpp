/* The query queue: zbin GET requests that run one at a time per
 * connection, in the order they were issued. Each query's parser turns the
 * reply body into records and reports once; a query that ends without its
 * reply reports its failure instead (see dm_query.h), so no caller waits
 * for ever. */
#define DM_FILE_ID 30

#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_query.h"

static char *copy_or_null(const char *text, int *failed)
{
    if (!text)
        return NULL;
    char *copy = strdup(text);
    if (!copy)
        *failed = 1;
    return copy;
}

static void unlink_query(dm_query *query)
{
    list_unlink(&query->link);
    list_init(&query->link);
}

/* Reports the query's failure unless it has reported already. */
static void report_failure(zx_dm_connection *dm, dm_query *query, int status)
{
    if (query->callback && query->failure)
        query->failure(dm, query, status);
    query->callback = NULL;
}

void dm_query_free(dm_query *query, zx_dm_connection *dm)
{
    unlink_query(query);
    if (query->request) {
        dm_http_destroy(query->request);
        query->request = NULL;
    }
    if (query->completion)
        query->completion(dm, query);
    free(query->results);
    free(query->key1);
    free(query->key2);
    free(query);
}

/* Opens the query at the head of the queue unless it runs already. A
 * failed open reports and frees that query and aborts the connection
 * (whose teardown reports the rest). */
static void start_next(zx_dm_connection *dm)
{
    if (list_is_empty(&dm->queries))
        return;
    dm_query *next = list_entry(dm->queries.next, dm_query, link);
    if (next->opened)
        return;
    int r = dm_http_open(next->request, dm, &dm->server_address);
    if (r >= 0) {
        next->opened = 1;
        return;
    }
    int wsa_error = WSAGetLastError();
    unlink_query(next);
    report_failure(dm, next, r);
    dm_query_free(next, dm);
    WSASetLastError(wsa_error);
    dm_abort(dm, r, NULL);
}

int dm_query_start(zx_dm_connection *dm, const char *url, dm_query_parser parser,
                   dm_query_completion completion, dm_query_failure failure, const char *key1,
                   const char *key2, int64_t number, void *callback, void *user)
{
    if (!callback)
        return DM_ERR(ZX_DM_E_GENERAL);
    if (!dm_may_request(dm))
        return DM_ERR(ZX_DM_E_NOT_CONNECTED);
    dm_http *http = dm_http_create(1);
    if (!http)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    int r = dm_http_printf(http, dm, 0, "GET %s&%s HTTP/1.0\r\nUser-Agent: %s\r\nHost: %s:%d\r\n\r\n",
                           url, dm->login_data.session_cookie, dm_user_agent(), dm->host,
                           (int)dm->port);
    dm_query *query = r < 0 ? NULL : (dm_query *)calloc(1, sizeof *query);
    if (!query) {
        dm_http_destroy(http);
        return r < 0 ? r : DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    list_init(&query->link);
    http->user = query;
    http->on_failure = dm_query_failed;
    http->on_data = dm_query_data;
    query->request = http;
    query->parser = parser;
    query->completion = completion;
    query->failure = failure;
    int failed = 0;
    query->key1 = copy_or_null(key1, &failed);
    query->key2 = copy_or_null(key2, &failed);
    query->number = number;
    query->callback = callback;
    query->user = user;
    if (failed) {
        query->callback = NULL;
        dm_query_free(query, dm);
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    if (list_is_empty(&dm->queries)) {
        r = dm_http_open(http, dm, &dm->server_address);
        if (r < 0) {
            /* Refused at once: the caller has the value, no callback. */
            int wsa_error = WSAGetLastError();
            query->callback = NULL;
            dm_query_free(query, dm);
            WSASetLastError(wsa_error);
            dm_abort(dm, r, NULL);
            return r;
        }
        query->opened = 1;
    }
    list_add_tail(&query->link, &dm->queries);
    return 0;
}

int dm_query_data(zx_dm_connection *dm, void *user, const char *data, int len)
{
    dm_query *query = (dm_query *)user;
    if (len > 0) {
        /* The parser may call out, and the callee may end the connection,
         * whose teardown then only retires this query. */
        query->busy++;
        int r = query->parser(dm, query, data, len);
        query->busy--;
        if (query->retired) {
            dm_query_free(query, dm);
            return r < 0 ? r : 0;
        }
        query->partial = r == 0;
        return r;
    }
    /* The server has closed the connection; its HTTP object is gone. The
     * query leaves the queue first, so nothing its callback starts or ends
     * can reach it. */
    query->request = NULL;
    unlink_query(query);
    int r = query->parser(dm, query, NULL, 0);
    report_failure(dm, query, r < 0 ? r : DM_ERR(ZX_DM_E_STREAM_ENDED));
    dm_query_free(query, dm);
    start_next(dm);
    return 0;
}

void dm_query_failed(zx_dm_connection *dm, void *user, int value, const char *text)
{
    (void)text;
    dm_query *query = (dm_query *)user;
    int wsa_error = WSAGetLastError();
    query->request = NULL;
    unlink_query(query);
    report_failure(dm, query, value);
    dm_query_free(query, dm);
    WSASetLastError(wsa_error);
    dm_abort(dm, value, NULL);
}

void dm_queries_teardown(zx_dm_connection *dm)
{
    while (!list_is_empty(&dm->queries)) {
        dm_query *query = list_entry(dm->queries.next, dm_query, link);
        unlink_query(query);
        if (query->request) {
            dm_http_destroy(query->request);
            query->request = NULL;
        }
        report_failure(dm, query, DM_ERR(ZX_DM_E_NOT_CONNECTED));
        if (query->busy)
            query->retired = 1;
        else
            dm_query_free(query, dm);
    }
}
