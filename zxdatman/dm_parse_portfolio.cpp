/* Parser of the portfolio channel: one record per call, kinds 0 to 9
 * (money or ping answer, orders, trades, positions, closed deals, order
 * notices, trailing orders and their moves, kinds 8 and 9), applied to the
 * channel's tables; and the revaluers that keep orders and positions up to
 * date from the quotes stream.
 *
 * Every listener call may remove the channel's listeners, and so end the
 * channel: the channel is pinned while records are applied, and after any
 * call that finds it retired nothing more is called or stored. Pure: no
 * Windows header. */
#define DM_FILE_ID 51

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "dm_parse.h"
#include "dm_portfolio.h"
#include "dm_record_items.h"

using namespace dm_items;

/* ------------------------------------------------------------------------
 * Records and tables. */

static const record_kind position_kind = { sizeof(zx_dm_position), DM_TEXTS2(zx_dm_position) };
static const record_kind trailing_kind = { sizeof(zx_dm_trailing_order), DM_TEXTS2(zx_dm_trailing_order) };
static const record_kind kind8_kind = { sizeof(zx_dm_portfolio_kind8), DM_TEXTS3(zx_dm_portfolio_kind8, text) };
static const record_kind kind9_kind = { sizeof(zx_dm_portfolio_kind9), DM_TEXTS2(zx_dm_portfolio_kind9) };

// kind->texts[i] is the byte offset of a char * field, which lets the table code reach the texts
// of a record without knowing its struct. i must be below kind->ntexts.
static char **text_field(const record_kind *kind, void *record, int i)
{
    return (char **)((char *)record + kind->texts[i]);
}

// The address holds only until the next table_append, which may move the items.
static void *item_at(const dm_table *t, const record_kind *kind, int i)
{
    return (char *)t->items + (size_t)i * kind->size;
}

// Zeroing leaves an empty table that can be freed again. The batch tables need this:
// end_first_batch frees them and dm_portfolio_release does so once more.
static void table_free(dm_table *t, const record_kind *kind)
{
    free_texts(kind, t->items, t->count);
    free(t->items);
    free(t->watched);
    memset(t, 0, sizeof *t);
}

/* Room for 32 at first; a table whose count reaches its room minus one
 * moves to twice the room. */
static int table_grow(dm_table *t, const record_kind *kind, int with_watched)
{
    // With room 32, an append at count 30 still fits (31 < 32); the next, at count 31, moves the
    // table to 64.
    if (t->count + 1 < t->room)
        return 0;
    int room = t->room ? t->room * 2 : 32;
    void *items = realloc(t->items, (size_t)room * kind->size);
    if (!items)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    // Stored at once, because realloc has already given up the old block. If the watched array
    // then cannot grow, room keeps its old value, which both arrays still satisfy.
    t->items = items;
    if (with_watched) {
        uint8_t *watched = (uint8_t *)realloc(t->watched, (size_t)room);
        if (!watched)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        memset(watched + t->room, 0, (size_t)(room - t->room));
        t->watched = watched;
    }
    t->room = room;
    return 0;
}

/* Appends a copy of the record with own copies of its texts; the index, or
 * a ZX_DM_E_NO_MEMORY value. */
