/* The data manager: the trading-server protocol client.
 *
 * Flat C API over an opaque connection handle. Functions return 0 (or a
 * non-negative count) on success and a negative zx_dm_error value on
 * failure; results arrive through (callback, user) pairs on the thread that
 * owns the connection's hidden socket window, except where a function says
 * it calls back at once. Records handed to callbacks are valid only during
 * the call. */
#ifndef ZX_DATMAN_H
#define ZX_DATMAN_H

#include <stdint.h>
#include "zx_dm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZX_DM_API
#define ZX_DM_API
#endif

typedef struct zx_dm_connection zx_dm_connection;

/* Connection states reported to the status callback. */
enum zx_dm_state {
    ZX_DM_STATE_CREATED = 0,
    ZX_DM_STATE_RESOLVING = 1,
    ZX_DM_STATE_CONNECTING = 2,
    ZX_DM_STATE_CONNECTED = 3,
    ZX_DM_STATE_LOGGED_IN = 4,
    ZX_DM_STATE_FAILED = -1,
    ZX_DM_STATE_CLOSED = -2 /* reported once after the teardown; never stored */
};

/* Traffic counters and ping figures of one connection. */
typedef struct zx_dm_info {
    uint64_t bytes_send;
    uint64_t bytes_rcvd;
    uint64_t bytes_parsed;
    zx_dm_time server_time;
    int32_t ping_ms;
} zx_dm_info;

/* One portfolio of the login reply. The three code pointers are copies of
 * the same portfolio code; the third is the one read and checked. */
typedef struct zx_dm_account {
    char *code1;
    char *code2;
    char *portfolio;
    char *exchange;
    uint8_t status;
} zx_dm_account;

typedef void (*zx_dm_status_callback)(void *user, zx_dm_connection *dm, int state, int code);
typedef void (*zx_dm_info_callback)(void *user, zx_dm_connection *dm, int status,
                                    const zx_dm_info *info);
typedef void (*zx_dm_names_callback)(void *user, zx_dm_connection *dm, int status,
                                     char **names, int count);
typedef void (*zx_dm_accounts_callback)(void *user, zx_dm_connection *dm, int status,
                                        const zx_dm_account *accounts, int count);

/* Frame. */
ZX_DM_API int zx_dm_init(const char *user_agent);
ZX_DM_API int zx_dm_fini(void);
ZX_DM_API int zx_dm_connect(const char *host, int port, const char *login, const char *password,
                            const char *reserved, zx_dm_connection **out,
                            zx_dm_status_callback cb, void *user);
ZX_DM_API int zx_dm_disconnect(zx_dm_connection *dm, const char *reason);
ZX_DM_API int zx_dm_close(zx_dm_connection *dm);
ZX_DM_API int zx_dm_get_errline(zx_dm_connection *dm);
ZX_DM_API const char *zx_dm_get_error_text(zx_dm_connection *dm);

/* Traffic figures and their listeners. */
ZX_DM_API int zx_dm_get_info(zx_dm_connection *dm, zx_dm_info *out);
ZX_DM_API int zx_dm_add_info_listener(zx_dm_connection *dm, zx_dm_info_callback cb, void *user);
ZX_DM_API int zx_dm_remove_info_listener(zx_dm_connection *dm, zx_dm_info_callback cb, void *user);

/* Login data; these call back at once, on the caller's thread (a NULL
 * callback is refused with ZX_DM_E_GENERAL, as everywhere). */
ZX_DM_API int zx_dm_get_update_version(zx_dm_connection *dm, const char **name,
                                       uint64_t *version, const char **text);
ZX_DM_API int zx_dm_get_caps(zx_dm_connection *dm, const char **caps);
ZX_DM_API int zx_dm_get_exchanges(zx_dm_connection *dm, zx_dm_names_callback cb, void *user);
ZX_DM_API int zx_dm_get_news_channels(zx_dm_connection *dm, zx_dm_names_callback cb, void *user);
ZX_DM_API int zx_dm_get_user_accounts(zx_dm_connection *dm, zx_dm_accounts_callback cb, void *user);

/* Stream records. */
typedef struct zx_dm_trade {
    zx_dm_time time;
    double price;
    double volume;
    int64_t tradeno;
    double open_int;
    int32_t action;
} zx_dm_trade;

typedef struct zx_dm_book_row {
    char side; /* 'B' bid, 'A' ask */
    double price;
    double volume;
} zx_dm_book_row;

