/* The portfolio channel's state and its record parser. Pure: no Windows
 * header, so the parser and the revaluers also build natively for fuzzing;
 * the channel's request and its quote subscriptions are handled through
 * the hooks below, which dm_portfolio.cpp supplies. */
#ifndef ZX_DM_PORTFOLIO_H
#define ZX_DM_PORTFOLIO_H

#include <stdint.h>

#include "zxdatman.h"
#include "dm_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dm_http dm_http;
typedef struct dm_portfolio_channel dm_portfolio_channel;

/* A table of records of one kind; `watched` (orders and positions only)
 * says per record whether it holds a quote listener. */
typedef struct dm_table {
    void *items;
    uint8_t *watched;
    int32_t count;
    int32_t room;
} dm_table;

/* Listener slots, in the order of the adder's arguments. */
enum dm_portfolio_slot {
    DM_PF_MONEY,
    DM_PF_ORDERS,
    DM_PF_TRAILING,
    DM_PF_KIND8,
    DM_PF_KIND9,
    DM_PF_TRADES,
    DM_PF_POSITIONS,
    DM_PF_DEALS,
    DM_PF_SLOTS
};

typedef struct dm_portfolio_pair {
    void *user;
    void *callback; /* NULL: none */
} dm_portfolio_pair;

/* One channel per (portfolio, key). */
struct dm_portfolio_channel {
    list_node link; /* in the connection's portfolio channels */
    char *portfolio;
    dm_http *request; /* NULL once it has ended */
    zx_dm_money money;
    dm_table orders; /* zx_dm_order, watched */
    int32_t first_batch; /* 1 until a record ends where the offered data ends */
    dm_table batch_trades; /* zx_dm_portfolio_trade, first batch only */
    dm_table positions; /* zx_dm_position, watched */
    dm_table batch_deals; /* zx_dm_closed_position, first batch only */
    dm_table trailing; /* zx_dm_trailing_order */
    dm_table kind8; /* zx_dm_portfolio_kind8 */
    dm_table kind9; /* zx_dm_portfolio_kind9 */
    int32_t revalue;
    void *key;
    dm_portfolio_pair pairs[DM_PF_SLOTS];
    /* Parser, revaluer or replay calls in progress. A channel ended
     * meanwhile is only marked retired (unlinked, request closed, quote
     * listeners gone, no callback called any more); the last unpin frees
     * its memory. */
    int32_t busy;
    int32_t retired;
};

/* A new channel with empty tables (first batch on), not linked; NULL when
 * out of memory. */
dm_portfolio_channel *dm_portfolio_create(const char *portfolio, void *key, int revalue);
/* Frees the memory of an unlinked channel: tables with their texts, the
 * portfolio copy and the channel. */
void dm_portfolio_release(dm_portfolio_channel *channel);
void dm_portfolio_pin(dm_portfolio_channel *channel);
/* Ends a pin; 1 when the channel was retired meanwhile (its memory is gone
 * once the last pin ends), else 0. */
int dm_portfolio_unpin(dm_portfolio_channel *channel);
int dm_portfolio_has_callbacks(const dm_portfolio_channel *channel);

/* Reads and applies one record from the start of the decoded data: the
 * bytes taken, 0 for more data, or a negative error value (ZX_DM_E_PROTOCOL
 * for a malformed record). Never called with no data. */
int dm_portfolio_parse_record(zx_dm_connection *dm, dm_portfolio_channel *channel,
                              const char *data, int len);

/* Quote callbacks of the revaluation (user = the channel). */
void dm_revalue_orders(void *user, zx_dm_connection *dm, int status, const char *exchange,
                       const char *security, const zx_dm_quote *quote);
void dm_revalue_positions(void *user, zx_dm_connection *dm, int status, const char *exchange,
                          const char *security, const zx_dm_quote *quote);

/* Position profit: signed for the side, 0 while the last price is not
 * known (0 or no value). */
double dm_position_profit(const zx_dm_position *position);

/* Takes an unlinked channel out of service: retired, no callback called
 * any more, the quote listeners of its records stopped (`quietly` as for
 * dm_portfolio_unwatch); its memory goes now, or at the last unpin when a
 * parser, revaluer or replay is calling out of it. */
void dm_portfolio_end(zx_dm_connection *dm, dm_portfolio_channel *channel, int quietly);

/* Hooks supplied by dm_portfolio.cpp: start or stop one quote listener
 * (`cb` one of the revaluers, user = channel) for a record. Start returns 1
 * when the listener was added, else 0. Stopping `quietly` sends nothing:
 * for a connection that is ending, whose channels must not be written. */
int dm_portfolio_watch(zx_dm_connection *dm, dm_portfolio_channel *channel,
                       const char *exchange, const char *security, zx_dm_quote_callback cb);
void dm_portfolio_unwatch(zx_dm_connection *dm, dm_portfolio_channel *channel,
                          const char *exchange, const char *security, zx_dm_quote_callback cb,
                          int quietly);

#ifdef __cplusplus
}
#endif

#endif