static int table_append(dm_table *t, const record_kind *kind, const void *record, int with_watched)
{
    int r = table_grow(t, kind, with_watched);
    if (r < 0)
        return r;
    void *slot = item_at(t, kind, t->count);
    memcpy(slot, record, kind->size);
    if (own_texts(kind, slot) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    if (with_watched)
        t->watched[t->count] = 0;
    // The count rises only after every step has succeeded, so a failed append adds no visible
    // record.
    return t->count++;
}

/* Overwrites a stored record with the new values, keeping its texts. */
static void overwrite_keeping_texts(const record_kind *kind, void *stored, const void *record)
{
    // The table owns the texts of its stored records and not those of the incoming one. Without
    // saving the pointers, the memcpy would leak the stored copies and leave the table holding
    // texts it does not own. ntexts must not exceed the size of this array.
    char *texts[3];
    for (int k = 0; k < kind->ntexts; k++)
        texts[k] = *text_field(kind, stored, k);
    memcpy(stored, record, kind->size);
    for (int k = 0; k < kind->ntexts; k++)
        *text_field(kind, stored, k) = texts[k];
}

// Returns null if an allocation fails. calloc makes the tables empty from the start, so
// dm_portfolio_release can clean up however far the chain of table_grow calls got. The portfolio
// name is copied, while key is stored as given.
dm_portfolio_channel *dm_portfolio_create(const char *portfolio, void *key, int revalue)
{
    dm_portfolio_channel *ch = (dm_portfolio_channel *)calloc(1, sizeof *ch);
    if (!ch)
        return NULL;
    list_init(&ch->link);
    ch->portfolio = strdup(portfolio);
    int r = ch->portfolio ? 0 : -1;
    if (r == 0)
        r = table_grow(&ch->orders, &order_kind, 1);
    if (r == 0)
        r = table_grow(&ch->batch_trades, &trade_kind, 0);
    if (r == 0)
        r = table_grow(&ch->positions, &position_kind, 1);
    if (r == 0)
        r = table_grow(&ch->batch_deals, &deal_kind, 0);
    if (r == 0)
        r = table_grow(&ch->trailing, &trailing_kind, 0);
    if (r == 0)
        r = table_grow(&ch->kind8, &kind8_kind, 0);
    if (r == 0)
        r = table_grow(&ch->kind9, &kind9_kind, 0);
    if (r != 0) {
        dm_portfolio_release(ch);
        return NULL;
    }
    ch->first_batch = 1;
    ch->revalue = revalue;
    ch->key = key;
    return ch;
}

void dm_portfolio_release(dm_portfolio_channel *ch)
{
    table_free(&ch->orders, &order_kind);
    table_free(&ch->batch_trades, &trade_kind);
    table_free(&ch->positions, &position_kind);
    table_free(&ch->batch_deals, &deal_kind);
    table_free(&ch->trailing, &trailing_kind);
    table_free(&ch->kind8, &kind8_kind);
    table_free(&ch->kind9, &kind9_kind);
    free(ch->portfolio);
    free(ch);
}

// busy is a count and not a flag, so parsing and revaluation can nest. Each pin needs exactly one
// unpin.
void dm_portfolio_pin(dm_portfolio_channel *ch)
{
    ch->busy++;
}

// Returns 1 when the channel has ended, and the caller must then leave ch alone, since it may just
// have been freed. With two pins on a retired channel, the first unpin returns 1 and keeps it
// allocated; the second frees it.
int dm_portfolio_unpin(dm_portfolio_channel *ch)
{
    ch->busy--;
    if (!ch->retired)
        return 0;
    if (ch->busy == 0)
        dm_portfolio_release(ch);
    return 1;
}

// Ends the channel once; a further call, for instance from a listener, returns at the first test.
// Setting retired and clearing the pairs before the unwatch calls means no listener of this
// channel is called from here on.
void dm_portfolio_end(zx_dm_connection *dm, dm_portfolio_channel *ch, int quietly)
{
    if (ch->retired)
        return;
    ch->retired = 1;
    memset(ch->pairs, 0, sizeof ch->pairs);
    for (int i = 0; i < ch->orders.count; i++) {
        zx_dm_order *o = (zx_dm_order *)item_at(&ch->orders, &order_kind, i);
        if (ch->orders.watched[i]) {
            ch->orders.watched[i] = 0;
            dm_portfolio_unwatch(dm, ch, o->exchange, o->security, dm_revalue_orders, quietly);
        }
    }
    for (int i = 0; i < ch->positions.count; i++) {
        zx_dm_position *p = (zx_dm_position *)item_at(&ch->positions, &position_kind, i);
        if (ch->positions.watched[i]) {
            ch->positions.watched[i] = 0;
            dm_portfolio_unwatch(dm, ch, p->exchange, p->security, dm_revalue_positions, quietly);
        }
    }
    // Frees the channel only if nobody else holds it. With busy at 0 the pair goes to 1 and back
    // to 0, which releases it here; inside a listener call busy is already 1 or more, and the
    // outer unpin does the release. The caller must treat ch as gone in both cases.
    dm_portfolio_pin(ch);
    dm_portfolio_unpin(ch);
}

int dm_portfolio_has_callbacks(const dm_portfolio_channel *ch)
{
    for (const dm_portfolio_pair &p : ch->pairs)
        if (p.callback)
            return 1;
    return 0;
}

/* Calls the listener of a slot with records, unless the channel has been
 * retired or the slot is empty. */
template <class Callback, class Record>
static void call(zx_dm_connection *dm, dm_portfolio_channel *ch, int slot, const Record *records,
                 int count)
{
    // Taken as a copy, so a listener that changes its slot while it runs does not alter the call
    // being made.
    dm_portfolio_pair p = ch->pairs[slot];
    if (!ch->retired && p.callback)
        ((Callback)p.callback)(p.user, dm, 0, ch->portfolio, records, count);
}

static void call_money(zx_dm_connection *dm, dm_portfolio_channel *ch)
{
    dm_portfolio_pair p = ch->pairs[DM_PF_MONEY];
    if (!ch->retired && p.callback)
        ((zx_dm_money_callback)p.callback)(p.user, dm, 0, ch->portfolio, &ch->money);
}

// An order in one of these states needs no more quotes: apply_order gives up its watch, and
// dm_revalue_orders no longer shows it.
static int is_final_state(int32_t state)
{
    return state == 3 || state == 4 || state == 5 || state == 7 || state == 8 || state == 9;
}

static int same_instrument(const char *exchange, const char *security, const char *e,
                           const char *s)
{
    return strcmp(exchange, e) == 0 && strcmp(security, s) == 0;
}

// The stored amount has no sign, so side 2 turns the result: amount 5, avprice 100 and last 90
// give 5 * (90 - 100) = -50, returned as 50 for side 2. A last price of 0 or a NaN operand gives
// 0, so a position that has had no quote yet shows no profit.
double dm_position_profit(const zx_dm_position *p)
{
    if (p->last == 0.0 || isnan(p->last) || isnan(p->avprice) || isnan(p->amount))
        return 0.0;
    double profit = p->amount * (p->last - p->avprice);
    return p->side == 2 ? -profit : profit;
}

/* ------------------------------------------------------------------------
 * Reading: each kind's items as a table of (reader, field offset). */

#define I(kind, T, f) { kind, offsetof(T, f) }
#define MONEY(f) I(DEC, zx_dm_money, f)
#define ORDER(kind, f) I(kind, zx_dm_order, f)
#define TRAIL(kind, f) I(kind, zx_dm_trailing_order, f)

// The order of the entries in each item array is the order in the record, so they cannot be
// rearranged. The money items are split because the second and third arrays are optional and read
// separately.
static const item money_items[] = { MONEY(leverage), MONEY(cash), MONEY(comission), MONEY(saldo) };
static const item money_more[] = { MONEY(money4), MONEY(money5), MONEY(money6) };
static const item money_last[] = { MONEY(money21) };

static const item order_tail5[] = {
    ORDER(INT, source), ORDER(DEC, value5), ORDER(TIME, datetime), ORDER(INT64, orderno),
    ORDER(INT, validity),
};
static const item order_mask[] = { ORDER(INT, status_mask) };

/* Kind 3 as read: the amount is signed. */
static const item position_items[] = {
    I(EXCHANGE, zx_dm_position, exchange), I(TEXT, zx_dm_position, security),
    I(DEC, zx_dm_position, amount), I(DEC, zx_dm_position, planned),
    I(DEC, zx_dm_position, avprice),
};

static const item trailing_head[] = {
    TRAIL(EXCHANGE, exchange), TRAIL(TEXT, security), TRAIL(INT64, id), TRAIL(TIME, time1),
    TRAIL(INT, action), TRAIL(INT, type), TRAIL(INT, trail_code), TRAIL(INT, flags),
    TRAIL(DEC, amount), TRAIL(INT, cond), TRAIL(INT, interval), TRAIL(INT, nintervals),
    TRAIL(DEC, targetval), TRAIL(TIME, time2),
};
static const item trailing_price[] = {
    TRAIL(INT, params.price.target), TRAIL(INT, params.price.value), TRAIL(DEC, params.price.vshift),
};
static const item trailing_ma[] = {
    TRAIL(INT, params.ma.target), TRAIL(INT, params.ma.value), TRAIL(DEC, params.ma.vshift),
    TRAIL(DEC, params.ma.hshift), TRAIL(INT, params.ma.sum),
};
// Two integers come before step; the second is the one that stays in value.
static const item trailing_parabolic[] = {
    TRAIL(DROP_INT, params.parabolic.value), TRAIL(INT, params.parabolic.value),
    TRAIL(DEC, params.parabolic.step),
};
// The entry for N only accounts for an integer in the record: read_record sets N from nintervals
// afterwards.
static const item trailing_macd[] = {
    TRAIL(INT, params.macd.target), TRAIL(DROP_INT, params.macd.N), TRAIL(INT, params.macd.M),
    TRAIL(INT, params.macd.K),
};
static const item trailing_tail[] = { TRAIL(INT, order_type), TRAIL(DEC, price_shift) };
// A move carries just the changed values; apply_trailing_move copies them into the stored trailing
// order with the same id.
static const item trailing_move[] = { TRAIL(INT64, id), TRAIL(DEC, targetval), TRAIL(TIME, time2) };

static const item kind8_items[] = {
    I(EXCHANGE, zx_dm_portfolio_kind8, exchange), I(TEXT, zx_dm_portfolio_kind8, security),
    I(TEXT, zx_dm_portfolio_kind8, text), I(INT64, zx_dm_portfolio_kind8, number),
    I(INT, zx_dm_portfolio_kind8, k8_int1), I(INT, zx_dm_portfolio_kind8, k8_int2),
    I(INT, zx_dm_portfolio_kind8, k8_int3), I(INT, zx_dm_portfolio_kind8, k8_int4),
    I(DEC, zx_dm_portfolio_kind8, k8_value1), I(DEC, zx_dm_portfolio_kind8, k8_value2),
    I(DEC, zx_dm_portfolio_kind8, k8_value3), I(TIME, zx_dm_portfolio_kind8, k8_time),
};

static const item kind9_items[] = {
    I(EXCHANGE, zx_dm_portfolio_kind9, exchange), I(TEXT, zx_dm_portfolio_kind9, security),
    I(INT64, zx_dm_portfolio_kind9, number), I(INT, zx_dm_portfolio_kind9, k9_int),
    I(DEC, zx_dm_portfolio_kind9, k9_value), I(TIME, zx_dm_portfolio_kind9, k9_time),
    I(INT64, zx_dm_portfolio_kind9, k9_number2),
};

#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))
#define READ(items, record) read_items(&p, &n, items, COUNT(items), record, &s)

/* One record as read, before it is applied. */
struct parsed {
    int kind;
    int ping; /* kind 0: the ping answer */
    // The kind tells which member is in use. Kind 5 shares order with kind 1, and kind 7 uses
    // trailing with only id, targetval and time2 read.
    union {
        zx_dm_money money;
        zx_dm_order order;
        zx_dm_portfolio_trade trade;
        zx_dm_position position;
        zx_dm_closed_position deal;
        zx_dm_trailing_order trailing;
        zx_dm_portfolio_kind8 k8;
        zx_dm_portfolio_kind9 k9;
    } u;
};

/* The ping answer: an integer, a timestamp, end. 1 when it is one. */
static int read_ping(const char **p, int *n)
{
    // Works on copies, because a money record has the same kind in its header. Unless all three
    // items are there, the caller's cursor stays put and read_record tries the same nibbles as
    // money.
    const char *q = *p;
    int m = *n;
    int32_t i;
    zx_dm_time t;
    if (zbin_read_int(&q, &m, &i) <= 0 || zbin_read_time(&q, &m, &t) <= 0 ||
        zbin_read_end(&q, &m) <= 0)
        return 0;
    *p = q;
    *n = m;
    return 1;
}

/* Reads the items of a kind behind its header, ending with the record's
 * end: 1, 0 incomplete, -1 malformed. */
static int read_record(const char **cursor, int *nibbles, parsed *rec, scratch &s)
{
    const char *p = *cursor;
    int n = *nibbles;
    int r;
    // Fields that a kind does not send, and optional items that are absent, therefore read as 0 or
    // null.
    memset(&rec->u, 0, sizeof rec->u);
    switch (rec->kind) {
    case 0:
        if (read_ping(&p, &n)) {
            rec->ping = 1;
            *cursor = p;
            *nibbles = n;
            return 1;
        }
        if ((r = READ(money_items, &rec->u.money)) <= 0)
            return r;
        if ((r = read_optional(&p, &n, money_more, 3, &rec->u.money, &s)) == 0)
            return 0;
        // A negative result means the group is not there; whatever was stored before that showed
        // is put back to 0.
        if (r < 0)
            rec->u.money.money4 = rec->u.money.money5 = rec->u.money.money6 = 0;
        if (read_optional(&p, &n, money_last, 1, &rec->u.money, &s) == 0)
            return 0;
        break;
    case 1:
    case 5:
        if ((r = READ(order_head, &rec->u.order)) <= 0)
            return r;
        if (rec->kind == 5) {
            if ((r = READ(order_tail5, &rec->u.order)) <= 0)
                return r;
            break;
        }
        if ((r = READ(order_tail1, &rec->u.order)) <= 0)
            return r;
        /* The optional items come in order: the first absent ends them. */
        if ((r = read_optional(&p, &n, order_cookie, 1, &rec->u.order, &s)) == 0)
            return 0;
        if (r > 0 && read_optional(&p, &n, order_mask, 1, &rec->u.order, &s) == 0)
            return 0;
        break;
    case 2:
        if ((r = READ(trade_items, &rec->u.trade)) <= 0)
            return r;
        break;
    case 3:
        if ((r = READ(position_items, &rec->u.position)) <= 0)
            return r;
        break;
    case 4:
        if ((r = READ(deal_items, &rec->u.deal)) <= 0)
            return r;
        break;
    case 6: {
        zx_dm_trailing_order *t = &rec->u.trailing;
        if ((r = READ(trailing_head, t)) <= 0)
            return r;
        // The type, read with the head items, decides which parameters follow. Types other than
        // these four are taken to have none and go straight on to the tail.
        switch (t->type) {
        case 7: r = READ(trailing_price, t); break;
        case 8: r = READ(trailing_ma, t); break;
        case 9: r = READ(trailing_parabolic, t); break;
        case 11: r = READ(trailing_macd, t); t->params.macd.N = t->nintervals; break;
        default: r = 1;
        }
        if (r <= 0)
            return r;
        if ((r = READ(trailing_tail, t)) <= 0)
            return r;
        break;
    }
    case 7:
        if ((r = READ(trailing_move, &rec->u.trailing)) <= 0)
            return r;
        break;
    case 8:
        if ((r = READ(kind8_items, &rec->u.k8)) <= 0)
            return r;
        break;
    default:
        if ((r = READ(kind9_items, &rec->u.k9)) <= 0)
            return r;
        break;
    }
    // The caller's cursor moves only once the record's end has been found, so a record cut short
    // is read again from its header. A ping has returned earlier, having read its own end mark.
    if ((r = zbin_skip_record(&p, &n)) <= 0)
        return r;
    *cursor = p;
    *nibbles = n;
    return 1;
}

/* ------------------------------------------------------------------------
 * Applying a record. Each returns 0 or a negative error value. */

static zx_dm_order *order_at(dm_portfolio_channel *ch, int i)
{
    return (zx_dm_order *)item_at(&ch->orders, &order_kind, i);
}

static zx_dm_position *position_at(dm_portfolio_channel *ch, int i)
{
    return (zx_dm_position *)item_at(&ch->positions, &position_kind, i);
}

static void apply_money(zx_dm_connection *dm, dm_portfolio_channel *ch, const zx_dm_money *m)
{
    // Copied field by field because ch->money also holds realized, which apply_deal adds up and no
    // money record brings. Assigning the whole struct would wipe that sum.
    ch->money.leverage = m->leverage;
    ch->money.cash = m->cash;
    ch->money.comission = m->comission;
    ch->money.saldo = m->saldo;
    ch->money.money4 = m->money4;
    ch->money.money5 = m->money5;
    ch->money.money6 = m->money6;
    ch->money.money21 = m->money21;
    call_money(dm, ch);
}

static int apply_order(zx_dm_connection *dm, dm_portfolio_channel *ch, zx_dm_order *o)
{
    o->quote_buy = o->quote_sell = 0;
    o->source = 2;
    // An order with orderid 0 is never stored, so it can only be shown as it arrives. In the first
    // batch it is not shown, since that batch is delivered from the table.
    if (o->orderid == 0) {
        if (!ch->first_batch)
            call<zx_dm_orders_callback>(dm, ch, DM_PF_ORDERS, o, 1);
        return 0;
    }
    // An order is identified by orderid, exchange and security together. When none matches, i
    // stops at count, which is the index table_append then fills.
    int i = 0;
    while (i < ch->orders.count &&
           !(order_at(ch, i)->orderid == o->orderid &&
             same_instrument(order_at(ch, i)->exchange, order_at(ch, i)->security, o->exchange,
                             o->security)))
        i++;
    if (i < ch->orders.count) {
        zx_dm_order *stored = order_at(ch, i);
        // The quotes come from dm_revalue_orders and not from this record. Without carrying them
        // over, each update of an order would blank them until its next quote.
        zx_dm_order fresh = *o;
        fresh.quote_buy = stored->quote_buy;
        fresh.quote_sell = stored->quote_sell;
        fresh.quote_last = stored->quote_last;
        fresh.quote_extra = stored->quote_extra;
        overwrite_keeping_texts(&order_kind, stored, &fresh);
    } else {
        int r = table_append(&ch->orders, &order_kind, o, 1);
        if (r < 0)
            return r;
        /* Once per order: its final record removes exactly this one. */
        if (ch->revalue && !is_final_state(o->state) && !ch->retired)
            ch->orders.watched[i] = (uint8_t)dm_portfolio_watch(
                dm, ch, order_at(ch, i)->exchange, order_at(ch, i)->security, dm_revalue_orders);
    }
    // Tests the stored record, so an update that brings the final state is caught. An order that
    // was final when first seen was never watched, and its flag is 0.
    if (ch->revalue && is_final_state(order_at(ch, i)->state) && ch->orders.watched[i] &&
        !ch->retired) {
        ch->orders.watched[i] = 0;
        dm_portfolio_unwatch(dm, ch, order_at(ch, i)->exchange, order_at(ch, i)->security,
                             dm_revalue_orders, 0);
    }
    if (!ch->first_batch)
        call<zx_dm_orders_callback>(dm, ch, DM_PF_ORDERS, order_at(ch, i), 1);
    return 0;
}

static int apply_trade(zx_dm_connection *dm, dm_portfolio_channel *ch,
                       const zx_dm_portfolio_trade *t)
{
    // Trades are kept only until end_first_batch has delivered them. Later ones go to the listener
    // straight from the parsed record, so the pointer it gets is good for the length of the call.
    if (ch->first_batch) {
        int r = table_append(&ch->batch_trades, &trade_kind, t, 0);
        return r < 0 ? r : 0;
    }
    call<zx_dm_portfolio_trades_callback>(dm, ch, DM_PF_TRADES, t, 1);
    return 0;
}

static int apply_position(zx_dm_connection *dm, dm_portfolio_channel *ch, zx_dm_position *read)
{
    // The amount read is signed, the stored one is not: amount -5 with planned -3 becomes side 2,
    // amount 5, planned 3. planned turns with the amount and can itself end up negative: -5 with 2
    // is stored as 5 and -2. An amount of 0 counts as side 1.
    int32_t side = 1;
    double amount = read->amount, planned = read->planned;
    if (amount < 0) {
        side = 2;
        amount = -amount;
        planned = -planned;
    }
    int i = 0;
    while (i < ch->positions.count &&
           !same_instrument(position_at(ch, i)->exchange, position_at(ch, i)->security,
                            read->exchange, read->security))
        i++;
    if (i == ch->positions.count) {
        // A new entry starts with its instrument and quotes marked as having no value; the figures
        // are filled in below by the same lines that update a known position. last stays 0, so the
        // profit is 0 until a quote arrives.
        zx_dm_position fresh;
        memset(&fresh, 0, sizeof fresh);
        fresh.exchange = read->exchange;
        fresh.security = read->security;
        fresh.quote_extra5 = fresh.quote_buy = fresh.quote_sell = zx_dm_no_value();
        fresh.quote_extra = zx_dm_no_value();
        int r = table_append(&ch->positions, &position_kind, &fresh, 1);
        if (r < 0)
            return r;
    }
    zx_dm_position *stored = position_at(ch, i);
    stored->side = side;
    stored->amount = amount;
    stored->planned = planned;
    stored->avprice = read->avprice;
    stored->profit = dm_position_profit(stored);
    if (ch->revalue && !ch->retired) {
        // A position that falls to 0 stays in the table but gives up its quotes; if it is opened
        // again, the other branch watches it anew. The flag keeps a repeated amount from watching
        // twice, and a watch that returned 0 is tried again with the next record.
        if (amount == 0 && ch->positions.watched[i]) {
            ch->positions.watched[i] = 0;
            dm_portfolio_unwatch(dm, ch, stored->exchange, stored->security, dm_revalue_positions,
                                 0);
        } else if (amount != 0 && !ch->positions.watched[i]) {
            ch->positions.watched[i] = (uint8_t)dm_portfolio_watch(
                dm, ch, stored->exchange, stored->security, dm_revalue_positions);
        }
    }
    call<zx_dm_positions_callback>(dm, ch, DM_PF_POSITIONS, position_at(ch, i), 1);
    return 0;
}

static int apply_deal(zx_dm_connection *dm, dm_portfolio_channel *ch,
                      const zx_dm_closed_position *d)
{
    // Added for every deal, first batch included: price_buy 100, price_sell 103 and amount 10 add
    // 30. No call is made here for the money slot, so the new sum is shown with the next money
    // record.
    ch->money.realized += (d->price_sell - d->price_buy) * d->amount;
    if (ch->first_batch) {
        int r = table_append(&ch->batch_deals, &deal_kind, d, 0);
        return r < 0 ? r : 0;
    }
    call<zx_dm_closed_positions_callback>(dm, ch, DM_PF_DEALS, d, 1);
    return 0;
}

// Trailing orders are matched by id alone, unlike orders, which also need the instrument. The
// pointer holds until the table grows.
static zx_dm_trailing_order *find_trailing(dm_portfolio_channel *ch, int64_t id)
{
    for (int i = 0; i < ch->trailing.count; i++) {
        zx_dm_trailing_order *t = (zx_dm_trailing_order *)item_at(&ch->trailing, &trailing_kind, i);
        if (t->id == id)
            return t;
    }
    return NULL;
}

static int apply_trailing(zx_dm_connection *dm, dm_portfolio_channel *ch,
                          const zx_dm_trailing_order *t)
{
    zx_dm_trailing_order *stored = find_trailing(ch, t->id);
    if (stored) {
        overwrite_keeping_texts(&trailing_kind, stored, t);
    } else {
        int r = table_append(&ch->trailing, &trailing_kind, t, 0);
        if (r < 0)
            return r;
        stored = (zx_dm_trailing_order *)item_at(&ch->trailing, &trailing_kind, r);
    }
    call<zx_dm_trailing_orders_callback>(dm, ch, DM_PF_TRAILING, stored, 1);
    return 0;
}

static int apply_trailing_move(zx_dm_connection *dm, dm_portfolio_channel *ch,
                               const zx_dm_trailing_order *move)
{
    zx_dm_trailing_order *stored = find_trailing(ch, move->id);
    // A move brings too few fields to make a trailing order of its own, so one for an unknown id
    // counts as a malformed record.
    if (!stored)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    stored->targetval = move->targetval;
    stored->time2 = move->time2;
    call<zx_dm_trailing_orders_callback>(dm, ch, DM_PF_TRAILING, stored, 1);
    return 0;
}

/* Kinds 8 and 9: stored by `equal` unless the number is 0. */
template <class Callback, class Record, class Equal>
static int apply_keyed(zx_dm_connection *dm, dm_portfolio_channel *ch, dm_table *t,
                       const record_kind *kind, int slot, const Record *read, Equal equal)
{
    const Record *shown = read;
    if (read->number != 0) {
        int i = 0;
        while (i < t->count && !equal((const Record *)item_at(t, kind, i), read))
            i++;
        if (i < t->count) {
            overwrite_keeping_texts(kind, item_at(t, kind, i), read);
        } else {
            int r = table_append(t, kind, read, 0);
            if (r < 0)
                return r;
        }
        // Fits both branches, as table_append puts a new record where i stopped. The address is
        // taken after the append because growing may have moved the items.
        shown = (const Record *)item_at(t, kind, i);
    }
    call<Callback>(dm, ch, slot, shown, 1);
    return 0;
}

static int apply(zx_dm_connection *dm, dm_portfolio_channel *ch, parsed *rec)
{
    switch (rec->kind) {
    case 0:
        // A ping answer changes no table and calls no listener, but its bytes count as taken, and
        // it can still be the record that ends the first batch.
        if (!rec->ping)
            apply_money(dm, ch, &rec->u.money);
        return 0;
    case 1:
        return apply_order(dm, ch, &rec->u.order);
    case 2:
        return apply_trade(dm, ch, &rec->u.trade);
    case 3:
        return apply_position(dm, ch, &rec->u.position);
    case 4:
        return apply_deal(dm, ch, &rec->u.deal);
    case 5: {
        /* A notice about an order: shown, never stored. */
        static char empty[] = "";
        // The listener gets an empty string whatever the reader left in text.
        rec->u.order.text = empty;
        call<zx_dm_orders_callback>(dm, ch, DM_PF_ORDERS, &rec->u.order, 1);
        return 0;
    }
    case 6:
        return apply_trailing(dm, ch, &rec->u.trailing);
    case 7:
        return apply_trailing_move(dm, ch, &rec->u.trailing);
    case 8:
        return apply_keyed<zx_dm_kind8_callback>(
            dm, ch, &ch->kind8, &kind8_kind, DM_PF_KIND8, &rec->u.k8,
            [](const zx_dm_portfolio_kind8 *a, const zx_dm_portfolio_kind8 *b) {
                // Kind 8 compares the text as well, so one number on one instrument can have
                // several entries; kind 9 goes by number and instrument.
                return a->number == b->number && strcmp(a->text, b->text) == 0 &&
                       same_instrument(a->exchange, a->security, b->exchange, b->security);
            });
    default:
        return apply_keyed<zx_dm_kind9_callback>(
            dm, ch, &ch->kind9, &kind9_kind, DM_PF_KIND9, &rec->u.k9,
            [](const zx_dm_portfolio_kind9 *a, const zx_dm_portfolio_kind9 *b) {
                return a->number == b->number &&
                       same_instrument(a->exchange, a->security, b->exchange, b->security);
            });
    }
}

/* The first data delivered has ended: its orders, trades and closed deals
 * go out in one call each. */
static void end_first_batch(zx_dm_connection *dm, dm_portfolio_channel *ch)
{
    ch->first_batch = 0;
    // The orders table stays, as later updates are matched against it, while the two batch tables
    // are freed once delivered. An empty batch still makes a call, with count 0. Each call tests
    // retired anew, so a listener that ends the channel silences the rest; the caller's pin keeps
    // the tables valid for the table_free calls.
    call<zx_dm_orders_callback>(dm, ch, DM_PF_ORDERS, (const zx_dm_order *)ch->orders.items,
                                ch->orders.count);
    call<zx_dm_portfolio_trades_callback>(dm, ch, DM_PF_TRADES,
                                          (const zx_dm_portfolio_trade *)ch->batch_trades.items,
                                          ch->batch_trades.count);
    table_free(&ch->batch_trades, &trade_kind);
    call<zx_dm_closed_positions_callback>(dm, ch, DM_PF_DEALS,
                                          (const zx_dm_closed_position *)ch->batch_deals.items,
                                          ch->batch_deals.count);
    table_free(&ch->batch_deals, &deal_kind);
}

// Reads the whole record before applying it, so data cut short changes no table and the next call
// starts again at the header. Returns the bytes taken, the incomplete value or an error.
int dm_portfolio_parse_record(zx_dm_connection *dm, dm_portfolio_channel *ch, const char *data,
                              int len)
{
    const char *p = data;
    int n = len * 2;
    parsed rec;
    rec.ping = 0;
    int r = zbin_read_type(&p, &n, &rec.kind);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0 || rec.kind > 9)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    scratch s;
    s.used = 0;
    s.limit = 0;
    r = read_record(&p, &n, &rec, s);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    int taken = dm_parse_taken(len, n);

    dm_portfolio_pin(ch);
    r = apply(dm, ch, &rec);
    // n is 0 when this record has used up the data on hand. If three records arrive together, the
    // first two leave n above 0 and join the batch, and the third, reaching n == 0, sends it out.
    if (r >= 0 && n == 0 && ch->first_batch && !ch->retired)
        end_first_batch(dm, ch);
    // ch may be freed here, so the return below uses locals only.
    dm_portfolio_unpin(ch);
    return r < 0 ? r : taken;
}

