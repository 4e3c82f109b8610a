/* Records read from tables of items: the readers and the item tables that
 * the portfolio channel and the own-data queries share (both carry the same
 * orders, trades and closed deals). Pure: no Windows header. C++ only. */
#ifndef ZX_DM_RECORD_ITEMS_H
#define ZX_DM_RECORD_ITEMS_H

#include <stddef.h>

#include "zxdatman.h"
#include "zbin.h"

namespace dm_items {

/* EXCHANGE and TEXT are strings (at most 31 and 63 characters unless the
 * texts room says less); DROP_INT is an integer that is read and dropped. */
enum item_kind { EXCHANGE, TEXT, INT, INT64, DEC, TIME, DROP_INT };

struct item {
    item_kind kind;
    size_t offset; /* of the field in its record */
};

/* Room for the texts of one record while it is read; the record's text
 * fields point into it. `limit`, when not 0, is the longest text allowed. */
struct scratch {
    char texts[3][64];
    int used;
    int limit;
};

/* 1 all read, 0 incomplete, -1 wrong (then the record is malformed). */
int read_items(const char **p, int *n, const item *items, int count, void *record, scratch *s);
/* Optional items: 1 read, 0 incomplete, -1 absent (nothing consumed). */
int read_optional(const char **p, int *n, const item *items, int count, void *record, scratch *s);

/* The owned text fields of a record kind. */
struct record_kind {
    size_t size;
    int ntexts;
    size_t texts[3];
};

#define DM_TEXTS2(T) 2, { offsetof(T, exchange), offsetof(T, security), 0 }
#define DM_TEXTS3(T, third) 3, { offsetof(T, exchange), offsetof(T, security), offsetof(T, third) }

extern const record_kind order_kind, trade_kind, deal_kind;

/* Replaces the record's text fields (pointing into a scratch) by own
 * copies; 0, or -1 when out of memory (then none is owned). */
int own_texts(const record_kind *kind, void *record);
/* Frees the text fields of `count` records in a row. */
void free_texts(const record_kind *kind, void *records, int count);

/* Orders: the head, the tail of the full form and its optional cookie. */
#define DM_ORDER_HEAD_ITEMS 11
#define DM_ORDER_TAIL_ITEMS 5
extern const item order_head[DM_ORDER_HEAD_ITEMS];
extern const item order_tail1[DM_ORDER_TAIL_ITEMS];
extern const item order_cookie[1];
#define DM_TRADE_ITEMS 8
extern const item trade_items[DM_TRADE_ITEMS];
#define DM_DEAL_ITEMS 8
extern const item deal_items[DM_DEAL_ITEMS];

} // namespace dm_items

#endif
