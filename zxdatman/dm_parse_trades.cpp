/* Parser of the trades channel: groups of trades per subscription and the
 * answers to the keep-alive ping.
 *
 * A group is a header record (subscription id, end), trade records and an
 * end mark where the next trade would start. The server sends a group
 * newest trade first; the listeners get it in that order and the newest one
 * is cached for listeners added later. A ping answer (record header, unused
 * integer, server time, end) may come between groups or inside one. */
#define DM_FILE_ID 11

#include <stdlib.h>
#include <string.h>

#include "dm_parse.h"

/* Reads a ping answer. 1 when one was read (cursor past it), 0 when the
 * data holds the start of one but not all of it, -1 when the data does not
 * start with a record header, -2 when it starts with one that is not a
 * ping answer. */
static int read_ping_answer(const char **cursor, int *nibbles, zx_dm_time *server_time)
{
    const char *p = *cursor;
    int n = *nibbles;
    int type, unused, r;
    if ((r = zbin_read_type(&p, &n, &type)) <= 0)
        return r == 0 ? 0 : -1;
    if ((r = zbin_read_int(&p, &n, &unused)) <= 0 ||
        (r = zbin_read_time(&p, &n, server_time)) <= 0 ||
        (r = zbin_read_end(&p, &n)) <= 0)
        return r == 0 ? 0 : -2;
    *cursor = p;
    *nibbles = n;
    return 1;
}

/* Reads one trade record. 1 read, 0 incomplete, -1 not a trade. */
static int read_trade(const char **cursor, int *nibbles, zx_dm_trade *t)
{
    const char *p = *cursor;
    int n = *nibbles;
    int r;
    if ((r = zbin_read_time(&p, &n, &t->time)) <= 0 ||
        (r = zbin_read_double(&p, &n, &t->price)) <= 0 ||
        (r = zbin_read_double(&p, &n, &t->volume)) <= 0 ||
        (r = zbin_read_int64(&p, &n, &t->tradeno)) <= 0)
        return r;
    t->open_int = 0.0;
    t->action = 0;
    if (zbin_read_double(&p, &n, &t->open_int) <= 0)
        t->open_int = 0.0;
    else if (zbin_read_int(&p, &n, &t->action) <= 0)
        t->action = 0;
    if ((r = zbin_skip_record(&p, &n)) <= 0)
        return r;
    *cursor = p;
    *nibbles = n;
    return 1;
}

/* The group's end mark: hand the trades to the listeners, cache the newest. */
static int close_group(zx_dm_connection *dm, dm_stream *stream)
{
    zx_dm_trade *trades = (zx_dm_trade *)stream->items;
    int count = stream->count;
    dm_subscription *sub = dm_find_subscription(stream, stream->group_id);
    /* The array leaves the descriptor before any listener runs: a listener
     * may close the channel, which resets the group. */
    stream->items = NULL;
    dm_stream_reset_group(stream);
    int result = 0;
    if (sub) {
        dm_listener_walk walk;
        dm_walk_begin(&walk, sub);
        for (dm_listener *l; (l = dm_walk_next(&walk));)
            ((zx_dm_trades_callback)l->callback)(l->user, dm, 0, sub->key1, sub->key2, trades, count);
        /* Only after the walk (see dm_listener_walk). */
        if (count > 0) {
            if (!sub->cache)
                sub->cache = malloc(sizeof(zx_dm_trade));
            if (sub->cache) {
                memcpy(sub->cache, &trades[0], sizeof(zx_dm_trade));
                sub->cached_count = 1;
            } else {
                result = DM_ERR(ZX_DM_E_NO_MEMORY);
            }
        }
        dm_walk_end(&walk);
    }
    free(trades);
    return result;
}

int dm_parse_trades(zx_dm_connection *dm, dm_stream *stream, const char *data, int len)
{
    const char *p = data;
    int n = len * 2;
    zx_dm_time server_time;
    int r = read_ping_answer(&p, &n, &server_time);
    if (r == 1) {
        dm_ping_answer(dm, server_time);
        return dm_parse_taken(len, n);
    }
    /* A record header starts nothing but a ping answer: a partial one waits
     * for the rest instead of being taken for a group record. */
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r == -2)
        return DM_ERR(ZX_DM_E_PROTOCOL);

    if (stream->group_id == -1)
        return dm_parse_group_header(stream, data, len);

    if ((r = dm_group_reserve(stream, sizeof(zx_dm_trade))) < 0)
        return r;
    zx_dm_trade *slot = (zx_dm_trade *)stream->items + stream->count;
    r = read_trade(&p, &n, slot);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r > 0) {
        stream->count++;
        return dm_parse_taken(len, n);
    }
    if ((r = zbin_read_end(&p, &n)) <= 0)
        return r == 0 ? DM_PARSE_INCOMPLETE(len) : DM_ERR(ZX_DM_E_PROTOCOL);
    int taken = dm_parse_taken(len, n);
    if ((r = close_group(dm, stream)) < 0)
        return r;
    return taken;
}
