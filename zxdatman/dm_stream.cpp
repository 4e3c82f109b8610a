/* The four stream channels of a connection (trades, orders, quotes,
 * messages): one long-lived zbin GET each, on which subscriptions are added
 * and removed with "ADD"/"REMOVE" lines, and the exported adders and
 * removers of listeners.
 *
 * The trades channel opens at the end of the login and stays open (it also
 * carries the ping); the other three open with their first subscription and
 * close with their last. Subscription ids count per stream across channel
 * re-openings. */
#define DM_FILE_ID 10

#include <string.h>

#include "dm_internal.h"

static const char trades_path[] = "/zx2/trades-zbin";
static const char orders_path[] = "/zx2/orders-zbin";
static const char quotes_path[] = "/zx2/quotes-zbin";
static const char messages_path[] = "/zx2/messages-zbin";

/* Keys go into "ADD %d %s %s\n" as they are: a space, a line end or any
 * other control character in one would let a caller forge stream commands,
 * so such keys are refused (dm_subscribe checks both). The exchange-keyed
 * adders check the exchange first, so that a missing one is an unknown
 * name as everywhere else. */
static int is_wire_safe_key(const char *key)
{
    if (!key)
        return 0;
    for (const unsigned char *c = (const unsigned char *)key; *c; c++)
        if (*c <= ' ' || *c == 0x7F)
            return 0;
    return 1;
}

static dm_subscription *find_by_keys(dm_stream *stream, const char *key1, const char *key2)
{
    for (list_node *n = stream->subscriptions.next; n != &stream->subscriptions; n = n->next) {
        dm_subscription *sub = list_entry(n, dm_subscription, link);
        if (strcmp(sub->key1, key1) == 0 && strcmp(sub->key2, key2) == 0)
            return sub;
    }
    return NULL;
}

int dm_stream_data(zx_dm_connection *dm, void *user, const char *data, int len)
{
    dm_stream *stream = (dm_stream *)user;
    if (!data) {
        stream->channel = NULL;
        dm_abort(dm, DM_ERR(ZX_DM_E_STREAM_ENDED), NULL);
        return 0;
    }
    return stream->parser(dm, stream, data, len);
}

void dm_stream_failed(zx_dm_connection *dm, void *user, int value, const char *text)
{
    (void)text;
    ((dm_stream *)user)->channel = NULL;
    dm_abort(dm, value, NULL);
}

int dm_stream_open(zx_dm_connection *dm, dm_stream *stream, const char *path)
{
    dm_http *http = dm_http_create(1);
    if (!http) {
        int value = DM_ERR(ZX_DM_E_NO_MEMORY);
        dm_stream_close(stream);
        dm_abort(dm, value, NULL);
        return value;
    }
    dm_http_printf(http, dm, 0, "GET %s?%s HTTP/1.0\r\nUser-Agent: %s\r\nHost: %s:%d\r\n\r\n",
                   path, dm->login_data.session_cookie, dm_user_agent(), dm->host, (int)dm->port);
    http->user = stream;
    http->on_failure = dm_stream_failed;
    http->on_data = dm_stream_data;
    http->on_connected = NULL;
    http->on_header = NULL;
    dm_stream_reset_group(stream);
    stream->channel = http;
    int value = dm_http_open(http, dm, &dm->server_address);
    if (value < 0) {
        int wsa_error = WSAGetLastError();
        dm_stream_close(stream);
        WSASetLastError(wsa_error);
        dm_abort(dm, value, NULL);
        return value;
    }
    return 0;
}

void dm_stream_close(dm_stream *stream)
{
    /* Also safe from a listener called by this channel's own parser: the
     * transport keeps an object destroyed inside its callbacks until they
     * have returned. */
    if (stream->channel) {
        dm_http_destroy(stream->channel);
        stream->channel = NULL;
    }
    dm_stream_reset_group(stream);
    dm_stream_drop_subscriptions(stream);
}

/* Hands the cached last data to a new listener, in its stream's callback
 * form. */
static void replay_cache(zx_dm_connection *dm, dm_stream *stream, dm_subscription *sub,
                         void *cb, void *user)
{
    dm_subscription_pin(sub);
    if (stream == &dm->quotes)
        ((zx_dm_quote_callback)cb)(user, dm, 0, sub->key1, sub->key2,
                                   (const zx_dm_quote *)sub->cache);
    else if (stream == &dm->messages)
        ((zx_dm_message_callback)cb)(user, dm, 0, sub->key1, sub->key2,
                                     (const zx_dm_message_notice *)sub->cache);
    else if (stream == &dm->orders)
        ((zx_dm_book_callback)cb)(user, dm, 0, sub->key1, sub->key2,
                                  (const zx_dm_book_row *)sub->cache, sub->cached_count);
    else
        ((zx_dm_trades_callback)cb)(user, dm, 0, sub->key1, sub->key2,
                                    (const zx_dm_trade *)sub->cache, sub->cached_count);
    dm_subscription_unpin(sub);
}

