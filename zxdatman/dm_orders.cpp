/* The order commands: placing, moving and cancelling orders. Each builder
 * checks its arguments, formats one request path from the caller's values
 * and the keyword tables, and sends it as an order command (dm_command.cpp)
 * with the reply tag the server answers with.
 *
 * What is refused and how texts are sent: dm_order_path.h. */
#define DM_FILE_ID 52

#include <inttypes.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_order_path.h"
#include "dm_query.h"

// Turns a caller's order values into one request line and hands it to the command layer. The
// tables here are indexed by the caller's numbers, so a word's position is part of the interface.
// A builder makes its direct argument checks first, then fills a local order_path whose text(),
// word() and finite() calls record the first refusal instead of returning it. That refusal
// surfaces only in dm_path_send, after the portfolio check, so a builder must end there. The
// completion passed along has to fit the callback's type, because the callback travels as a void
// pointer.
static const char *const action_words[] = { "INVALID", "BUY", "SELL", "SELLSHORT", "CLOSESHORT",
                                            "CLOSEALL" };
// Positions are the type numbers: 2 gives "LIMIT", 6 gives "INTELMARKET", and 7 or -1 is refused
// by order_path::word. Inserting or reordering a word changes what existing callers send.
static const char *const type_words[] = { "INVALID", "MARKET", "LIMIT", "STOP", "STOPLIMIT",
                                          "INTELLIMIT", "INTELMARKET" };
static const char *const validity_words[] = { "INVALID", "DAY", "GTC" };
static const char *const cond_words[] = { "INVALID", "FALL", "RAISE" };
// Only 7 to 11 carry real type names; the fillers before them keep position equal to number.
// word() would accept a filler as being in range, so zx_dm_place_trailing_order checks the 7 to 11
// range itself.
static const char *const trailing_type_words[] = { "INVALID", "INVALID", "INVALID", "INVALID",
                                                   "INVALID", "INVALID", "INVALID", "PRICE",
                                                   "MA", "PARABOLIC", "MOMENTUM", "MACD" };
// Numbered from 0 without a filler: 0 is "tick", 3 is "10min", 11 is "month".
static const char *const interval_words[] = { "tick", "1min", "5min", "10min", "15min", "30min",
                                              "60min", "2hour", "4hour", "day", "week", "month" };
// Price targets of trailing types 7 and 8. The numbers have gaps: 1 is "CLOSE", then 6, 7 and 8
// are "OPEN", "LOW" and "HIGH".
static const char *const target78_words[] = { "INVALID", "CLOSE", "INVALID", "INVALID", "INVALID",
                                              "INVALID", "OPEN", "LOW", "HIGH" };
static const char *const value_words[] = { "INVALID", "LAST", "BID", "ASK", "BID2", "ASK2" };
static const char *const sum_words[] = { "SMA", "EMA" };
// Targets of trailing type 11, numbered from 0, unlike the targets of types 7 and 8.
static const char *const target11_words[] = { "ZERO", "SIGNAL" };
static const char *const spread_type_words[] = { "INVALID", "MARKET", "LIMIT" };
static const char *const spread_words[] = { "INVALID", "SPREAD", "STRADDLE", "STRANGLE" };
// Numbered from 0, so order kind 0 is a real choice, "BASIC", and 4 is "EXPIRE".
static const char *const order_kind_words[] = { "BASIC", "PORTFOLIO", "TRAILING", "SPREAD",
                                                "EXPIRE" };
static const char *const metric_words[] = { "INVALID", "PERCENT", "ABSOLUTE" };
static const char *const which_words[] = { "INVALID", "LAST", "ALL" };

// Admits all six action numbers, 0 to 5. KEYWORDS takes the count from the array, so a word added
// to the array widens this range at once, while the tables with a written count below stay as they
// are.
static const keywords place_actions = KEYWORDS(action_words);
/* The trailing, takestop and spread actions are the first entries of the
 * place actions. */
static const keywords trailing_actions = { action_words, 5 };
// Shares the first three action words, so 1 "BUY" and 2 "SELL" pass and 3 "SELLSHORT" is refused.
// This holds only while those words stay at the front of action_words.
static const keywords two_actions = { action_words, 3 };
static const keywords place_types = KEYWORDS(type_words);
static const keywords validities = KEYWORDS(validity_words);
static const keywords conds = KEYWORDS(cond_words);
static const keywords trailing_types = KEYWORDS(trailing_type_words);
static const keywords intervals = KEYWORDS(interval_words);
static const keywords targets78 = KEYWORDS(target78_words);
static const keywords values = KEYWORDS(value_words);
static const keywords sums = KEYWORDS(sum_words);
static const keywords targets11 = KEYWORDS(target11_words);
static const keywords spread_types = KEYWORDS(spread_type_words);
static const keywords spreads = KEYWORDS(spread_words);
static const keywords order_kinds = KEYWORDS(order_kind_words);
static const keywords metrics = KEYWORDS(metric_words);
static const keywords whiches = KEYWORDS(which_words);

