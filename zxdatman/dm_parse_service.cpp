/* Parsers of the service query replies: a cancel description, slaves,
 * alerts and baskets (the trailing moves share the history parser). Each
 * record is read from a table of fields and keeps own copies of its texts,
 * which the completions free. Pure: no Windows header. */
#define DM_FILE_ID 82

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "dm_market.h"
#include "dm_parse.h"
#include "dm_service.h"

namespace {

// Each kind fixes the C type at the field's offset: TEXT an owned char pointer, INT an int32_t,
// INT64 an int64_t, DEC a double and TIME a zx_dm_time. The values are copied in by memcpy, so the
// compiler does not catch a table entry whose kind disagrees with its member. A new kind needs its
// own case in read_field, where the default case reads a time.
enum field_kind { TEXT, INT, INT64, DEC, TIME };

struct field {
    field_kind kind;
    size_t offset;
    // Counts characters without the closing zero; the other kinds ignore it and their table
    // entries give 0.
    int limit; /* longest text */
};

// No limit in the tables may exceed this, because read_field tells the string reader that limit +
// 1 bytes are free in a buffer of this size plus one.
const int kLongestText = 2047;
// Has to be negative and different from -1: read_record stops on anything not positive, and its
// callers tell the two failures apart by value.
const int kNoMemory = DM_RECORD_NO_MEMORY;

char **text_at(void *record, size_t offset)
{
    return (char **)((char *)record + offset);
}

// Setting the pointers to NULL makes a second call on the same record harmless. The record must
// have been zeroed before its first read, since texts that were never reached are passed to free
// as well.
void free_fields(const field *fields, int count, void *record)
{
    for (int i = 0; i < count; i++)
        if (fields[i].kind == TEXT) {
            free(*text_at(record, fields[i].offset));
            *text_at(record, fields[i].offset) = NULL;
        }
}

/* Reads one field: > 0 read, 0 incomplete, -1 wrong, kNoMemory. */
int read_field(const char **p, int *n, const field &f, void *record)
{
    char *at = (char *)record + f.offset;
    int r;
    switch (f.kind) {
    case TEXT: {
        char buffer[kLongestText + 1];
        if ((r = zbin_read_string(p, n, f.limit + 1, buffer)) > 0) {
            char *copy = strdup(buffer);
            if (!copy)
                return kNoMemory;
            // From here the record owns the copy, and free_fields is what releases it.
            memcpy(at, &copy, sizeof copy);
        }
        return r;
    }
    case INT: {
        int32_t v;
        if ((r = zbin_read_int(p, n, &v)) > 0)
            memcpy(at, &v, sizeof v);
        return r;
    }
    case INT64: {
        int64_t v;
        if ((r = zbin_read_int64(p, n, &v)) > 0)
            memcpy(at, &v, sizeof v);
        return r;
    }
    case DEC: {
        double v;
        if ((r = zbin_read_double(p, n, &v)) > 0)
            memcpy(at, &v, sizeof v);
        return r;
    }
    default: {
        zx_dm_time v;
        if ((r = zbin_read_time(p, n, &v)) > 0)
            memcpy(at, &v, sizeof v);
        return r;
    }
    }
}

/* Reads the fields and the rest of the record into a zeroed record: 1 (the
 * cursor advanced), 0 incomplete, -1 not such a record, kNoMemory; on
 * anything but 1 no text is kept. */
int read_record(const char **cursor, int *nibbles, const field *fields, int count, void *record)
{
    // Works on copies of the position, so after a failure the caller still stands at the start of
    // the record and can read it again once more data has arrived.
    const char *p = *cursor;
    int n = *nibbles;
    int r = 1;
    for (int i = 0; i < count && r > 0; i++)
        r = read_field(&p, &n, fields[i], record);
    // Whatever follows the known fields is skipped, so a record with additional trailing fields is
    // still accepted.
    if (r > 0)
        r = zbin_skip_record(&p, &n);
    if (r <= 0) {
        // If the fourth text of a slave is incomplete, the first three are freed here and the
        // fourth is still NULL from the zeroing.
        free_fields(fields, count, record);
        return r;
    }
    *cursor = p;
    *nibbles = n;
    return 1;
}

// Only for negative results; 0 means incomplete and has to be handled before.
int protocol_or_memory(int r)
{
    return r == kNoMemory ? DM_ERR(ZX_DM_E_NO_MEMORY) : DM_ERR(ZX_DM_E_PROTOCOL);
}

#define F(kind, T, f, limit) { kind, offsetof(T, f), limit }

// The order of entries in this and the following tables is the order in which the fields are read
// from the message, so it must not be rearranged to match the struct.
const field descr_fields[] = {
    F(INT64, zx_dm_cancel_descr, orderno, 0), F(TIME, zx_dm_cancel_descr, time, 0),
    F(TEXT, zx_dm_cancel_descr, text, 2047),
};

const field slave_fields[] = {
    F(TEXT, zx_dm_slave, portfolio, 63), F(TEXT, zx_dm_slave, slave, 63),
    F(TEXT, zx_dm_slave, slave_text3, 63), F(TEXT, zx_dm_slave, slave_exchange, 63),
    F(DEC, zx_dm_slave, factor, 0), F(INT, zx_dm_slave, active, 0),
};

#define A(kind, f, limit) F(kind, zx_dm_alert, f, limit)
const field alert_fields[] = {
    A(TEXT, alert_text1, 31), A(TEXT, alert_text2, 63), A(INT64, alertno, 0),
    A(INT64, alert_number2, 0), A(INT, alert_int1, 0), A(TIME, alert_time1, 0),
    A(INT, alert_int2, 0), A(INT, alert_int3, 0), A(INT, alert_int4, 0),
    A(DEC, alert_value1, 0), A(TIME, alert_time2, 0), A(DEC, alert_value2, 0),
    A(INT, alert_int5, 0), A(INT, alert_int6, 0), A(TEXT, alert_text3, 127),
    A(TEXT, alert_text4, 127), A(TEXT, alert_text5, 255), A(TEXT, alert_text6, 63),
};

const field basket_fields[] = {
    F(TEXT, zx_dm_basket, basket_text1, 63), F(TEXT, zx_dm_basket, basket_text2, 63),
    F(TEXT, zx_dm_basket, basket_text3, 127),
};

const field item_fields[] = {
    F(TEXT, zx_dm_basket_item, exchange, 63), F(TEXT, zx_dm_basket_item, security, 63),
    F(INT, zx_dm_basket_item, count, 0),
};

// Works on true arrays only; a pointer parameter would give a wrong count, which is why the count
// is passed along with the table.
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

// The results are untyped here, so size is the stride between records and must be the size the
// query's array was built with. Only the texts are freed, not the array itself.
void free_results(dm_query *query, const field *fields, int count, size_t size)
{
    for (int i = 0; i < query->count; i++)
        free_fields(fields, count, (char *)query->results + (size_t)i * size);
}

int read_slave(const char **cursor, int *nibbles, void *slot)
{
    return read_record(cursor, nibbles, slave_fields, COUNT(slave_fields), slot);
}

int read_alert(const char **cursor, int *nibbles, void *slot)
{
    return read_record(cursor, nibbles, alert_fields, COUNT(alert_fields), slot);
}

/* At the end mark the slaves the login did not name become accounts. */
void deliver_slaves(zx_dm_connection *dm, dm_query *query, void *callback, int status,
                    const void *records, int count)
{
    const zx_dm_slave *slaves = (const zx_dm_slave *)records;
    dm_login_data *login = dm_service_login_data(dm);
    // A failed query or a missing login adds no accounts. dm_slaves_failed passes NULL records
    // with a count of 0, so nothing is dereferenced then.
    for (int i = 0; i < count && status >= 0 && login; i++) {
        const zx_dm_slave &s = slaves[i];
        // Slaves with an empty name are passed over. This runs before the callback and also
        // without one, so the accounts do not depend on whether the caller asked for the list.
        if (*s.slave && dm_login_check_portfolio(login, s.slave) < 0)
            dm_login_add_account(login, s.slave, s.slave_exchange);
    }
    if (callback)
        ((zx_dm_slaves_callback)callback)(query->user, dm, status, slaves, count);
}

void deliver_alerts(zx_dm_connection *dm, dm_query *query, void *callback, int status,
                    const void *records, int count)
{
    if (callback)
        ((zx_dm_alerts_callback)callback)(query->user, dm, status, (const zx_dm_alert *)records,
                                          count);
}

// Shared by all baskets and not owned by them: basket_fields leaves the exchange out, so
// free_fields never tries to free this constant.
const char kBasketsExchange[] = "BASKETS";

} // namespace

