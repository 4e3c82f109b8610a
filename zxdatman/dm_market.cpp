/* Builders of the market and directory queries: trade history of a
 * security, daily value history of a portfolio, the symbol directory, the
 * trading schedule of an exchange and the message history of a channel.
 *
 * Caller texts are percent-encoded into the request path, so that none can
 * add query items, end the request line or start a header; the callbacks
 * get them back as given. */
#define DM_FILE_ID 34

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_market.h"

/* Times travel as their digits YYYYMMDDHHMMSS: the packed time without its
 * two low zero nibbles, in hexadecimal. */
static uint64_t time_digits(zx_dm_time t)
{
    return t >> 8;
}

/* A new text formatted in full; NULL when out of memory. */
static char *format_path(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(NULL, 0, format, args);
    va_end(args);
    if (length < 0)
        return NULL;
    char *path = (char *)malloc((size_t)length + 1);
    if (!path)
        return NULL;
    va_start(args, format);
    vsnprintf(path, (size_t)length + 1, format, args);
    va_end(args);
    return path;
}

static char *encode(const char *text)
{
    return dm_url_encode((int)strlen(text), text);
}

/* Issues the query on `path` (owned here) with the texts it encoded. */
static int start(zx_dm_connection *dm, char *path, char *encoded1, char *encoded2,
                 dm_query_parser parser, dm_query_completion completion, dm_query_failure failure,
                 const char *key1, const char *key2, void *cb, void *user)
{
    free(encoded1);
    free(encoded2);
    if (!path)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    int r = dm_query_start(dm, path, parser, completion, failure, key1, key2, 0, cb, user);
    free(path);
    return r;
}

int zx_dm_get_trades(zx_dm_connection *dm, const char *exchange, const char *security,
                     int64_t from, int count, zx_dm_trades_callback cb, void *user)
{
    if (!exchange || dm_check_exchange(dm, exchange) < 0)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    if (!security)
        return DM_ERR(ZX_DM_E_GENERAL);
    char *e = encode(exchange), *s = encode(security);
    char *path = e && s ? format_path("/zx2/get-trades-zbin.php?exchange=%s&security=%s&from=%" PRId64
                                      "&count=%d",
                                      e, s, from, count)
                        : NULL;
    return start(dm, path, e, s, dm_parse_trade_history, NULL, dm_trade_history_failed, exchange,
                 security, (void *)cb, user);
}

int zx_dm_get_trades_by_time(zx_dm_connection *dm, const char *exchange, const char *security,
                             zx_dm_time since, zx_dm_time till, zx_dm_trades_callback cb,
                             void *user)
{
    if (!exchange || dm_check_exchange(dm, exchange) < 0)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    if (!security)
        return DM_ERR(ZX_DM_E_GENERAL);
    char *e = encode(exchange), *s = encode(security);
    char *path = e && s ? format_path("/zx2/get-trades-zbin.php?exchange=%s&security=%s&since=%" PRIx64
                                      "&till=%" PRIx64,
                                      e, s, time_digits(since), time_digits(till))
                        : NULL;
    return start(dm, path, e, s, dm_parse_trade_history, NULL, dm_trade_history_failed, exchange,
                 security, (void *)cb, user);
}

int zx_dm_get_portf_hist(zx_dm_connection *dm, const char *portfolio, zx_dm_time since, int count,
                         zx_dm_value_history_callback cb, void *user)
{
    if (!portfolio || dm_check_portfolio(dm, portfolio) < 0)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    char *p = encode(portfolio);
    char *path = NULL;
    if (p && since == 0)
        path = format_path("/zx2/get-portf-val-zbin.php?interval=1day&portfolio=%s&count=%d", p,
                           count);
    else if (p)
        path = format_path("/zx2/get-portf-val-zbin.php?interval=1day&portfolio=%s&since=%" PRIx64
                           "&count=%d",
                           p, time_digits(since), count);
    return start(dm, path, p, NULL, dm_parse_value_history, NULL, dm_value_history_failed,
                 portfolio, NULL, (void *)cb, user);
}

int zx_dm_get_guide(zx_dm_connection *dm, zx_dm_guide_callback cb, void *user)
{
    return dm_query_start(dm, "/zx2/get-symbols-zbin.php?", dm_parse_guide, dm_guide_done,
                          dm_guide_failed, NULL, NULL, 0, (void *)cb, user);
}

int zx_dm_get_schedule(zx_dm_connection *dm, const char *exchange, zx_dm_time from, zx_dm_time to,
                       zx_dm_schedule_callback cb, void *user)
{
    /* The exchange is not checked against the login's list, but a missing
     * one is an unknown name, as for every other request. */
    if (!exchange)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    char *e = encode(exchange);
    char *path = NULL;
    if (e && to == 0)
        path = format_path("/zx2/get-schedule-zbin.php?exchange=%s&from=%" PRIx64, e,
                           time_digits(from));
    else if (e)
        path = format_path("/zx2/get-schedule-zbin.php?exchange=%s&from=%" PRIx64 "&to=%" PRIx64, e,
                           time_digits(from), time_digits(to));
    return start(dm, path, e, NULL, dm_parse_schedule, NULL, dm_schedule_failed, exchange, NULL,
                 (void *)cb, user);
}

int zx_dm_get_messages(zx_dm_connection *dm, const char *channel, int64_t from, int64_t to,
                       zx_dm_messages_callback cb, void *user)
{
    if (!channel)
        return DM_ERR(ZX_DM_E_GENERAL);
    char *c = encode(channel);
    char *path = NULL;
    if (c && to == 0)
        path = format_path("/zx2/get-messages-zbin.php?channel=%s&from=%" PRId64, c, from);
    else if (c)
        path = format_path("/zx2/get-messages-zbin.php?channel=%s&from=%" PRId64 "&to=%" PRId64, c,
                           from, to);
    return start(dm, path, c, NULL, dm_parse_message_history, dm_message_history_done,
                 dm_message_history_failed, channel, NULL, (void *)cb, user);
}

int zx_dm_get_messages_by_time(zx_dm_connection *dm, const char *channel, zx_dm_time since,
                               zx_dm_time till, zx_dm_messages_callback cb, void *user)
{
    if (!channel)
        return DM_ERR(ZX_DM_E_GENERAL);
    char *c = encode(channel);
    char *path = NULL;
    if (c && till == 0)
        path = format_path("/zx2/get-messages-zbin.php?channel=%s&since=%" PRIx64, c,
                           time_digits(since));
    else if (c)
        path = format_path("/zx2/get-messages-zbin.php?channel=%s&since=%" PRIx64 "&till=%" PRIx64,
                           c, time_digits(since), time_digits(till));
    return start(dm, path, c, NULL, dm_parse_message_history, dm_message_history_done,
                 dm_message_history_failed, channel, NULL, (void *)cb, user);
}
