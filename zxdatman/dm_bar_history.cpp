/* Bar history requests (zx_dm_get_prices, zx_dm_get_prices_by_time,
 * zx_dm_cancel_prices): a queue worked through on the socket window, one
 * bar download at a time.
 *
 * Requests are answered from the blocks of base bars (dm_bars.h), which
 * are downloaded block by block as requests need them and cached for the
 * connection's life. After a run of empty blocks a request asks the
 * server for a number of bars instead. Each request ends with exactly one
 * callback, also when the connection fails: blocks it still needs then
 * count as unavailable and it gets the bars it has. */
#define DM_FILE_ID 75

#include <inttypes.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_bars_internal.h"

/* Loaded empty blocks in a row after which a request without a range end
 * switches to a count download. */
#define DM_EMPTY_RUN_LIMIT 7

static void request_free(dm_bar_request *r)
{
    free(r->exchange);
    free(r->security);
    free(r->bars);
    free(r);
}

/* Unlinks the request, reports its bars and frees it. */
static void complete(zx_dm_connection *dm, dm_bar_request *r)
{
    list_unlink(&r->link);
    r->callback(r->user, dm, 0, r->exchange, r->security, r->interval, r->bars, r->count);
    request_free(r);
}

static zx_dm_time request_key(zx_dm_time t, int interval)
{
    if (interval >= ZX_DM_BAR_DAY && interval <= ZX_DM_BAR_YEAR)
        return dm_time_date(dm_bar_key(t, interval));
    return dm_bar_key_of(interval, t);
}