typedef struct zx_dm_quote {
    double open;
    double high;
    double low;
    double close;
    double last;
    double size;
    double volume;
    zx_dm_time time;
    double bid;
    double ask;
    double bidsize;
    double asksize;
    double extra1;
    double extra2;
    double extra3;
    double open_int;
    double extra4;
    double extra5;
    int32_t extra_int1;
    zx_dm_time extra_time1;
    double volat;
    zx_dm_time extra_time2;
    double theor_price;
    double go_buy;
    double go_sell;
    double go_base_backed;
    double go_base;
    int32_t trading_status;
    double low_limit;
    double high_limit;
    int32_t extra_int2;
    double extra6;
    int32_t extra_int3;
} zx_dm_quote;

typedef struct zx_dm_message_notice {
    int64_t msgno;
    int32_t value;
} zx_dm_message_notice;

typedef void (*zx_dm_trades_callback)(void *user, zx_dm_connection *dm, int status,
                                      const char *exchange, const char *security,
                                      const zx_dm_trade *trades, int count);
typedef void (*zx_dm_book_callback)(void *user, zx_dm_connection *dm, int status,
                                    const char *exchange, const char *security,
                                    const zx_dm_book_row *rows, int count);
typedef void (*zx_dm_quote_callback)(void *user, zx_dm_connection *dm, int status,
                                     const char *exchange, const char *security,
                                     const zx_dm_quote *quote);
typedef void (*zx_dm_message_callback)(void *user, zx_dm_connection *dm, int status,
                                       const char *channel, const char *empty,
                                       const zx_dm_message_notice *notice);

/* Stream subscriptions. A new listener may be called once before the adder
 * returns, with the cached last data; one added while the data of its pair
 * is being handed out is also called with that data. A missing or unknown
 * exchange is ZX_DM_E_UNKNOWN_NAME, a missing callback ZX_DM_E_GENERAL. */
ZX_DM_API int zx_dm_add_trades_listener(zx_dm_connection *dm, const char *exchange,
                                        const char *security, zx_dm_trades_callback cb, void *user);
ZX_DM_API int zx_dm_remove_trades_listener(zx_dm_connection *dm, const char *exchange,
                                           const char *security, zx_dm_trades_callback cb, void *user);
ZX_DM_API int zx_dm_add_orders_listener(zx_dm_connection *dm, const char *exchange,
                                        const char *security, zx_dm_book_callback cb, void *user);
ZX_DM_API int zx_dm_remove_orders_listener(zx_dm_connection *dm, const char *exchange,
                                           const char *security, zx_dm_book_callback cb, void *user);
ZX_DM_API int zx_dm_add_quote_listener(zx_dm_connection *dm, const char *exchange,
                                       const char *security, zx_dm_quote_callback cb, void *user);
ZX_DM_API int zx_dm_remove_quote_listener(zx_dm_connection *dm, const char *exchange,
                                          const char *security, zx_dm_quote_callback cb, void *user);
ZX_DM_API int zx_dm_add_messages_listener(zx_dm_connection *dm, const char *channel,
                                          zx_dm_message_callback cb, void *user);
ZX_DM_API int zx_dm_remove_messages_listener(zx_dm_connection *dm, const char *channel,
                                             zx_dm_message_callback cb, void *user);

/* Portfolio records. Texts are owned by the data manager; a record handed
 * to a callback is valid only during the call. */
typedef struct zx_dm_money {
    double leverage;
    double cash;
    double comission;
    double saldo;
    double money4;
    double money5;
    double money6;
    double realized; /* sum of the closed deals' results */
    double reserved[13]; /* stay 0 */
    double money21;
} zx_dm_money;

typedef struct zx_dm_order {
    char *exchange;
    char *security;
    int64_t orderid; /* with exchange and security, the key of the order table */
    int32_t action;
    int32_t type;
    int32_t state; /* 3, 4, 5, 7, 8, 9: final; 6 still live */
    double price;
    double stop;
    double amount;
    double filled;
    double quote_buy; /* revaluation: the quote's go_buy (0 until set) */
    double quote_sell; /* the quote's go_sell */
    int32_t code4;
    char *text;
    int32_t source;
    double value5;
    zx_dm_time datetime;
    int64_t orderno;
    int32_t validity;
    int32_t status_mask;
    double quote_last; /* revaluation: the quote's last */
    double quote_extra; /* the quote's extra6 */
    int64_t cookie; /* the order mark given when it was placed, else 0 */
} zx_dm_order;

typedef struct zx_dm_portfolio_trade {
    char *exchange;
    char *security;
    int32_t side;
    double price;
    double volume;
    zx_dm_time datetime;
    int64_t orderno;
    int64_t tradeno;
} zx_dm_portfolio_trade;