int dm_login_add_account(dm_login_data *data, const char *portfolio, const char *exchange)
{
    zx_dm_account account;
    memset(&account, 0, sizeof account);
    // The same portfolio is copied three times so that each member owns its own string and can be
    // freed separately.
    account.code1 = strdup(portfolio);
    account.code2 = strdup(portfolio);
    account.portfolio = strdup(portfolio);
    account.exchange = strdup(exchange ? exchange : "");
    zx_dm_account *grown = NULL;
    // The array grows only when all four copies succeeded, so a single NULL test covers every
    // failure. A failed realloc leaves the old array valid, and the list and its count stay as
    // they were.
    if (account.code1 && account.code2 && account.portfolio && account.exchange)
        grown = (zx_dm_account *)realloc(data->accounts,
                                         (size_t)(data->account_count + 1) * sizeof *grown);
    if (!grown) {
        free(account.code1);
        free(account.code2);
        free(account.portfolio);
        free(account.exchange);
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    data->accounts = grown;
    data->accounts[data->account_count++] = account;
    return 0;
}

/* The description is awaited longer than other records: its text may hold
 * 2047 characters. */
#define DESCR_ROOM 2112

int dm_parse_cancel_descr(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    if (!data || len <= 0)
        return 0;
    if (!query->callback)
        return len;
    if (dm_query_reserve(query, sizeof(zx_dm_cancel_descr)) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    zx_dm_cancel_descr *d = (zx_dm_cancel_descr *)query->results;
    // read_record needs a zeroed record, since on failure it frees every text pointer in it.
    memset(d, 0, sizeof *d);
    const char *p = data;
    // Positions are counted in nibbles, two to a byte: 10 bytes start as 20, and dm_parse_taken
    // turns what is left back into bytes consumed.
    int n = len * 2;
    int r = read_record(&p, &n, descr_fields, COUNT(descr_fields), d);
    // With 2111 bytes an incomplete record still waits for more; from 2112 bytes on it counts as a
    // protocol error.
    if (r == 0)
        return len < DESCR_ROOM ? 0 : DM_ERR(ZX_DM_E_PROTOCOL);
    if (r < 0)
        return protocol_or_memory(r);
    // Set only after a successful read, so that dm_cancel_descr_done frees the texts of a whole
    // record.
    query->count = 1;
    int taken = dm_parse_taken(len, n);
    zx_dm_cancel_descr_callback cb = (zx_dm_cancel_descr_callback)dm_query_take_callback(query);
    if (cb)
        cb(query->user, dm, 0, d);
    return taken;
}

void dm_cancel_descr_done(zx_dm_connection *, dm_query *query)
{
    free_results(query, descr_fields, COUNT(descr_fields), sizeof(zx_dm_cancel_descr));
}

void dm_cancel_descr_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    zx_dm_cancel_descr_callback cb = (zx_dm_cancel_descr_callback)dm_query_take_callback(query);
    if (cb)
        cb(query->user, dm, status, NULL);
}

int dm_parse_slaves(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    return dm_parse_record_list(dm, query, data, len, sizeof(zx_dm_slave), read_slave,
                                deliver_slaves);
}

void dm_slaves_done(zx_dm_connection *, dm_query *query)
{
    free_results(query, slave_fields, COUNT(slave_fields), sizeof(zx_dm_slave));
}

void dm_slaves_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    deliver_slaves(dm, query, dm_query_take_callback(query), status, NULL, 0);
}

