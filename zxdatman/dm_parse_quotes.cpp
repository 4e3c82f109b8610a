/* Parser of the quotes channel: one quote snapshot per message.
 *
 * A message is the subscription id with an end mark, then one quote record
 * in one of two forms: the short form of exactly 17 items, or the long form
 * of 30 items, up to three optional ones and possibly more that are
 * skipped. The two forms order the fields differently; fields a form does
 * not carry get fixed defaults. */
#define DM_FILE_ID 13

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "dm_parse.h"

enum item_kind { DECIMAL, TIME, INTEGER };

struct quote_item {
    enum item_kind kind;
    size_t offset; /* of the field in zx_dm_quote */
};

#define Q_DEC(f) { DECIMAL, offsetof(zx_dm_quote, f) }
#define Q_TIME(f) { TIME, offsetof(zx_dm_quote, f) }
#define Q_INT(f) { INTEGER, offsetof(zx_dm_quote, f) }

static const quote_item short_form[17] = {
    Q_DEC(bid), Q_DEC(ask), Q_DEC(open), Q_DEC(high), Q_DEC(low), Q_DEC(last),
    Q_DEC(volume), Q_TIME(time), Q_DEC(close), Q_DEC(bidsize), Q_DEC(asksize),
    Q_DEC(extra1), Q_DEC(extra2), Q_DEC(extra3), Q_DEC(open_int), Q_DEC(size),
    Q_DEC(extra5),
};

static const quote_item long_form[33] = {
    Q_DEC(open), Q_DEC(high), Q_DEC(low), Q_DEC(close), Q_TIME(time), Q_DEC(last),
    Q_DEC(size), Q_DEC(volume), Q_DEC(bid), Q_DEC(ask), Q_DEC(bidsize), Q_DEC(asksize),
    Q_DEC(extra1), Q_DEC(extra2), Q_DEC(extra3), Q_DEC(open_int), Q_DEC(extra5),
    Q_DEC(volat), Q_DEC(extra4), Q_INT(extra_int1), Q_TIME(extra_time1),
    Q_TIME(extra_time2), Q_DEC(theor_price), Q_DEC(go_buy), Q_DEC(go_sell),
    Q_DEC(go_base_backed), Q_DEC(go_base), Q_INT(trading_status), Q_DEC(low_limit),
    Q_DEC(high_limit),
    /* optional */
    Q_INT(extra_int2), Q_DEC(extra6), Q_INT(extra_int3),
};
#define LONG_REQUIRED 30

/* Reads one item into its field; the field changes only on success. */
static int read_item(const char **cursor, int *nibbles, const quote_item *item, zx_dm_quote *q)
{
    char *field = (char *)q + item->offset;
    int r;
    switch (item->kind) {
    case DECIMAL: {
        double v;
        if ((r = zbin_read_double(cursor, nibbles, &v)) > 0)
            memcpy(field, &v, sizeof v);
        return r;
    }
    case TIME: {
        zx_dm_time v;
        if ((r = zbin_read_time(cursor, nibbles, &v)) > 0)
            memcpy(field, &v, sizeof v);
        return r;
    }
    default: {
        int32_t v;
        if ((r = zbin_read_int(cursor, nibbles, &v)) > 0)
            memcpy(field, &v, sizeof v);
        return r;
    }
    }
}

/* The quote with every field at the value of a form that lacks it. */
static void quote_defaults(zx_dm_quote *q)
{
    memset(q, 0, sizeof *q);
    const double none = zx_dm_no_value();
    q->extra4 = q->volat = q->theor_price = none;
    q->go_buy = q->go_sell = q->go_base_backed = q->go_base = none;
    q->low_limit = q->high_limit = none;
}

/* 1 read, 0 incomplete, -1 not in this form. */
static int read_short_form(const char **cursor, int *nibbles, zx_dm_quote *q)
{
    const char *p = *cursor;
    int n = *nibbles;
    int r;
    for (const quote_item &item : short_form)
        if ((r = read_item(&p, &n, &item, q)) <= 0)
            return r;
    if ((r = zbin_read_end(&p, &n)) <= 0)
        return r;
    *cursor = p;
    *nibbles = n;
    return 1;
}

static int read_long_form(const char **cursor, int *nibbles, zx_dm_quote *q)
{
    const char *p = *cursor;
    int n = *nibbles;
    int r;
    for (int i = 0; i < LONG_REQUIRED; i++)
        if ((r = read_item(&p, &n, &long_form[i], q)) <= 0)
            return r;
    /* The optional items come in order: the first that does not read ends
     * them, and it and the rest keep their defaults. */
    for (int i = LONG_REQUIRED; i < 33; i++)
        if (read_item(&p, &n, &long_form[i], q) <= 0)
            break;
    if ((r = zbin_skip_record(&p, &n)) <= 0)
        return r;
    *cursor = p;
    *nibbles = n;
    return 1;
}

int dm_parse_quotes(zx_dm_connection *dm, dm_stream *stream, const char *data, int len)
{
    const char *p = data;
    int n = len * 2;
    int id = -1;
    int r = zbin_read_int(&p, &n, &id);
    if (r > 0)
        r = zbin_read_end(&p, &n);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0)
        return DM_ERR(ZX_DM_E_PROTOCOL);

    zx_dm_quote quote;
    quote_defaults(&quote);
    r = read_short_form(&p, &n, &quote);
    if (r < 0) {
        quote_defaults(&quote);
        r = read_long_form(&p, &n, &quote);
    }
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    int taken = dm_parse_taken(len, n);

    dm_subscription *sub = dm_find_subscription(stream, id);
    if (!sub)
        return taken;
    dm_listener_walk walk;
    dm_walk_begin(&walk, sub);
    for (dm_listener *l; (l = dm_walk_next(&walk));)
        ((zx_dm_quote_callback)l->callback)(l->user, dm, 0, sub->key1, sub->key2, &quote);
    /* Only after the walk (see dm_listener_walk). */
    int cached = dm_cache_record(sub, &quote, sizeof quote);
    if (cached < 0)
        taken = cached;
    dm_walk_end(&walk);
    return taken;
}