typedef struct zx_dm_position {
    char *exchange;
    char *security;
    int32_t side; /* 1 long, 2 short */
    double amount; /* never negative */
    double planned;
    double avprice;
    double last; /* revaluation: the quote's last; 0 until known */
    double quote_extra5;
    double profit; /* from last and avprice, signed for the side; 0 while last is unknown */
    double quote_buy;
    double quote_sell;
    double quote_extra;
} zx_dm_position;

typedef struct zx_dm_closed_position {
    char *exchange;
    char *security;
    double amount;
    double price_buy;
    double price_sell;
    zx_dm_time postime;
    int64_t order_open;
    int64_t order_close;
} zx_dm_closed_position;

/* Also the argument record of zx_dm_place_trailing_order. The parameter
 * area's layout depends on `type`. */
typedef struct zx_dm_trailing_order {
    char *exchange;
    char *security;
    int64_t id;
    zx_dm_time time1;
    int32_t flags;
    int32_t action;
    int32_t type; /* 7 PRICE, 8 MA, 9 PARABOLIC, 10 MOMENTUM, 11 MACD */
    int32_t trail_code;
    double amount;
    int32_t cond;
    int32_t interval;
    int32_t nintervals;
    double targetval; /* NaN: none */
    zx_dm_time time2;
    int32_t order_type;
    double price_shift;
    union {
        struct {
            int32_t target, value;
            double vshift;
        } price; /* type 7 */
        struct {
            int32_t target, value, sum, unused;
            double vshift, hshift;
        } ma; /* type 8 */
        struct {
            int32_t value, unused;
            double step;
        } parabolic; /* type 9 */
        struct {
            int32_t target, N, M, K;
        } macd; /* type 11 */
        unsigned char bytes[32];
    } params;
} zx_dm_trailing_order;

typedef struct zx_dm_portfolio_kind8 {
    char *exchange;
    char *security;
    char *text;
    int64_t number;
    int32_t k8_int1, k8_int2, k8_int3, k8_int4;
    double k8_value1, k8_value2, k8_value3;
    zx_dm_time k8_time;
} zx_dm_portfolio_kind8;

typedef struct zx_dm_portfolio_kind9 {
    char *exchange;
    char *security;
    int64_t number;
    int32_t k9_int;
    double k9_value;
    zx_dm_time k9_time;
    int64_t k9_number2;
} zx_dm_portfolio_kind9;

/* Portfolio callbacks: status 0, portfolio = the channel's code. */
typedef void (*zx_dm_money_callback)(void *user, zx_dm_connection *dm, int status,
                                     const char *portfolio, const zx_dm_money *money);
typedef void (*zx_dm_orders_callback)(void *user, zx_dm_connection *dm, int status,
                                      const char *portfolio, const zx_dm_order *records,
                                      int count);
typedef void (*zx_dm_portfolio_trades_callback)(void *user, zx_dm_connection *dm, int status,
                                                const char *portfolio,
                                                const zx_dm_portfolio_trade *records, int count);
typedef void (*zx_dm_positions_callback)(void *user, zx_dm_connection *dm, int status,
                                         const char *portfolio, const zx_dm_position *records,
                                         int count);
typedef void (*zx_dm_closed_positions_callback)(void *user, zx_dm_connection *dm, int status,
                                                const char *portfolio,
                                                const zx_dm_closed_position *records, int count);
typedef void (*zx_dm_trailing_orders_callback)(void *user, zx_dm_connection *dm, int status,
                                               const char *portfolio,
                                               const zx_dm_trailing_order *records, int count);
typedef void (*zx_dm_kind8_callback)(void *user, zx_dm_connection *dm, int status,
                                     const char *portfolio, const zx_dm_portfolio_kind8 *records,
                                     int count);
typedef void (*zx_dm_kind9_callback)(void *user, zx_dm_connection *dm, int status,
                                     const char *portfolio, const zx_dm_portfolio_kind9 *records,
                                     int count);

/* The portfolio channel of (portfolio, key): opened by the first add, with
 * the callbacks given (NULL = none). A later add with the same key replaces
 * the pairs whose callback is given and at once replays the money and the
 * position table to the money and positions callbacks it gives. The first
 * data the server sends is folded: one orders call with the whole table,
 * one trades and one closed-deals call; afterwards every change comes one
 * record at a time. With `revalue` set, orders and positions follow the
 * quotes stream. The channel ends when its last callback is removed; when
 * the server ends it, the connection fails with ZX_DM_E_STREAM_ENDED. */