/* A NaN that the command sends as 0 (a price the order does not use). */
static double nan_as_zero(double v)
{
    // Only NaN is replaced. An infinite value passes through unchanged and is then refused by the
    // finite() call around it.
    return isnan(v) ? 0 : v;
}

// Folds any negative result of the login list check into the one unknown-name value, so callers
// see the same error for a missing and for an unlisted portfolio.
int dm_path_check_portfolio(zx_dm_connection *dm, const char *portfolio)
{
    // The NULL test comes first, so the list check is only reached with a real text.
    if (!portfolio || dm_check_portfolio(dm, portfolio) < 0)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    return 0;
}

/* The exchange as the portfolio checks name it: a missing one is unknown. */
static int check_exchange_text(const char *exchange)
{
    // An empty text counts as missing. Left to order_path::text, it would be refused with
    // ZX_DM_E_GENERAL instead. The code is not compared with the login's list here.
    return exchange && *exchange ? 0 : DM_ERR(ZX_DM_E_UNKNOWN_NAME);
}

// Common last step of the builders. The path is a local of the calling builder, so its text is
// freed as soon as that builder returns.
int dm_path_send(zx_dm_connection *dm, order_path &path, const char *portfolio, int check,
                 const char *tag, dm_command_completion completion, const char *exchange,
                 const char *security, int64_t number, void *cb, void *user, int cookie)
{
    // The portfolio is looked at before the path's own error, so an unknown portfolio together
    // with a bad keyword number reports the unknown name.
    if (check) {
        int r = dm_path_check_portfolio(dm, portfolio);
        if (r < 0)
            return r;
    }
    // After a refusal the later add() calls append nothing, so the text may stop halfway through
    // the command. Returning here keeps such a fragment from being sent.
    if (path.error())
        return path.error();
    // The unencoded portfolio, exchange and security go along beside the path, which holds their
    // encoded forms.
    return dm_command_send(dm, path.path(), tag, completion, portfolio, exchange, security, number,
                           cb, user, cookie);
}

// For commands with a zx_dm_order_callback: dm_command_done_long is the completion paired with
// that type. The cast to void pointer hides a mismatch from the compiler. The macro uses the
// variable dm of the function it stands in, and asks for the portfolio check.
#define SEND_ORDER(path, portfolio, tag, exchange, security, number, cb, user, cookie)       \
    dm_path_send(dm, path, portfolio, 1, tag, dm_command_done_long, exchange, security, number,       \
         (void *)(cb), user, cookie)
// The counterpart for a zx_dm_command_callback, paired with dm_command_done_short; exchange,
// security, number and cookie are left blank.
#define SEND_COMMAND(path, portfolio, tag, cb, user)                                          \
    dm_path_send(dm, path, portfolio, 1, tag, dm_command_done_short, NULL, NULL, 0, (void *)(cb), user, 0)

