/* Parser of the orders channel: bid/ask books per subscription.
 *
 * A book is a header record (subscription id, end), row records (side code,
 * price, volume) and an end mark where the next row would start. Each book
 * replaces the previous one whole: its row array becomes the subscription's
 * cache, handed to listeners added later. */
#define DM_FILE_ID 12

#include <stdlib.h>

#include "dm_parse.h"

/* Reads one row record. 1 read, 0 incomplete, -1 not a row. */
static int read_row(const char **cursor, int *nibbles, zx_dm_book_row *row)
{
    const char *p = *cursor;
    int n = *nibbles;
    int side, r;
    if ((r = zbin_read_int(&p, &n, &side)) <= 0 ||
        (r = zbin_read_double(&p, &n, &row->price)) <= 0 ||
        (r = zbin_read_double(&p, &n, &row->volume)) <= 0 ||
        (r = zbin_skip_record(&p, &n)) <= 0)
        return r;
    row->side = side == 1 ? 'B' : 'A';
    *cursor = p;
    *nibbles = n;
    return 1;
}

/* The book's end mark: hand the rows to the listeners; the array becomes
 * the cache. */
static void close_book(zx_dm_connection *dm, dm_stream *stream)
{
    zx_dm_book_row *rows = (zx_dm_book_row *)stream->items;
    int count = stream->count;
    dm_subscription *sub = dm_find_subscription(stream, stream->group_id);
    /* The array leaves the descriptor before any listener runs: a listener
     * may close the channel, which resets the group. */
    stream->items = NULL;
    dm_stream_reset_group(stream);
    if (!sub) {
        free(rows);
        return;
    }
    dm_listener_walk walk;
    dm_walk_begin(&walk, sub);
    for (dm_listener *l; (l = dm_walk_next(&walk));)
        ((zx_dm_book_callback)l->callback)(l->user, dm, 0, sub->key1, sub->key2, rows, count);
    /* Only after the walk (see dm_listener_walk). */
    free(sub->cache);
    sub->cache = rows;
    sub->cached_count = count;
    dm_walk_end(&walk);
}

int dm_parse_book(zx_dm_connection *dm, dm_stream *stream, const char *data, int len)
{
    const char *p = data;
    int n = len * 2;
    int r;

    if (stream->group_id == -1)
        return dm_parse_group_header(stream, data, len);

    if ((r = dm_group_reserve(stream, sizeof(zx_dm_book_row))) < 0)
        return r;
    r = read_row(&p, &n, (zx_dm_book_row *)stream->items + stream->count);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r > 0) {
        stream->count++;
        return dm_parse_taken(len, n);
    }
    if ((r = zbin_read_end(&p, &n)) <= 0)
        return r == 0 ? DM_PARSE_INCOMPLETE(len) : DM_ERR(ZX_DM_E_PROTOCOL);
    close_book(dm, stream);
    return dm_parse_taken(len, n);
}