ZX_DM_API int zx_dm_add_portfolio_listener(
    zx_dm_connection *dm, const char *portfolio, zx_dm_money_callback money_cb, void *money_user,
    zx_dm_orders_callback orders_cb, void *orders_user,
    zx_dm_trailing_orders_callback trailing_cb, void *trailing_user,
    zx_dm_kind8_callback kind8_cb, void *kind8_user, zx_dm_kind9_callback kind9_cb,
    void *kind9_user, zx_dm_portfolio_trades_callback trades_cb, void *trades_user,
    zx_dm_positions_callback positions_cb, void *positions_user,
    zx_dm_closed_positions_callback deals_cb, void *deals_user, int revalue, void *key);
/* Clears every pair equal to a given (callback, user); 0 always. */
ZX_DM_API int zx_dm_remove_portfolio_listener(
    zx_dm_connection *dm, const char *portfolio, zx_dm_money_callback money_cb, void *money_user,
    zx_dm_orders_callback orders_cb, void *orders_user,
    zx_dm_trailing_orders_callback trailing_cb, void *trailing_user,
    zx_dm_kind8_callback kind8_cb, void *kind8_user, zx_dm_kind9_callback kind9_cb,
    void *kind9_user, zx_dm_portfolio_trades_callback trades_cb, void *trades_user,
    zx_dm_positions_callback positions_cb, void *positions_user,
    zx_dm_closed_positions_callback deals_cb, void *deals_user, void *key);

/* Results of queries and commands. A query reports exactly once: with a
 * status of 0 and its records, or, when it ends without its reply (cut off,
 * failed, or the connection ended), with a negative zx_dm_error value and
 * no records (NULL and 0; the guide callback gets an empty guide). Callers
 * treat a negative status as failure. */

/* Result of an order command, when the server has closed its connection;
 * reply is the last line inside the reply's tag block, or NULL. */
typedef void (*zx_dm_order_callback)(void *user, zx_dm_connection *dm, int status,
                                     const char *portfolio, const char *exchange,
                                     const char *security, int64_t orderno, const char *reply,
                                     int cookie);
typedef void (*zx_dm_command_callback)(void *user, zx_dm_connection *dm, int status,
                                       const char *portfolio, const char *exchange,
                                       const char *security, const char *reply);
typedef void (*zx_dm_post_callback)(void *user, zx_dm_connection *dm, int status, const char *to,
                                    const char *reply);

/* Order commands. Each returns 0 when the command has been sent (the
 * callback then comes once, with status 0, the reply text or NULL and the
 * order number of the "X-Order-NO" reply header when there is one; the
 * data manager does not judge the reply), else an error value and nothing
 * is sent: ZX_DM_E_GENERAL for a NULL callback or text, a number outside
 * its keyword table, a non-finite number or a request that would not fit;
 * ZX_DM_E_UNKNOWN_NAME for a portfolio outside the login list;
 * ZX_DM_E_NOT_CONNECTED unless logged in. Caller texts are percent-encoded
 * into the request. Keyword indices: action 1 BUY, 2 SELL, 3 SELLSHORT,
 * 4 CLOSESHORT, 5 CLOSEALL; type 1 MARKET, 2 LIMIT, 3 STOP, 4 STOPLIMIT,
 * 5 INTELLIMIT, 6 INTELMARKET; validity 1 DAY, 2 GTC; cond 0 none, 1 FALL,
 * 2 RAISE; index 0 sends "INVALID". */
typedef struct zx_dm_spread_order {
    char *exchange;
    char *security1;
    char *security2;
    int32_t unused1, unused2, unused3;
    int32_t action; /* 1 BUY, 2 SELL */
    int32_t type; /* 1 MARKET, 2 LIMIT */
    int32_t spread; /* 1 SPREAD, 2 STRADDLE, 3 STRANGLE */
    double value;
    double amount;
} zx_dm_spread_order;

ZX_DM_API int zx_dm_place_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                                const char *security, int action, int type, int validity,
                                int cond, double price, double stop_price, double amount,
                                const char *cond_exchange, const char *cond_security,
                                double cond_price, zx_dm_order_callback cb, void *user,
                                int ext_order_id);
ZX_DM_API int zx_dm_place_super_order(zx_dm_connection *dm, const char *portfolio,
                                      const char *exchange, const char *security, int action,
                                      int type, int validity, int cond, double price,
                                      double stop_price, double amount,
                                      const char *cond_exchange, const char *cond_security,
                                      double cond_price, int forced, zx_dm_order_callback cb,
                                      void *user);
ZX_DM_API int zx_dm_cancel_super_order(zx_dm_connection *dm, const char *portfolio,
                                       const char *exchange, const char *security, int forced,
                                       const char *action, zx_dm_command_callback cb,
                                       void *user);