/* The argument checks every builder starts with. */
static int check_common(const char *portfolio, const void *cb)
{
    // A missing callback is reported ahead of a missing portfolio. Only a NULL portfolio stops
    // here; an empty one goes on to the list check in dm_path_send.
    if (!cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    return portfolio ? 0 : DM_ERR(ZX_DM_E_UNKNOWN_NAME);
}

/* The part of a place order and a super order up to their amount. */
static void add_order_head(order_path &path, const char *name, const char *portfolio,
                           const char *exchange, const char *security, int action, int type,
                           int validity, double price, double stop_price, double amount)
{
    // The returned pointers belong to the path and stay valid until it is destroyed: a later
    // text() call may move the array of pointers, but not the texts themselves.
    const char *p = path.text(portfolio), *e = path.text(exchange), *s = path.text(security);
    // The word() and finite() arguments are evaluated before add() runs, so a refusal in any of
    // them already makes this add() append nothing. A price of 101.25 goes out as "101.250000" and
    // an amount of 10 as "10", with no decimals. A NaN stop price is sent as zero, but a NaN price
    // or amount is refused. The name goes in unencoded, so it must be a literal.
    path.add("/zx2/%s.php?portfolio=%s&exchange=%s&security=%s&action=%s&type=%s&validity=%s"
             "&price=%f&stop_price=%f&amount=%.0f",
             name, p, e, s, path.word(place_actions, action), path.word(place_types, type),
             path.word(validities, validity), path.finite(price),
             path.finite(nan_as_zero(stop_price)), path.finite(amount));
}

// To be called only for a non-zero cond. Both condition texts are then required: a NULL or empty
// one refuses the whole order, not just the condition. Cond 1 is sent as "FALL", 2 as "RAISE", and
// 3 is refused.
static void add_condition(order_path &path, int cond, const char *cond_exchange,
                          const char *cond_security, double cond_price)
{
    const char *e = path.text(cond_exchange), *s = path.text(cond_security);
    path.add("&cond=%s&cond_exchange=%s&cond_security=%s&cond_price=%f", path.word(conds, cond), e,
             s, path.finite(cond_price));
}

int zx_dm_place_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                      const char *security, int action, int type, int validity, int cond,
                      double price, double stop_price, double amount, const char *cond_exchange,
                      const char *cond_security, double cond_price, zx_dm_order_callback cb,
                      void *user, int ext_order_id)
{
    int r = check_common(portfolio, (void *)cb);
    // Runs only while r is still 0, so the first failed check decides the error value.
    if (r == 0)
        r = check_exchange_text(exchange);
    if (r < 0)
        return r;
    order_path path;
    add_order_head(path, "place-order", portfolio, exchange, security, action, type, validity,
                   price, stop_price, amount);
    // With cond 0 the three condition arguments are never read, so they may be NULL or NaN.
    if (cond != 0)
        add_condition(path, cond, cond_exchange, cond_security, cond_price);
    // ext_order_id goes to the server here and also becomes the cookie of the command below.
    path.add("&ext_order_id=%d", ext_order_id);
    return SEND_ORDER(path, portfolio, "<place-order>", exchange, security, 0, cb, user,
                      ext_order_id);
}

int zx_dm_place_super_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                            const char *security, int action, int type, int validity, int cond,
                            double price, double stop_price, double amount,
                            const char *cond_exchange, const char *cond_security,
                            double cond_price, int forced, zx_dm_order_callback cb, void *user)
{
    // A condition and the forced flag exclude each other. This is tested before anything else, so
    // the pair is refused with ZX_DM_E_GENERAL whatever the other arguments are.
    if (cond != 0 && forced != 0)
        return DM_ERR(ZX_DM_E_GENERAL);
    int r = check_common(portfolio, (void *)cb);
    if (r == 0)
        r = check_exchange_text(exchange);
    if (r < 0)
        return r;
    order_path path;
    add_order_head(path, "place-super-order", portfolio, exchange, security, action, type,
                   validity, price, stop_price, amount);
    // Exactly one of the two tails is sent. Cond 1 gives "&cond=FALL..." and no forced item; cond
    // 0 gives "&forced=0" or "&forced=1" as passed.
    if (cond != 0)
        add_condition(path, cond, cond_exchange, cond_security, cond_price);
    else
        path.add("&forced=%d", forced);
    return SEND_ORDER(path, portfolio, "<place-super-order>", exchange, security, 0, cb, user, 0);
}

int zx_dm_cancel_super_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                             const char *security, int forced, const char *action,
                             zx_dm_command_callback cb, void *user)
{
    int r = check_common(portfolio, (void *)cb);
    if (r == 0)
        r = check_exchange_text(exchange);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio), *e = path.text(exchange), *s = path.text(security);
    // The action is a caller's text here, not a number into a keyword table, so it is encoded and
    // must not be empty, but its wording is not checked.
    const char *a = path.text(action);
    path.add("/zx2/cancel-super-order.php?portfolio=%s&exchange=%s&security=%s&forced=%d&action=%s",
             p, e, s, forced, a);
    // Neither macro fits: the callback is of the short kind, yet the exchange and security are
    // passed along.
    return dm_path_send(dm, path, portfolio, 1, "<cancel-super-order>", dm_command_done_short, exchange,
                security, 0, (void *)cb, user, 0);
}