int dm_parse_alerts(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    return dm_parse_record_list(dm, query, data, len, sizeof(zx_dm_alert), read_alert,
                                deliver_alerts);
}

void dm_alerts_done(zx_dm_connection *, dm_query *query)
{
    free_results(query, alert_fields, COUNT(alert_fields), sizeof(zx_dm_alert));
}

void dm_alerts_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    deliver_alerts(dm, query, dm_query_take_callback(query), status, NULL, 0);
}

/* query->state is 1 while the last basket takes items. */
int dm_parse_baskets(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    // An empty call marks the end of the data: the baskets gathered so far are delivered together.
    if (!data || len <= 0) {
        zx_dm_baskets_callback cb = (zx_dm_baskets_callback)dm_query_take_callback(query);
        if (cb)
            cb(query->user, dm, 0, (const zx_dm_basket *)query->results, query->count);
        return 0;
    }
    const char *p = data;
    int n = len * 2;
    int r;
    zx_dm_basket *baskets = (zx_dm_basket *)query->results;
    if (query->state == 1) {
        // The index is valid because state becomes 1 only after count was raised.
        zx_dm_basket *open = &baskets[query->count - 1];
        zx_dm_basket_item item;
        memset(&item, 0, sizeof item);
        r = read_record(&p, &n, item_fields, COUNT(item_fields), &item);
        if (r > 0) {
            zx_dm_basket_item *grown = (zx_dm_basket_item *)realloc(
                open->items, (size_t)(open->count + 1) * sizeof *grown);
            if (!grown) {
                // The item is not yet in the basket, so dm_baskets_done would not find its texts.
                // The basket keeps its old items array.
                free_fields(item_fields, COUNT(item_fields), &item);
                return DM_ERR(ZX_DM_E_NO_MEMORY);
            }
            open->items = grown;
            open->items[open->count++] = item;
            return dm_parse_taken(len, n);
        }
    } else {
        if (dm_query_reserve(query, sizeof(zx_dm_basket)) < 0)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        // Fetched again because the reserve may have given the query another array.
        baskets = (zx_dm_basket *)query->results;
        zx_dm_basket *slot = &baskets[query->count];
        memset(slot, 0, sizeof *slot);
        r = read_record(&p, &n, basket_fields, COUNT(basket_fields), slot);
        if (r > 0) {
            slot->exchange = kBasketsExchange;
            // Raised only once the slot is fully read, so dm_baskets_done never walks a partial
            // basket.
            query->count++;
            query->state = 1;
            return dm_parse_taken(len, n);
        }
    }
    // Must be tested before the skip below, which would otherwise drop a valid record as one of
    // another shape.
    if (r == kNoMemory)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    /* A complete record of another shape is skipped; behind a basket it
     * ends the basket's items. */
    p = data;
    n = len * 2;
    if (zbin_skip_record(&p, &n) == 0)
        return DM_PARSE_INCOMPLETE(len);
    // For a basket, two items, a foreign record and another basket, state goes 1, 1, 1, 0, 1.
    query->state = 0;
    return dm_parse_taken(len, n);
}

void dm_baskets_done(zx_dm_connection *, dm_query *query)
{
    zx_dm_basket *baskets = (zx_dm_basket *)query->results;
    for (int i = 0; i < query->count; i++) {
        // The item texts go first, as they are reached through the items array freed after them.
        for (int k = 0; k < baskets[i].count; k++)
            free_fields(item_fields, COUNT(item_fields), &baskets[i].items[k]);
        free(baskets[i].items);
        free_fields(basket_fields, COUNT(basket_fields), &baskets[i]);
    }
}

void dm_baskets_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    zx_dm_baskets_callback cb = (zx_dm_baskets_callback)dm_query_take_callback(query);
    if (cb)
        cb(query->user, dm, status, NULL, 0);
}