int dm_subscribe(zx_dm_connection *dm, dm_stream *stream, const char *path, const char *key1,
                 const char *key2, void *cb, void *user)
{
    if (!is_wire_safe_key(key1) || !is_wire_safe_key(key2) || !cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    dm_subscription *sub = find_by_keys(stream, key1, key2);
    /* Cached data may still serve a new listener after the connection has
     * ended, but not once it is being closed. */
    if (dm->closing ||
        (dm->state != ZX_DM_STATE_LOGGED_IN && (!sub || sub->cached_count == 0)))
        return DM_ERR(ZX_DM_E_NOT_CONNECTED);

    if (!sub) {
        sub = dm_subscription_create(key1, key2, stream->next_id);
        if (!sub)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        int value = dm_subscription_add_listener(sub, cb, user);
        if (value < 0) {
            dm_subscription_retire(sub);
            return value;
        }
        if (!stream->channel && (value = dm_stream_open(dm, stream, path)) < 0) {
            dm_subscription_retire(sub);
            return value;
        }
        stream->next_id = (sub->id + 1) & 0x7FFFFFFF;
        list_add_tail(&sub->link, &stream->subscriptions);
        dm_http_printf(stream->channel, dm, 1, "ADD %d %s %s\n", (int)sub->id, sub->key1, sub->key2);
        return 0;
    }

    int value = dm_subscription_add_listener(sub, cb, user);
    if (value < 0)
        return value;
    if (sub->cached_count != 0)
        replay_cache(dm, stream, sub, cb, user);
    return 0;
}

int dm_unsubscribe(zx_dm_connection *dm, dm_stream *stream, const char *key1, const char *key2,
                   void *cb, void *user)
{
    if (!key1 || !key2)
        return 0;
    dm_subscription *sub = find_by_keys(stream, key1, key2);
    if (!sub)
        return 0;
    dm_subscription_remove_listener(sub, cb, user);
    if (!dm_subscription_has_listeners(sub) && stream->channel) {
        list_unlink(&sub->link);
        dm_http_printf(stream->channel, dm, 1, "REMOVE %d %s %s\n", (int)sub->id, sub->key1,
                       sub->key2);
        dm_subscription_retire(sub);
    }
    if (list_is_empty(&stream->subscriptions) && stream != &dm->trades)
        dm_stream_close(stream);
    return 0;
}

int zx_dm_add_trades_listener(zx_dm_connection *dm, const char *exchange, const char *security,
                              zx_dm_trades_callback cb, void *user)
{
    dm_trace("zx_dm_add_trades_listener : %s (%d):  [%s %s] \n", ".\\zxdatman.c", __LINE__,
             exchange, security);
    int value = dm_check_exchange(dm, exchange);
    if (value < 0)
        return value;
    return dm_subscribe(dm, &dm->trades, trades_path, exchange, security, (void *)cb, user);
}

int zx_dm_remove_trades_listener(zx_dm_connection *dm, const char *exchange,
                                 const char *security, zx_dm_trades_callback cb, void *user)
{
    dm_trace("zx_dm_remove_trades_listener: [ %s , %s ] %s:%d \n", exchange, security,
             ".\\zxdatman.c", __LINE__);
    return dm_unsubscribe(dm, &dm->trades, exchange, security, (void *)cb, user);
}

int zx_dm_add_orders_listener(zx_dm_connection *dm, const char *exchange, const char *security,
                              zx_dm_book_callback cb, void *user)
{
    dm_trace("zx_dm_add_orders_listener [ %s %s ] \n", exchange, security);
    int value = dm_check_exchange(dm, exchange);
    if (value < 0)
        return value;
    return dm_subscribe(dm, &dm->orders, orders_path, exchange, security, (void *)cb, user);
}

int zx_dm_remove_orders_listener(zx_dm_connection *dm, const char *exchange,
                                 const char *security, zx_dm_book_callback cb, void *user)
{
    dm_trace("zx_dm_remove_orders_listener [ %s %s ] \n ", exchange, security);
    return dm_unsubscribe(dm, &dm->orders, exchange, security, (void *)cb, user);
}

int zx_dm_add_quote_listener(zx_dm_connection *dm, const char *exchange, const char *security,
                             zx_dm_quote_callback cb, void *user)
{
    int value = dm_check_exchange(dm, exchange);
    if (value < 0)
        return value;
    return dm_subscribe(dm, &dm->quotes, quotes_path, exchange, security, (void *)cb, user);
}

int zx_dm_remove_quote_listener(zx_dm_connection *dm, const char *exchange,
                                const char *security, zx_dm_quote_callback cb, void *user)
{
    return dm_unsubscribe(dm, &dm->quotes, exchange, security, (void *)cb, user);
}

int zx_dm_add_messages_listener(zx_dm_connection *dm, const char *channel,
                                zx_dm_message_callback cb, void *user)
{
    return dm_subscribe(dm, &dm->messages, messages_path, channel, "", (void *)cb, user);
}

int zx_dm_remove_messages_listener(zx_dm_connection *dm, const char *channel,
                                   zx_dm_message_callback cb, void *user)
{
    return dm_unsubscribe(dm, &dm->messages, channel, "", (void *)cb, user);
}