// Mind the parameter order: security comes before exchange, the reverse of the neighbouring
// builders. Both are plain texts, so the compiler cannot notice a swap.
int zx_dm_place_takestop_order(zx_dm_connection *dm, const char *portfolio, const char *security,
                               const char *exchange, double amount, int action, double price_take,
                               double stop_price, double price_limit, int validity,
                               zx_dm_order_callback cb, void *user, int mark_order_id)
{
    // Both trigger prices are mandatory, and 0 or NaN counts as not given. This returns a plain -1
    // before the callback and names are looked at. Infinite prices get past this test and are
    // refused by finite().
    if (isnan(stop_price) || stop_price == 0 || isnan(price_take) || price_take == 0)
        return -1;
    int r = check_common(portfolio, (void *)cb);
    if (r == 0)
        r = check_exchange_text(exchange);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio), *e = path.text(exchange), *s = path.text(security);
    // The limit price is the optional one: NaN is sent as zero. Only actions 0 to 2 are in range.
    path.add("/zx2/place-takestop-order.php?portfolio=%s&exchange=%s&security=%s&action=%s"
             "&validity=%s&stop_price=%f&price_take=%f&price_limit=%f&amount=%.0f"
             "&mark_order_id=%d",
             p, e, s, path.word(two_actions, action), path.word(validities, validity),
             path.finite(stop_price), path.finite(price_take),
             path.finite(nan_as_zero(price_limit)), path.finite(amount), mark_order_id);
    // The reply tag is the one of a plain place order, not one named after this command.
    return SEND_ORDER(path, portfolio, "<place-order>", exchange, security, 0, cb, user, 0);
}

int zx_dm_place_basket_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                             const char *basket, int action, double amount,
                             zx_dm_order_callback cb, void *user, unsigned mark_orderid)
{
    int r = check_common(portfolio, (void *)cb);
    if (r < 0)
        return r;
    order_path path;
    // The exchange is neither checked nor put into the path; it is only handed on below, with the
    // basket in the security's place.
    const char *p = path.text(portfolio), *b = path.text(basket);
    path.add("/zx2/place-basket-order.php?portfolio=%s&basket=%s&action=%s&amount=%.0f"
             "&mark_orderid=%u",
             p, b, path.word(place_actions, action), path.finite(amount), mark_orderid);
    // The mark is sent as unsigned but kept as an int cookie, so a mark above 2147483647 comes out
    // negative there.
    return SEND_ORDER(path, portfolio, "<place-basket-order>", exchange, basket, 0, cb, user,
                      (int)mark_orderid);
}

/* The parameters of a trailing order's type. */
static void add_trailing_params(order_path &path, const zx_dm_trailing_order *o)
{
    // Selects the parameter group by type, so only the fields of the matching group are read and
    // checked.
    switch (o->type) {
    case 7:
        path.add("&target=%s&value=%s&vshift=%f", path.word(targets78, o->params.price.target),
                 path.word(values, o->params.price.value), path.finite(o->params.price.vshift));
        break;
    case 8:
        // Type 8 adds a horizontal shift and the averaging word to what type 7 sends; sum 0 is
        // "SMA" and 1 is "EMA".
        path.add("&target=%s&value=%s&vshift=%f&hshift=%f&sum=%s",
                 path.word(targets78, o->params.ma.target), path.word(values, o->params.ma.value),
                 path.finite(o->params.ma.vshift), path.finite(o->params.ma.hshift),
                 path.word(sums, o->params.ma.sum));
        break;
    case 9:
        path.add("&value=%s&step=%f", path.word(values, o->params.parabolic.value),
                 path.finite(o->params.parabolic.step));
        break;
    case 11:
        // N, M and K are sent as given, with no range check; only the target goes through a table.
        path.add("&target=%s&N=%d&M=%d&K=%d", path.word(targets11, o->params.macd.target),
                 o->params.macd.N, o->params.macd.M, o->params.macd.K);
        break;
    // Type 10, "MOMENTUM", ends here and adds no items of its own. Other numbers do not arrive,
    // because the caller has checked the range.
    default:
        break;
    }
}

