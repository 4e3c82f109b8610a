/* Parser of the own-data replies: items opened by a record header, type 1
 * a record of the query's kind, type 14 the end of the reply (followed by
 * an end mark), anything else a broken reply. One item per call; a record
 * cut off by the end of the data is read again from its header once more
 * data has come. The callback's status is positive: the nibbles of the
 * final end mark, so that a failure (negative) stands apart from an empty
 * reply. */
#define DM_FILE_ID 80

#include <stdlib.h>
#include <string.h>

#include "dm_own_data.h"
#include "dm_parse.h"
#include "dm_record_items.h"

using namespace dm_items;

namespace {

/* Texts of these replies are shorter than those of the portfolio channel. */
const int kTextLimit = 29;
const int kEndOfReply = 14;

const record_kind real_position_kind = { sizeof(zx_dm_real_position),
                                         DM_TEXTS2(zx_dm_real_position) };
const item real_position_items[] = {
    { EXCHANGE, offsetof(zx_dm_real_position, exchange) },
    { TEXT, offsetof(zx_dm_real_position, security) },
    { DEC, offsetof(zx_dm_real_position, amount) },
};

/* 1 read, 0 incomplete, -1 wrong. */
typedef int (*items_reader)(const char **p, int *n, void *record, scratch *s);

int read_deal(const char **p, int *n, void *record, scratch *s)
{
    return read_items(p, n, deal_items, DM_DEAL_ITEMS, record, s);
}

int read_trade(const char **p, int *n, void *record, scratch *s)
{
    return read_items(p, n, trade_items, DM_TRADE_ITEMS, record, s);
}

/* The order of the channel's full form, with the cookie as its only
 * optional item. */
int read_order(const char **p, int *n, void *record, scratch *s)
{
    int r = read_items(p, n, order_head, DM_ORDER_HEAD_ITEMS, record, s);
    if (r > 0)
        r = read_items(p, n, order_tail1, DM_ORDER_TAIL_ITEMS, record, s);
    if (r <= 0)
        return r;
    return read_optional(p, n, order_cookie, 1, record, s) == 0 ? 0 : 1;
}

int read_real_position(const char **p, int *n, void *record, scratch *s)
{
    return read_items(p, n, real_position_items, 3, record, s);
}

template <class Callback, class Record>
void deliver(zx_dm_connection *dm, dm_query *query, int status, int with_records)
{
    Callback cb = (Callback)dm_query_take_callback(query);
    if (cb)
        cb(query->user, dm, status, query->key1,
           with_records ? (const Record *)query->results : NULL, with_records ? query->count : 0);
}

typedef void (*delivery)(zx_dm_connection *dm, dm_query *query, int status, int with_records);

int parse(zx_dm_connection *dm, dm_query *query, const char *data, int len,
          const record_kind *kind, items_reader read, delivery report)
{
    if (!data || len <= 0)
        return 0;
    /* Reported: nothing behind the end belongs to the reply. */
    if (!query->callback)
        return len;
    const char *p = data;
    int n = len * 2;
    int type = 0;
    int r = zbin_read_type(&p, &n, &type);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0 || (type != 1 && type != kEndOfReply))
        return DM_ERR(ZX_DM_E_PROTOCOL);
    if (type == kEndOfReply) {
        r = zbin_read_end(&p, &n);
        if (r == 0)
            return DM_PARSE_INCOMPLETE(len);
        if (r < 0)
            return DM_ERR(ZX_DM_E_PROTOCOL);
        int taken = dm_parse_taken(len, n);
        report(dm, query, r, 1);
        return taken;
    }
    if (dm_query_reserve(query, (int)kind->size) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    void *slot = (char *)query->results + (size_t)query->count * kind->size;
    memset(slot, 0, kind->size);
    scratch s;
    s.used = 0;
    s.limit = kTextLimit;
    r = read(&p, &n, slot, &s);
    if (r > 0)
        r = zbin_skip_record(&p, &n);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    if (own_texts(kind, slot) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    query->count++;
    return dm_parse_taken(len, n);
}

#define OWN_DATA(name, Record, Callback, kind, reader)                                          \
    int parse_##name(zx_dm_connection *dm, dm_query *query, const char *data, int len)          \
    {                                                                                           \
        return parse(dm, query, data, len, &kind, reader, deliver<Callback, Record>);           \
    }                                                                                           \
    void done_##name(zx_dm_connection *, dm_query *query)                                       \
    {                                                                                           \
        free_texts(&kind, query->results, query->count);                                        \
    }                                                                                           \
    void failed_##name(zx_dm_connection *dm, dm_query *query, int status)                       \
    {                                                                                           \
        deliver<Callback, Record>(dm, query, status, 0);                                        \
    }

OWN_DATA(closed_positions, zx_dm_closed_position, zx_dm_closed_positions_callback, deal_kind,
         read_deal)
OWN_DATA(trades, zx_dm_portfolio_trade, zx_dm_portfolio_trades_callback, trade_kind, read_trade)
OWN_DATA(orders, zx_dm_order, zx_dm_orders_callback, order_kind, read_order)
OWN_DATA(real_positions, zx_dm_real_position, zx_dm_real_positions_callback, real_position_kind,
         read_real_position)

} // namespace

const dm_own_data_query dm_own_closed_positions = {
    "/zx2/get-portfolio-cp-zbin.php?portfolio=%s", parse_closed_positions, done_closed_positions,
    failed_closed_positions
};
const dm_own_data_query dm_own_trades = { "/zx2/get-portfolio-mt-zbin.php?portfolio=%s",
                                          parse_trades, done_trades, failed_trades };
const dm_own_data_query dm_own_orders = { "/zx2/get-portfolio-mo-zbin.php?portfolio=%s",
                                          parse_orders, done_orders, failed_orders };
const dm_own_data_query dm_own_real_positions = {
    "/zx2/get-portfolio-rp-zbin.php?portfolio=%s", parse_real_positions, done_real_positions,
    failed_real_positions
};