static int queue_request(zx_dm_connection *dm, const char *exchange, const char *security,
                         int interval, zx_dm_time cursor, zx_dm_time to, int remaining,
                         zx_dm_bars_callback cb, void *user)
{
    if (!exchange)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    if (!security || !cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    int value = dm_check_exchange(dm, exchange);
    if (value < 0)
        return value;
    /* The live series keeps the newest blocks growing; its result does not
     * matter (a request made while not logged in is still answered). */
    zx_dm_add_prices_listener(dm, exchange, security, interval, NULL, NULL);
    dm_bar_request *r = (dm_bar_request *)calloc(1, sizeof *r);
    if (!r)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    if (dm_copy_keys(&r->exchange, &r->security, exchange, security) < 0) {
        request_free(r);
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    r->interval = interval;
    r->cursor = cursor;
    r->to = to;
    r->remaining = remaining;
    r->callback = cb;
    r->user = user;
    list_add_tail(&r->link, &dm->bar_requests);
    PostMessageA(dm->window, WM_USER_PRICES, 0, 0);
    return 0;
}

int zx_dm_get_prices(zx_dm_connection *dm, const char *exchange, const char *security,
                     int interval, zx_dm_time from, int count, zx_dm_bars_callback cb, void *user)
{
    return queue_request(dm, exchange, security, interval, request_key(from, interval), 0, count,
                         cb, user);
}

int zx_dm_get_prices_by_time(zx_dm_connection *dm, const char *exchange, const char *security,
                             int interval, zx_dm_time since, zx_dm_time till,
                             zx_dm_bars_callback cb, void *user)
{
    return queue_request(dm, exchange, security, interval, request_key(since, interval),
                         request_key(till, interval), since <= till ? 1 : -1, cb, user);
}

int zx_dm_cancel_prices(zx_dm_connection *dm, const char *exchange, const char *security,
                        int interval, zx_dm_bars_callback cb, void *user)
{
    if (!exchange || !security)
        return 0;
    list_node *head = &dm->bar_requests;
    for (list_node *n = head->next; n != head;) {
        dm_bar_request *r = list_entry(n, dm_bar_request, link);
        n = n->next;
        if (r->interval != interval || r->callback != cb || r->user != user ||
            strcmp(r->exchange, exchange) != 0 || strcmp(r->security, security) != 0)
            continue;
        if (r->counting && dm->bar_download) {
            /* Its count download would write into the freed request. */
            dm_http_destroy(dm->bar_download);
            dm->bar_download = NULL;
            PostMessageA(dm->window, WM_USER_PRICES, 0, 0);
        }
        list_unlink(&r->link);
        request_free(r);
    }
    return 0;
}

/* Forward requests end where live data begins: at the pair's newest trade,
 * or at the server's time once a ping answer has told it. */
static int reached_live_data(zx_dm_connection *dm, const dm_bar_request *r)
{
    list_node *head = &dm->trades.subscriptions;
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_subscription *sub = list_entry(n, dm_subscription, link);
        if (sub->cached_count > 0 && strcmp(sub->key1, r->exchange) == 0 &&
            strcmp(sub->key2, r->security) == 0)
            return ((const zx_dm_trade *)sub->cache)->time <= r->cursor;
    }
    /* Before the first ping answer the server time is 0, which says nothing. */
    return dm->info.server_time != 0 && r->cursor >= dm->info.server_time;
}

/* What the queue walk wants downloaded next: a block, or a count download
 * for a request. */
typedef struct bar_choice {
    dm_bar_block *block;
    dm_bar_request *counts;
} bar_choice;

static int has_choice(const bar_choice *c)
{
    return c->block || c->counts;
}

/* Takes the request through the blocks at its cursor until it is complete
 * (1) or waits for a download (0). */
static int advance(zx_dm_connection *dm, dm_bar_request *r, bar_choice *choice)
{
    int base = dm_base_interval(r->interval);
    while (r->remaining != 0) {
        zx_dm_time date = dm_time_date(r->cursor);
        dm_bar_block *b = dm_block_find(&dm->bar_blocks, r->exchange, r->security, base, date);
        if (b) {
            list_unlink(&b->link);
            list_add_head(&b->link, &dm->bar_blocks);
        } else {
            if (has_choice(choice))
                return 0;
            b = dm_block_get(&dm->bar_blocks, r->exchange, r->security, base, date);
            if (!b) {
                r->remaining = 0;
                break;
            }
            choice->block = b;
            return 0;
        }
        if (b->load_state == DM_BLOCK_NOT_LOADED) {
            if (!has_choice(choice))
                choice->block = b;
            return 0;
        }
        if (b->load_state == DM_BLOCK_UNAVAILABLE) {
            r->remaining = 0;
            break;
        }
        if (b->count == 0) {
            r->empty_run++;
            if (r->empty_run >= DM_EMPTY_RUN_LIMIT && r->to == 0) {
                if (!has_choice(choice)) {
                    choice->counts = r;
                    if (r->remaining < 0)
                        r->cursor = b->end;
                }
                return 0;
            }
        } else {
            r->empty_run = 0;
        }
        int going_forward = r->remaining > 0;
        dm_request_extract(r, b);
        if (going_forward && r->remaining != 0 && reached_live_data(dm, r))
            r->remaining = 0;
    }
    return 1;
}

/* A finished download leaves no object behind: its socket closes and no
 * failure of it can reach the connection afterwards. */
static void finish_download(zx_dm_connection *dm)
{
    dm_http *http = dm->bar_download;
    dm->bar_download = NULL;
    if (http)
        dm_http_destroy(http);
}

static void dm_bar_download_failed(zx_dm_connection *dm, void *user, int value, const char *text)
{
    (void)user;
    (void)text;
    dm->bar_download = NULL;
    dm_abort(dm, value, NULL);
}

static void dm_bar_counts_download_failed(zx_dm_connection *dm, void *user, int value,
                                          const char *text)
{
    ((dm_bar_request *)user)->counting = 0;
    dm_bar_download_failed(dm, user, value, text);
}

static int dm_parse_bar_block(zx_dm_connection *dm, void *user, const char *data, int len)
{
    if (!data) {
        /* Closed before the end mark: the transport has freed the object. */
        dm->bar_download = NULL;
        dm_abort(dm, DM_ERR(ZX_DM_E_STREAM_ENDED), NULL);
        return 0;
    }
    dm_bar_block *b = (dm_bar_block *)user;
    int ended;
    int taken = dm_bar_block_parse(b, data, len, &ended);
    if (taken > 0 && ended) {
        b->load_state = DM_BLOCK_LOADED;
        finish_download(dm);
        dm_process_bar_requests(dm);
    }
    return taken;
}

static int dm_parse_bar_counts(zx_dm_connection *dm, void *user, const char *data, int len)
{
    dm_bar_request *r = (dm_bar_request *)user;
    if (!data) {
        r->counting = 0;
        dm->bar_download = NULL;
        dm_abort(dm, DM_ERR(ZX_DM_E_STREAM_ENDED), NULL);
        return 0;
    }
    int ended;
    int taken = dm_bar_counts_parse(r, data, len, &ended);
    if (taken > 0 && ended) {
        r->remaining = 0;
        r->counting = 0;
        finish_download(dm);
        dm_process_bar_requests(dm);
    }
    return taken;
}

static int clamp_int(int64_t v)
{
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : (int)v;
}

static void start_download(zx_dm_connection *dm, const bar_choice *choice)
{
    dm_http *http = dm_http_create(1);
    if (!http) {
        dm_abort(dm, DM_ERR(ZX_DM_E_NO_MEMORY), NULL);
        return;
    }
    int r;
    if (choice->block) {
        dm_bar_block *b = choice->block;
        r = dm_http_printf(http, dm, 0,
                           "GET /zx2/get-prices-zbin.php?exchange=%s&security=%s&interval=%s"
                           "&from=%" PRIx64 "&to=%" PRIx64 "&%s HTTP/1.0\r\nUser-Agent: %s\r\n"
                           "Host: %s:%d\r\n\r\n",
                           b->exchange, b->security, dm_interval_text(b->base), b->start >> 8,
                           b->end >> 8, dm->login_data.session_cookie, dm_user_agent(), dm->host,
                           (int)dm->port);
        http->user = b;
        http->on_data = dm_parse_bar_block;
        http->on_failure = dm_bar_download_failed;
    } else {
        dm_bar_request *q = choice->counts;
        int count = clamp_int((int64_t)q->remaining * dm_interval_factor(q->interval));
        r = dm_http_printf(http, dm, 0,
                           "GET /zx2/get-prices-zbin.php?exchange=%s&security=%s&interval=%s"
                           "&from=%" PRIx64 "&count=%d&%s HTTP/1.0\r\nUser-Agent: %s\r\n"
                           "Host: %s:%d\r\n\r\n",
                           q->exchange, q->security, dm_interval_text(q->interval), q->cursor >> 8,
                           count, dm->login_data.session_cookie, dm_user_agent(), dm->host,
                           (int)dm->port);
        q->counting = 1;
        http->user = q;
        http->on_data = dm_parse_bar_counts;
        http->on_failure = dm_bar_counts_download_failed;
    }
    http->on_connected = NULL;
    http->on_header = NULL;
    dm->bar_download = http;
    if (r >= 0)
        r = dm_http_open(http, dm, &dm->server_address);
    if (r < 0) {
        int wsa_error = WSAGetLastError();
        if (choice->counts)
            choice->counts->counting = 0;
        dm_http_destroy(http);
        dm->bar_download = NULL;
        WSASetLastError(wsa_error);
        dm_abort(dm, r, NULL);
    }
}

void dm_process_bar_requests(zx_dm_connection *dm)
{
    list_node *head = &dm->bar_requests;
    /* Every callback may queue or cancel requests (and a nested message
     * loop may even run this function), so the walk starts again from the
     * head after each one; a request's state only moves forward, so each
     * restart does less. */
again:
    bar_choice choice = {NULL, NULL};
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_bar_request *r = list_entry(n, dm_bar_request, link);
        if (r->counting) {
            if (dm->bar_download)
                continue;
            /* Its download went with the connection's teardown. */
            r->counting = 0;
            r->remaining = 0;
        }
        if (advance(dm, r, &choice)) {
            complete(dm, r);
            goto again;
        }
    }
    if (dm->bar_download || !has_choice(&choice))
        return;
    if (dm->state != ZX_DM_STATE_LOGGED_IN) {
        if (choice.block) {
            choice.block->load_state = DM_BLOCK_UNAVAILABLE;
        } else {
            choice.counts->remaining = 0;
            complete(dm, choice.counts);
        }
        goto again;
    }
    /* The first request goes to the back, so one that waits for many
     * blocks cannot hold up the others for long. */
    list_node *first = list_unlink(head->next);
    list_add_tail(first, head);
    start_download(dm, &choice);
}

void dm_bar_requests_free(zx_dm_connection *dm)
{
    while (!list_is_empty(&dm->bar_requests))
        request_free(list_entry(list_unlink(dm->bar_requests.next), dm_bar_request, link));
}