int zx_dm_place_trailing_order(zx_dm_connection *dm, const char *portfolio,
                               const zx_dm_trailing_order *order, zx_dm_order_callback cb,
                               void *user, int mark_order_id)
{
    // The NULL test must stay first, since the rest reads through the pointer. The range test
    // keeps out types 0 to 6, which the keyword table would let through as "INVALID".
    if (!order || order->type < 7 || order->type > 11)
        return DM_ERR(ZX_DM_E_GENERAL);
    int r = check_common(portfolio, (void *)cb);
    if (r == 0)
        r = check_exchange_text(order->exchange);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio), *e = path.text(order->exchange);
    const char *s = path.text(order->security);
    // flags, nintervals and order_type are sent as raw numbers without a table. price_shift is
    // printed without decimals, unlike the prices sent with %f, so a shift of 12.3 goes out as
    // "12".
    path.add("/zx2/place-trailing-order.php?portfolio=%s&exchange=%s&security=%s&action=%s"
             "&type=%s&flags=%d&amount=%.0f&cond=%s&interval=%s&nintervals=%d&order_type=%d"
             "&price_shift=%.0f&mark_order_id=%d",
             p, e, s, path.word(trailing_actions, order->action),
             path.word(trailing_types, order->type), order->flags, path.finite(order->amount),
             path.word(conds, order->cond), path.word(intervals, order->interval),
             order->nintervals, order->order_type, path.finite(order->price_shift),
             mark_order_id);
    // NaN means no target value, and the item is left out altogether rather than sent as zero. An
    // infinite value still refuses the order.
    if (!isnan(order->targetval))
        path.add("&targetval=%f", path.finite(order->targetval));
    add_trailing_params(path, order);
    return SEND_ORDER(path, portfolio, "<place-trailing-order>", order->exchange, order->security,
                      0, cb, user, mark_order_id);
}

int zx_dm_place_spread_order(zx_dm_connection *dm, const char *portfolio,
                             const zx_dm_spread_order *order, zx_dm_order_callback cb, void *user,
                             unsigned mark_orderid)
{
    if (!order)
        return DM_ERR(ZX_DM_E_GENERAL);
    int r = check_common(portfolio, (void *)cb);
    if (r == 0)
        r = check_exchange_text(order->exchange);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio), *e = path.text(order->exchange);
    // Both securities are required in the path, but only the first is handed on with the command
    // below.
    const char *s1 = path.text(order->security1), *s2 = path.text(order->security2);
    path.add("/zx2/place-spread-order.php?portfolio=%s&exchange=%s&security1=%s&security2=%s"
             "&action=%s&type=%s&spread=%s&value=%f&amount=%.0f&mark_orderid=%u",
             p, e, s1, s2, path.word(two_actions, order->action),
             path.word(spread_types, order->type), path.word(spreads, order->spread),
             path.finite(order->value), path.finite(order->amount), mark_orderid);
    return SEND_ORDER(path, portfolio, "<place-spread-order>", order->exchange, order->security1,
                      0, cb, user, (int)mark_orderid);
}

int zx_dm_place_expiry_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                             const char *security, double amount, zx_dm_order_callback cb,
                             void *user, unsigned mark_orderid)
{
    int r = check_common(portfolio, (void *)cb);
    if (r == 0)
        r = check_exchange_text(exchange);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio), *e = path.text(exchange), *s = path.text(security);
    // No action, type or price is sent: the amount is the only number besides the mark.
    path.add("/zx2/place-expiry-order.php?portfolio=%s&exchange=%s&security=%s&amount=%.0f"
             "&mark_orderid=%u",
             p, e, s, path.finite(amount), mark_orderid);
    return SEND_ORDER(path, portfolio, "<place-expiry-order>", exchange, security, 0, cb, user,
                      (int)mark_orderid);
}

int zx_dm_cancel_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                       const char *security, int order_kind, int64_t orderno,
                       zx_dm_order_callback cb, void *user)
{
    int r = check_common(portfolio, (void *)cb);
    if (r == 0)
        r = check_exchange_text(exchange);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio), *e = path.text(exchange), *s = path.text(security);
    // orderno is signed 64-bit, hence PRId64 rather than %d. The same number is passed with the
    // command below, beside the path.
    path.add("/zx2/cancel-order.php?portfolio=%s&exchange=%s&security=%s&orderno=%" PRId64
             "&ordertype=%s",
             p, e, s, orderno, path.word(order_kinds, order_kind));
    return SEND_ORDER(path, portfolio, "<cancel-order>", exchange, security, orderno, cb, user, 0);
}

int zx_dm_move_order(zx_dm_connection *dm, const char *portfolio, int64_t orderno, double price,
                     int forced, zx_dm_order_callback cb, void *user)
{
    int r = check_common(portfolio, (void *)cb);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio);
    // The order is identified by portfolio and number alone. A NaN price is refused here, not
    // turned into zero, so a missing price cannot move an order to 0.
    path.add("/zx2/move-order.php?portfolio=%s&orderno=%" PRId64 "&price=%f&forced=%d", p,
             orderno, path.finite(price), forced);
    // This builder takes no exchange or security, so both are passed as NULL.
    return SEND_ORDER(path, portfolio, "<move-order>", NULL, NULL, orderno, cb, user, 0);
}

