/* Parsers of the history queries whose replies are a run of records ended
 * by an end mark where the next record would start: trades of a security,
 * daily values of a portfolio, trading sessions of an exchange, moves of a
 * trailing order. One record per call; every record ends with
 * zbin_skip_record, so items a newer server appends are skipped. */
#define DM_FILE_ID 35

#include <string.h>

#include "dm_market.h"
#include "dm_parse.h"
#include "dm_service.h"


// Turns the reply bytes of four history queries into arrays of records and hands each array to the
// query's callback. The dm_parse_* entry points give dm_parse_record_list a record size, a reader
// and a delivery function, and it is called again until the end mark arrives. Readers work on
// local copies of the cursor and nibble count and store them back through commit only after a
// whole record, so a failed or cut-off read moves nothing. Records gather in query->results with
// query->count as the number completed; once the callback is taken, the parser swallows whatever
// data still comes.
static int commit(const char **cursor, int *nibbles, const char *p, int n)
{
    *cursor = p;
    *nibbles = n;
    return 1;
}

// The first four items are required: the first that fails ends the read with its own result, 0 for
// data cut short, negative otherwise. The slot may then be half filled; dm_parse_record_list does
// not count it and clears it before the next attempt.
static int read_trade(const char **cursor, int *nibbles, void *slot)
{
    zx_dm_trade *t = (zx_dm_trade *)slot;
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
    /* Optional trailing items: absent (-1) takes the default; data that
     * ends inside one leaves the whole record for the next call. */
    if ((r = zbin_read_double(&p, &n, &t->open_int)) == 0)
        return 0;
    // The action follows open_int in the record, so when open_int is absent the action is not
    // looked for and keeps its 0.
    if (r < 0) {
        t->open_int = 0.0;
    } else {
        int32_t action = 0;
        if ((r = zbin_read_int(&p, &n, &action)) == 0)
            return 0;
        t->action = r > 0 ? action : 0;
    }
    if ((r = zbin_skip_record(&p, &n)) <= 0)
        return r;
    return commit(cursor, nibbles, p, n);
}

static int read_value_point(const char **cursor, int *nibbles, void *slot)
{
    zx_dm_value_point *v = (zx_dm_value_point *)slot;
    const char *p = *cursor;
    int n = *nibbles;
    int r;
    if ((r = zbin_read_time(&p, &n, &v->time)) <= 0 ||
        (r = zbin_read_double(&p, &n, &v->value)) <= 0 || (r = zbin_skip_record(&p, &n)) <= 0)
        return r;
    return commit(cursor, nibbles, p, n);
}

static int read_session(const char **cursor, int *nibbles, void *slot)
{
    zx_dm_session *s = (zx_dm_session *)slot;
    const char *p = *cursor;
    int n = *nibbles;
    int r;
    if ((r = zbin_read_time(&p, &n, &s->start)) <= 0 ||
        (r = zbin_read_time(&p, &n, &s->end)) <= 0 || (r = zbin_skip_record(&p, &n)) <= 0)
        return r;
    return commit(cursor, nibbles, p, n);
}

int dm_parse_record_list(zx_dm_connection *dm, dm_query *query, const char *data, int len,
                         int item_size, dm_record_reader read, dm_record_delivery deliver)
{
    if (!data || len <= 0)
        return 0;
    /* The reply has been reported: nothing behind its end mark belongs to it. */
    if (!query->callback)
        return len;
    const char *p = data;
    // The zbin readers count in nibbles, two to a byte: 10 bytes give n = 20.
    int n = len * 2;
    // A positive result ends the reply, 0 means too little data to tell, and a negative one means
    // a record starts here. The reader below then goes on from the same p and n.
    int r = zbin_read_end(&p, &n);
    if (r > 0) {
        // Worked out first, so that nothing but this local is needed once the callback has run.
        int taken = dm_parse_taken(len, n);
        deliver(dm, query, dm_query_take_callback(query), 0, query->results, query->count);
        return taken;
    }
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (dm_query_reserve(query, item_size) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    char *slot = (char *)query->results + (size_t)query->count * (size_t)item_size;
    // An attempt that ran out of data leaves count alone, so the same slot is used again and may
    // hold part of a record.
    memset(slot, 0, (size_t)item_size);
    r = read(&p, &n, slot);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    // A reader can report lack of memory with its own value; other negative results mean a
    // malformed reply.
    if (r < 0)
        return r == DM_RECORD_NO_MEMORY ? DM_ERR(ZX_DM_E_NO_MEMORY) : DM_ERR(ZX_DM_E_PROTOCOL);
    query->count++;
    return dm_parse_taken(len, n);
}

// The query keeps its callback untyped, so each delivery function must cast it to the type that
// belongs to its query. A callback that is null is skipped.
static void deliver_trades(zx_dm_connection *dm, dm_query *query, void *callback, int status,
                           const void *records, int count)
{
    if (callback)
        ((zx_dm_trades_callback)callback)(query->user, dm, status, query->key1, query->key2,
                                          (const zx_dm_trade *)records, count);
}

static void deliver_values(zx_dm_connection *dm, dm_query *query, void *callback, int status,
                           const void *records, int count)
{
    if (callback)
        ((zx_dm_value_history_callback)callback)(query->user, dm, status, query->key1,
                                                 (const zx_dm_value_point *)records, count);
}

static void deliver_sessions(zx_dm_connection *dm, dm_query *query, void *callback, int status,
                             const void *records, int count)
{
    if (callback)
        ((zx_dm_schedule_callback)callback)(query->user, dm, status, query->key1,
                                            (const zx_dm_session *)records, count);
}

int dm_parse_trade_history(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    return dm_parse_record_list(dm, query, data, len, sizeof(zx_dm_trade), read_trade, deliver_trades);
}

// Reports the failure without records, even if some had already been gathered.
void dm_trade_history_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    deliver_trades(dm, query, dm_query_take_callback(query), status, NULL, 0);
}

int dm_parse_value_history(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    return dm_parse_record_list(dm, query, data, len, sizeof(zx_dm_value_point), read_value_point,
                         deliver_values);
}

void dm_value_history_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    deliver_values(dm, query, dm_query_take_callback(query), status, NULL, 0);
}

int dm_parse_schedule(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    return dm_parse_record_list(dm, query, data, len, sizeof(zx_dm_session), read_session,
                         deliver_sessions);
}

void dm_schedule_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    deliver_sessions(dm, query, dm_query_take_callback(query), status, NULL, 0);
}

/* The moves of a trailing order come as value points; the callback gets the
 * portfolio and the order number the builder kept. */
static void deliver_moves(zx_dm_connection *dm, dm_query *query, void *callback, int status,
                          const void *records, int count)
{
    if (callback)
        ((zx_dm_trailing_moves_callback)callback)(query->user, dm, status, query->key1,
                                                  query->number,
                                                  (const zx_dm_value_point *)records, count);
}

int dm_parse_trailing_moves(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    return dm_parse_record_list(dm, query, data, len, sizeof(zx_dm_value_point), read_value_point,
                         deliver_moves);
}

void dm_trailing_moves_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    deliver_moves(dm, query, dm_query_take_callback(query), status, NULL, 0);
}