/* Returns -1 (plain) when stop_price or price_take is NaN or 0. */
ZX_DM_API int zx_dm_place_takestop_order(zx_dm_connection *dm, const char *portfolio,
                                         const char *security, const char *exchange,
                                         double amount, int action, double price_take,
                                         double stop_price, double price_limit, int validity,
                                         zx_dm_order_callback cb, void *user, int mark_order_id);
ZX_DM_API int zx_dm_place_basket_order(zx_dm_connection *dm, const char *portfolio,
                                       const char *exchange, const char *basket, int action,
                                       double amount, zx_dm_order_callback cb, void *user,
                                       unsigned mark_orderid);
ZX_DM_API int zx_dm_place_trailing_order(zx_dm_connection *dm, const char *portfolio,
                                         const zx_dm_trailing_order *order,
                                         zx_dm_order_callback cb, void *user, int mark_order_id);
ZX_DM_API int zx_dm_place_spread_order(zx_dm_connection *dm, const char *portfolio,
                                       const zx_dm_spread_order *order, zx_dm_order_callback cb,
                                       void *user, unsigned mark_orderid);
ZX_DM_API int zx_dm_place_expiry_order(zx_dm_connection *dm, const char *portfolio,
                                       const char *exchange, const char *security, double amount,
                                       zx_dm_order_callback cb, void *user, unsigned mark_orderid);
/* order_kind: 0 BASIC, 1 PORTFOLIO, 2 TRAILING, 3 SPREAD, 4 EXPIRE. */
ZX_DM_API int zx_dm_cancel_order(zx_dm_connection *dm, const char *portfolio,
                                 const char *exchange, const char *security, int order_kind,
                                 int64_t orderno, zx_dm_order_callback cb, void *user);
ZX_DM_API int zx_dm_move_order(zx_dm_connection *dm, const char *portfolio, int64_t orderno,
                               double price, int forced, zx_dm_order_callback cb, void *user);
ZX_DM_API int zx_dm_cancel_all_orders(zx_dm_connection *dm, zx_dm_order_callback cb, void *user);
ZX_DM_API int zx_dm_cancel_trailing_order(zx_dm_connection *dm, const char *portfolio,
                                          const char *exchange, const char *security,
                                          int64_t orderno, zx_dm_order_callback cb, void *user);
ZX_DM_API int zx_dm_close_trailing_order(zx_dm_connection *dm, const char *portfolio,
                                         const char *exchange, const char *security,
                                         int64_t orderno, zx_dm_order_callback cb, void *user);
ZX_DM_API int zx_dm_cancel_spread_order(zx_dm_connection *dm, const char *portfolio,
                                        const char *exchange, const char *security,
                                        int64_t orderno, zx_dm_order_callback cb, void *user);
ZX_DM_API int zx_dm_cancel_expiry_order(zx_dm_connection *dm, const char *portfolio,
                                        const char *exchange, const char *security,
                                        int64_t orderno, zx_dm_order_callback cb, void *user);
/* cond 0 sends the portfolio only; cond_metric 1 PERCENT, 2 ABSOLUTE. */
ZX_DM_API int zx_dm_place_portfolio_order(zx_dm_connection *dm, const char *portfolio,
                                          int validity, int cond, double cond_value,
                                          int cond_metric, zx_dm_command_callback cb, void *user);
/* which: 1 LAST, 2 ALL. */
ZX_DM_API int zx_dm_cancel_portfolio_order(zx_dm_connection *dm, const char *portfolio, int which,
                                           zx_dm_command_callback cb, void *user);

/* Market and directory queries. */
typedef struct zx_dm_value_point {
    zx_dm_time time;
    double value;
} zx_dm_value_point;

typedef struct zx_dm_session {
    zx_dm_time start;
    zx_dm_time end;
} zx_dm_session;

/* A message of a channel's history; an empty text is NULL. */
typedef struct zx_dm_message {
    int64_t msgno;
    zx_dm_time time;
    char *text1;
    char *text2;
    char *text3;
} zx_dm_message;

typedef struct zx_dm_name_pair {
    char *code;
    char *name;
} zx_dm_name_pair;

typedef struct zx_dm_name_list {
    zx_dm_name_pair *pairs;
    int32_t count;
} zx_dm_name_list;