/* ------------------------------------------------------------------------
 * Revaluation. */

static int same_bits(double a, double b)
{
    // Two NaNs with the same bits count as equal, which == would deny; a quote field without a
    // value would otherwise look changed each time. In return, 0.0 and -0.0 count as different.
    return memcmp(&a, &b, sizeof a) == 0;
}

// user is the channel that was passed to dm_portfolio_watch. The loop does not stop at the first
// match, because several orders can share an instrument. A repeated call with the same quote finds
// equal bits and shows nothing.
void dm_revalue_orders(void *user, zx_dm_connection *dm, int status, const char *exchange,
                       const char *security, const zx_dm_quote *q)
{
    (void)status;
    dm_portfolio_channel *ch = (dm_portfolio_channel *)user;
    dm_portfolio_pin(ch);
    for (int i = 0; i < ch->orders.count && !ch->retired; i++) {
        zx_dm_order *o = order_at(ch, i);
        if (!same_instrument(o->exchange, o->security, exchange, security))
            continue;
        if (same_bits(o->quote_buy, q->go_buy) && same_bits(o->quote_sell, q->go_sell) &&
            same_bits(o->quote_last, q->last) && same_bits(o->quote_extra, q->extra6))
            continue;
        o->quote_buy = q->go_buy;
        o->quote_sell = q->go_sell;
        o->quote_last = q->last;
        o->quote_extra = q->extra6;
        // A final order still takes the new quotes but is not shown for them.
        if (!is_final_state(o->state))
            call<zx_dm_orders_callback>(dm, ch, DM_PF_ORDERS, o, 1);
    }
    dm_portfolio_unpin(ch);
}

void dm_revalue_positions(void *user, zx_dm_connection *dm, int status, const char *exchange,
                          const char *security, const zx_dm_quote *q)
{
    (void)status;
    dm_portfolio_channel *ch = (dm_portfolio_channel *)user;
    dm_portfolio_pin(ch);
    for (int i = 0; i < ch->positions.count && !ch->retired; i++) {
        zx_dm_position *pos = position_at(ch, i);
        if (!same_instrument(pos->exchange, pos->security, exchange, security))
            continue;
        // Unlike orders, positions are not compared with the previous quote: each matching quote
        // is stored and shown, even if nothing in it has changed.
        pos->last = q->last;
        pos->quote_extra5 = q->extra5;
        pos->quote_buy = q->go_buy;
        pos->quote_sell = q->go_sell;
        pos->quote_extra = q->extra6;
        /* The profit follows the price it is shown with. */
        pos->profit = dm_position_profit(pos);
        call<zx_dm_positions_callback>(dm, ch, DM_PF_POSITIONS, pos, 1);
    }
    dm_portfolio_unpin(ch);
}
