/* Item readers and the item tables shared by the portfolio channel and the
 * own-data queries. Pure. */
#define DM_FILE_ID 53

#include <stdlib.h>
#include <string.h>

#include "dm_record_items.h"

namespace dm_items {

// Trades and deals own two texts; their third offset is a 0 filler that ntexts keeps out of the
// loops.
const record_kind order_kind = { sizeof(zx_dm_order), DM_TEXTS3(zx_dm_order, text) };
const record_kind trade_kind = { sizeof(zx_dm_portfolio_trade), DM_TEXTS2(zx_dm_portfolio_trade) };
const record_kind deal_kind = { sizeof(zx_dm_closed_position), DM_TEXTS2(zx_dm_closed_position) };

static char **text_field(const record_kind *kind, void *record, int i)
{
    return (char **)((char *)record + kind->texts[i]);
}

// Copies everything before storing anything. A NULL text becomes an empty string of its own, so
// after success no listed field is NULL.
int own_texts(const record_kind *kind, void *record)
{
    char *copies[3] = { NULL, NULL, NULL };
    for (int k = 0; k < kind->ntexts; k++) {
        const char *text = *text_field(kind, record, k);
        copies[k] = strdup(text ? text : "");
        if (!copies[k]) {
            for (int j = 0; j < k; j++)
                free(copies[j]);
            // The fields still point into the scratch here; left so, a later free_texts would pass
            // those addresses to free().
            for (int j = 0; j < kind->ntexts; j++)
                *text_field(kind, record, j) = NULL;
            return -1;
        }
    }
    for (int k = 0; k < kind->ntexts; k++)
        *text_field(kind, record, k) = copies[k];
    return 0;
}

// Fields must be own copies or NULL. They keep their old addresses afterwards, so a second call on
// the same records would free twice.
void free_texts(const record_kind *kind, void *records, int count)
{
    for (int i = 0; i < count; i++)
        for (int k = 0; k < kind->ntexts; k++)
            free(*text_field(kind, (char *)records + (size_t)i * kind->size, k));
}

/* Reads one item into its field: > 0 read, 0 incomplete, -1 wrong. */
static int read_item(const char **p, int *n, const item &it, void *record, scratch *s)
{
    char *field = (char *)record + it.offset;
    int r;
    switch (it.kind) {
    case EXCHANGE:
    case TEXT: {
        // Each string read takes the next slot, so between two resets of used the tables may hold
        // three strings at most. An order needs exactly three: two in the head, one in the tail.
        char *buffer = s->texts[s->used];
        int room = it.kind == EXCHANGE ? 32 : 64;
        // The extra one is for the ending zero: limit 10 gives room 11, while limit 40 leaves an
        // EXCHANGE at 32.
        if (s->limit > 0 && s->limit + 1 < room)
            room = s->limit + 1;
        r = zbin_read_string(p, n, room, buffer);
        if (r > 0) {
            s->used++;
            // Stores the address of the slot, not the characters, so the record is good only as
            // long as the scratch until own_texts has run.
            memcpy(field, &buffer, sizeof buffer);
        }
        return r;
    }
    case INT:
    case DROP_INT: {
        int32_t v;
        if ((r = zbin_read_int(p, n, &v)) > 0 && it.kind == INT)
            memcpy(field, &v, sizeof v);
        return r;
    }
    case INT64: {
        int64_t v;
        if ((r = zbin_read_int64(p, n, &v)) > 0)
            memcpy(field, &v, sizeof v);
        return r;
    }
    case DEC: {
        double v;
        if ((r = zbin_read_double(p, n, &v)) > 0)
            memcpy(field, &v, sizeof v);
        return r;
    }
    // Serves TIME; a new kind without a case of its own would be read as a time.
    default: {
        zx_dm_time v;
        if ((r = zbin_read_time(p, n, &v)) > 0)
            memcpy(field, &v, sizeof v);
        return r;
    }
    }
}

// Stops at the first item not read. Earlier items are already consumed and stored, so to retry
// after a 0 the caller needs the record's start position.
int read_items(const char **p, int *n, const item *items, int count, void *record, scratch *s)
{
    for (int i = 0; i < count; i++) {
        int r = read_item(p, n, items[i], record, s);
        if (r <= 0)
            return r;
    }
    return 1;
}

// Reads with copies of the position and moves the caller's only when all items are there. Fields
// and scratch slots filled before a failure stay changed.
int read_optional(const char **p, int *n, const item *items, int count, void *record, scratch *s)
{
    const char *q = *p;
    int m = *n;
    int r = read_items(&q, &m, items, count, record, s);
    if (r > 0) {
        *p = q;
        *n = m;
    }
    return r;
}

// The kind must fit the field's type, since read_item copies by the kind's size: INT writes 4
// bytes, INT64 8.
#define I(kind, T, f) { kind, offsetof(T, f) }
#define ORDER(kind, f) I(kind, zx_dm_order, f)

// Entries stand in the order they are read, whatever the struct's layout. A missing entry would be
// zero-filled and read as an EXCHANGE at offset 0.
const item order_head[DM_ORDER_HEAD_ITEMS] = {
    ORDER(EXCHANGE, exchange), ORDER(TEXT, security), ORDER(INT64, orderid), ORDER(INT, action),
    ORDER(INT, type), ORDER(INT, state), ORDER(DEC, price), ORDER(DEC, stop),
    ORDER(DEC, amount), ORDER(DEC, filled), ORDER(INT, code4),
};
const item order_tail1[DM_ORDER_TAIL_ITEMS] = {
    ORDER(TEXT, text), ORDER(DEC, value5), ORDER(TIME, datetime), ORDER(INT64, orderno),
    ORDER(INT, validity),
};
const item order_cookie[1] = { ORDER(INT64, cookie) };

// A string added here must also go into trade_kind, or own_texts would leave it pointing into the
// scratch.
const item trade_items[DM_TRADE_ITEMS] = {
    I(EXCHANGE, zx_dm_portfolio_trade, exchange), I(TEXT, zx_dm_portfolio_trade, security),
    I(INT, zx_dm_portfolio_trade, side), I(DEC, zx_dm_portfolio_trade, price),
    I(DEC, zx_dm_portfolio_trade, volume), I(TIME, zx_dm_portfolio_trade, datetime),
    I(INT64, zx_dm_portfolio_trade, orderno), I(INT64, zx_dm_portfolio_trade, tradeno),
};

const item deal_items[DM_DEAL_ITEMS] = {
    I(EXCHANGE, zx_dm_closed_position, exchange), I(TEXT, zx_dm_closed_position, security),
    I(DEC, zx_dm_closed_position, amount), I(DEC, zx_dm_closed_position, price_buy),
    I(DEC, zx_dm_closed_position, price_sell), I(TIME, zx_dm_closed_position, postime),
    I(INT64, zx_dm_closed_position, order_open), I(INT64, zx_dm_closed_position, order_close),
};

} // namespace dm_items