/* One instrument of the symbol directory. */
typedef struct zx_dm_security {
    char *exchange;
    char *code2;
    char *sectype;
    char *symbol;
    char *short_name;
    char *long_name;
    char *extra_text; /* "" when the record has none */
    char flag1; /* 'A' or 'S' */
    char flag2; /* 'M' or 0 */
    int32_t decimals;
    int32_t lot_size;
    int32_t int3;
    zx_dm_time expiry; /* 0 when none */
    double strike;
    double punkt;
    double step; /* 0 when the record has none */
} zx_dm_security;

/* The symbol directory: three name lists, whose meaning the data manager
 * only carries, and the securities. */
typedef struct zx_dm_guide {
    zx_dm_name_list lists[3];
    zx_dm_security *securities;
    int32_t count;
} zx_dm_guide;

typedef void (*zx_dm_value_history_callback)(void *user, zx_dm_connection *dm, int status,
                                             const char *portfolio,
                                             const zx_dm_value_point *points, int count);
typedef void (*zx_dm_guide_callback)(void *user, zx_dm_connection *dm, int status,
                                     const zx_dm_guide *guide);
typedef void (*zx_dm_schedule_callback)(void *user, zx_dm_connection *dm, int status,
                                        const char *exchange, const zx_dm_session *sessions,
                                        int count);
typedef void (*zx_dm_messages_callback)(void *user, zx_dm_connection *dm, int status,
                                        const char *channel, const zx_dm_message *messages,
                                        int count);

/* Each returns 0 when the query is queued, ZX_DM_E_UNKNOWN_NAME for a
 * missing exchange or portfolio or one outside the login lists (where
 * checked), ZX_DM_E_GENERAL for a missing callback, or
 * ZX_DM_E_NOT_CONNECTED unless logged in (also once zx_dm_close has begun).
 * Times in the request are the packed times; `from` of zx_dm_get_trades is
 * sent whole as a signed decimal. */
ZX_DM_API int zx_dm_get_trades(zx_dm_connection *dm, const char *exchange, const char *security,
                               int64_t from, int count, zx_dm_trades_callback cb, void *user);
ZX_DM_API int zx_dm_get_trades_by_time(zx_dm_connection *dm, const char *exchange,
                                       const char *security, zx_dm_time since, zx_dm_time till,
                                       zx_dm_trades_callback cb, void *user);
ZX_DM_API int zx_dm_get_portf_hist(zx_dm_connection *dm, const char *portfolio, zx_dm_time since,
                                   int count, zx_dm_value_history_callback cb, void *user);
/* The whole directory; the callback comes when the server closes the
 * reply, with status 0 only when the directory arrived whole. */
ZX_DM_API int zx_dm_get_guide(zx_dm_connection *dm, zx_dm_guide_callback cb, void *user);
ZX_DM_API int zx_dm_get_schedule(zx_dm_connection *dm, const char *exchange, zx_dm_time from,
                                 zx_dm_time to, zx_dm_schedule_callback cb, void *user);
ZX_DM_API int zx_dm_get_messages(zx_dm_connection *dm, const char *channel, int64_t from,
                                 int64_t to, zx_dm_messages_callback cb, void *user);
ZX_DM_API int zx_dm_get_messages_by_time(zx_dm_connection *dm, const char *channel,
                                         zx_dm_time since, zx_dm_time till,
                                         zx_dm_messages_callback cb, void *user);
/* Posts a message; the callback comes when the server closes the reply,
 * with the last line of its "<post-message>" block or NULL. */
ZX_DM_API int zx_dm_post_message(zx_dm_connection *dm, const char *to, const char *subject,
                                 const char *body, zx_dm_post_callback cb, void *user);

/* Bars. Intervals (the bar-interval vocabulary of the server program):
 * any value outside 0..13 is taken as one minute. */
enum zx_dm_bar_interval {
    ZX_DM_BAR_TICK = 0,
    ZX_DM_BAR_1MIN = 1,
    ZX_DM_BAR_5MIN = 2,
    ZX_DM_BAR_10MIN = 3,
    ZX_DM_BAR_15MIN = 4,
    ZX_DM_BAR_30MIN = 5,
    ZX_DM_BAR_60MIN = 6,
    ZX_DM_BAR_2HOUR = 7,
    ZX_DM_BAR_4HOUR = 8,
    ZX_DM_BAR_DAY = 9,
    ZX_DM_BAR_WEEK = 10,
    ZX_DM_BAR_MONTH = 11,
    ZX_DM_BAR_QUARTER = 12,
    ZX_DM_BAR_YEAR = 13
};

/* One bar; time is the key of its period: the period's end for intraday
 * intervals, 23:59:59 of the period's last day for days and longer (a
 * week's key is its Friday). */
typedef struct zx_dm_bar {
    zx_dm_time time;
    double open;
    double high;
    double low;
    double close;
    double volume;
    double open_int;
} zx_dm_bar;