int zx_dm_cancel_all_orders(zx_dm_connection *dm, zx_dm_order_callback cb, void *user)
{
    // check_common cannot be used, as it would refuse the missing portfolio.
    if (!cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    order_path path;
    path.add("/zx2/cancel-user-orders.php?");
    // Passes check 0, since the command names no portfolio and the check would refuse NULL.
    // SEND_ORDER always asks for that check, hence the direct call.
    return dm_path_send(dm, path, NULL, 0, "<cancel-user-orders>", dm_command_done_long, NULL, NULL, 0,
                (void *)cb, user, 0);
}

/* The cancels and closes of one special order by its number. */
static int cancel_numbered(zx_dm_connection *dm, const char *name, const char *tag,
                           const char *portfolio, const char *exchange, const char *security,
                           int64_t orderno, zx_dm_order_callback cb, void *user)
{
    int r = check_common(portfolio, (void *)cb);
    if (r == 0)
        r = check_exchange_text(exchange);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio), *e = path.text(exchange), *s = path.text(security);
    // The name becomes the script name unencoded, so callers pass literals: "close-trailing-order"
    // gives "/zx2/close-trailing-order.php?...". It has to agree with the tag passed beside it,
    // which is the same word in angle brackets.
    path.add("/zx2/%s.php?portfolio=%s&exchange=%s&security=%s&orderno=%" PRId64, name, p, e, s,
             orderno);
    return SEND_ORDER(path, portfolio, tag, exchange, security, orderno, cb, user, 0);
}

int zx_dm_cancel_trailing_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                                const char *security, int64_t orderno, zx_dm_order_callback cb,
                                void *user)
{
    return cancel_numbered(dm, "cancel-trailing-order", "<cancel-trailing-order>", portfolio,
                           exchange, security, orderno, cb, user);
}

// Differs from the cancel above only in command name and reply tag; checks and path items are
// shared through cancel_numbered.
int zx_dm_close_trailing_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                               const char *security, int64_t orderno, zx_dm_order_callback cb,
                               void *user)
{
    return cancel_numbered(dm, "close-trailing-order", "<close-trailing-order>", portfolio,
                           exchange, security, orderno, cb, user);
}

int zx_dm_cancel_spread_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                              const char *security, int64_t orderno, zx_dm_order_callback cb,
                              void *user)
{
    return cancel_numbered(dm, "cancel-spread-order", "<cancel-spread-order>", portfolio,
                           exchange, security, orderno, cb, user);
}

int zx_dm_cancel_expiry_order(zx_dm_connection *dm, const char *portfolio, const char *exchange,
                              const char *security, int64_t orderno, zx_dm_order_callback cb,
                              void *user)
{
    return cancel_numbered(dm, "cancel-expiry-order", "<cancel-expiry-order>", portfolio,
                           exchange, security, orderno, cb, user);
}

int zx_dm_place_portfolio_order(zx_dm_connection *dm, const char *portfolio, int validity,
                                int cond, double cond_value, int cond_metric,
                                zx_dm_command_callback cb, void *user)
{
    int r = check_common(portfolio, (void *)cb);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio);
    path.add("/zx2/place-portfolio-order.php?portfolio=%s", p);
    // With cond 0 only the portfolio is sent, and validity, value and metric are ignored even when
    // out of range. Otherwise all four must pass, for example cond 1, value 5 and metric 1 give
    // "FALL", "5.000000" and "PERCENT".
    if (cond != 0)
        path.add("&validity=%s&cond=%s&cond_value=%f&cond_metric=%s",
                 path.word(validities, validity), path.word(conds, cond),
                 path.finite(cond_value), path.word(metrics, cond_metric));
    return SEND_COMMAND(path, portfolio, "<place-portfolio-order>", cb, user);
}

int zx_dm_cancel_portfolio_order(zx_dm_connection *dm, const char *portfolio, int which,
                                 zx_dm_command_callback cb, void *user)
{
    int r = check_common(portfolio, (void *)cb);
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio);
    // which selects by number: 1 sends "LAST", 2 sends "ALL", and 3 or a negative number is
    // refused.
    path.add("/zx2/cancel-portfolio-order.php?portfolio=%s&which=%s", p,
             path.word(whiches, which));
    return SEND_COMMAND(path, portfolio, "<cancel-portfolio-order>", cb, user);
}