typedef void (*zx_dm_bars_callback)(void *user, zx_dm_connection *dm, int status,
                                    const char *exchange, const char *security, int interval,
                                    const zx_dm_bar *bars, int count);

/* Live bars: the listener gets the current bar of its interval (count 1)
 * whenever trades change it, and once before the adder returns when there
 * is one already. A NULL callback only makes sure that the live series
 * exists. */
ZX_DM_API int zx_dm_add_prices_listener(zx_dm_connection *dm, const char *exchange,
                                        const char *security, int interval,
                                        zx_dm_bars_callback cb, void *user);
ZX_DM_API int zx_dm_remove_prices_listener(zx_dm_connection *dm, const char *exchange,
                                           const char *security, int interval,
                                           zx_dm_bars_callback cb, void *user);

/* Bar history. A negative count asks for that many bars going back from
 * the bar holding `from` (included), a positive one for that many going
 * forward, 0 for none; by time, the bars from `since` towards `till`
 * (forward when since <= till), the bar holding `till` excluded. The
 * callback comes exactly once per request, on the window thread, with
 * status 0 and the bars (newest first going back, oldest first going
 * forward; count may be 0), also when the connection fails meanwhile. */
ZX_DM_API int zx_dm_get_prices(zx_dm_connection *dm, const char *exchange, const char *security,
                               int interval, zx_dm_time from, int count, zx_dm_bars_callback cb,
                               void *user);
ZX_DM_API int zx_dm_get_prices_by_time(zx_dm_connection *dm, const char *exchange,
                                       const char *security, int interval, zx_dm_time since,
                                       zx_dm_time till, zx_dm_bars_callback cb, void *user);
/* Drops every queued request with these keys, callback and user without
 * its callback. */
ZX_DM_API int zx_dm_cancel_prices(zx_dm_connection *dm, const char *exchange,
                                  const char *security, int interval, zx_dm_bars_callback cb,
                                  void *user);
/* Own-data queries: the current closed positions, trades, orders or real
 * positions of one portfolio, without a portfolio channel. The records are
 * those of the portfolio channel; their texts hold at most 29 characters,
 * and an order's revaluation fields, source and status mask are 0 (its
 * cookie too when the server sends none). The callback comes once: with a
 * positive status and the records (count 0 for none), or with a negative
 * zx_dm_error value and no records when the query failed. Each returns 0,
 * ZX_DM_E_UNKNOWN_NAME for a missing portfolio or one outside the login
 * list, ZX_DM_E_GENERAL for a missing callback, or ZX_DM_E_NOT_CONNECTED
 * unless logged in. */
typedef struct zx_dm_real_position {
    char *exchange;
    char *security;
    double amount;
} zx_dm_real_position;

typedef void (*zx_dm_real_positions_callback)(void *user, zx_dm_connection *dm, int status,
                                              const char *portfolio,
                                              const zx_dm_real_position *records, int count);

ZX_DM_API int zx_dm_get_closed_positions(zx_dm_connection *dm, const char *portfolio,
                                         zx_dm_closed_positions_callback cb, void *user);
ZX_DM_API int zx_dm_get_my_trades(zx_dm_connection *dm, const char *portfolio,
                                  zx_dm_portfolio_trades_callback cb, void *user);
ZX_DM_API int zx_dm_get_my_orders(zx_dm_connection *dm, const char *portfolio,
                                  zx_dm_orders_callback cb, void *user);
ZX_DM_API int zx_dm_get_my_portfolio_real_pos(zx_dm_connection *dm, const char *portfolio,
                                              zx_dm_real_positions_callback cb, void *user);

/* Service queries and commands: the moves of a trailing order, why an
 * order was cancelled, the slave portfolios of a master account, price
 * alerts and baskets of securities. Queries report once as above (status 0
 * on success); commands as the order commands (same refusals; caller texts
 * percent-encoded). The meaning of the alert, slave and basket fields
 * beyond their keys is the server's. */
typedef struct zx_dm_cancel_descr {
    int64_t orderno;
    zx_dm_time time;
    char *text;
} zx_dm_cancel_descr;

typedef struct zx_dm_slave {
    char *portfolio;
    char *slave;
    char *slave_text3;
    char *slave_exchange;
    double factor;
    int32_t active;
} zx_dm_slave;

typedef struct zx_dm_alert {
    char *alert_text1; /* at most 31 characters */
    char *alert_text2; /* at most 63 */
    int64_t alertno;
    int64_t alert_number2;
    int32_t alert_int1;
    zx_dm_time alert_time1;
    int32_t alert_int2, alert_int3, alert_int4;
    double alert_value1;
    zx_dm_time alert_time2;
    double alert_value2;
    int32_t alert_int5, alert_int6;
    char *alert_text3; /* at most 127 */
    char *alert_text4; /* at most 127 */
    char *alert_text5; /* at most 255 */
    char *alert_text6; /* at most 63 */
} zx_dm_alert;

typedef struct zx_dm_basket_item {
    char *exchange;
    char *security;
    int32_t count;
} zx_dm_basket_item;

typedef struct zx_dm_basket {
    const char *exchange; /* always "BASKETS" */
    char *basket_text1;
    char *basket_text2; /* at most 63 characters each */
    char *basket_text3; /* at most 127 */
    zx_dm_basket_item *items;
    int32_t count;
} zx_dm_basket;

typedef void (*zx_dm_trailing_moves_callback)(void *user, zx_dm_connection *dm, int status,
                                              const char *portfolio, int64_t orderno,
                                              const zx_dm_value_point *points, int count);
/* descr is NULL when the query failed. */
typedef void (*zx_dm_cancel_descr_callback)(void *user, zx_dm_connection *dm, int status,
                                            const zx_dm_cancel_descr *descr);
typedef void (*zx_dm_slaves_callback)(void *user, zx_dm_connection *dm, int status,
                                      const zx_dm_slave *slaves, int count);
typedef void (*zx_dm_alerts_callback)(void *user, zx_dm_connection *dm, int status,
                                      const zx_dm_alert *alerts, int count);
typedef void (*zx_dm_baskets_callback)(void *user, zx_dm_connection *dm, int status,
                                       const zx_dm_basket *baskets, int count);

/* since and till 0 mean none; with since 0 only a count is sent. */
ZX_DM_API int zx_dm_get_trailing_moves(zx_dm_connection *dm, const char *portfolio,
                                       int64_t orderno, zx_dm_time since, zx_dm_time till,
                                       int count, zx_dm_trailing_moves_callback cb, void *user);
/* The first description the server sends. */
ZX_DM_API int zx_dm_get_order_cancel_descr(zx_dm_connection *dm, int64_t orderno,
                                           zx_dm_cancel_descr_callback cb, void *user);
/* Slaves not yet among the login's accounts become accounts (portfolio =
 * the slave code, exchange = its exchange) before the callback. */
ZX_DM_API int zx_dm_super_get_slaves(zx_dm_connection *dm, zx_dm_slaves_callback cb, void *user);
/* alertno 0: every alert. */
ZX_DM_API int zx_dm_get_alerts(zx_dm_connection *dm, int64_t alertno, zx_dm_alerts_callback cb,
                               void *user);
/* The callback comes when the server closes the reply. */
ZX_DM_API int zx_dm_get_baskets(zx_dm_connection *dm, zx_dm_baskets_callback cb, void *user);

/* Sends the slave record's portfolio, slave, factor and active. */
ZX_DM_API int zx_dm_super_set_slave(zx_dm_connection *dm, const zx_dm_slave *slave,
                                    zx_dm_command_callback cb, void *user);
/* field 1 LAST, 2 BID, 3 ASK, 4 VOLUME; cond 1 FALL, 2 RAISE; a NULL
 * workspace, sound, email or sms is sent empty. */
ZX_DM_API int zx_dm_add_alert(zx_dm_connection *dm, const char *portfolio,
                              zx_dm_command_callback cb, void *user, const char *exchange,
                              const char *security, int64_t alertno, int field, int cond,
                              double cond_value, int days, int flagzarno, int flags,
                              const char *workspace, const char *sound, const char *email,
                              const char *sms);
ZX_DM_API int zx_dm_remove_alert(zx_dm_connection *dm, const char *portfolio, int64_t alertno,
                                 zx_dm_command_callback cb, void *user);
/* The exchange is not sent; it travels back to the callback. */
ZX_DM_API int zx_dm_assign_basket(zx_dm_connection *dm, const char *exchange, const char *basket,
                                  const char *short_name, const zx_dm_basket_item *items,
                                  int count, zx_dm_command_callback cb, void *user);
ZX_DM_API int zx_dm_remove_basket(zx_dm_connection *dm, const char *exchange, const char *basket,
                                  zx_dm_command_callback cb, void *user);
ZX_DM_API int zx_dm_break_basket_positions(zx_dm_connection *dm, const char *portfolio,
                                           const char *exchange, const char *basket,
                                           zx_dm_command_callback cb, void *user);

#ifdef __cplusplus
}
#endif

#endif
