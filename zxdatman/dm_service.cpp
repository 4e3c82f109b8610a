/* Builders of the service queries and commands: trailing moves, cancel
 * descriptions, slaves, alerts and baskets. The commands follow the order
 * commands' rules (dm_order_path.h): every portfolio is checked against the
 * login's accounts, caller texts are encoded, doubtful numbers refused. */
#define DM_FILE_ID 83

#include <inttypes.h>

#include <initializer_list>

#include "dm_internal.h"
#include "dm_order_path.h"
#include "dm_service.h"

/* Room of the alert path, whose texts may be long. */
#define ALERT_ROOM 2048

// The position of a word is the code callers pass to zx_dm_add_alert, so the order must not
// change: field 1 is LAST, field 4 VOLUME.
static const char *const field_words[] = { "INVALID", "LAST", "BID", "ASK", "VOLUME" };
static const char *const cond_words[] = { "INVALID", "FALL", "RAISE" };
static const keywords alert_fields = KEYWORDS(field_words);
static const keywords alert_conds = KEYWORDS(cond_words);

// Returns a pointer into the connection, not a copy: changes through it act on the live login, and
// it is valid only as long as the connection. A null connection gives NULL, which callers have to
// test for.
dm_login_data *dm_service_login_data(zx_dm_connection *dm)
{
    return dm ? &dm->login_data : NULL;
}

/* Times travel as the digits of the packed time, here printed in decimal. */
static int64_t time_number(zx_dm_time t)
{
    // The low eight bits are dropped, so times that differ only there are sent alike. A packed
    // 0x1234 becomes 0x12 and is printed as 18.
    return (int64_t)(t >> 8);
}

// Common end of the queries that build a path. The builders add texts and numbers without testing
// each step; the path's error is looked at once, here, and a path with an error starts no query.
static int start_query(zx_dm_connection *dm, order_path &path, dm_query_parser parser,
                       dm_query_completion completion, dm_query_failure failure,
                       const char *key1, int64_t number, void *cb, void *user)
{
    if (path.error())
        return path.error();
    return dm_query_start(dm, path.path(), parser, completion, failure, key1, NULL, number, cb,
                          user);
}

// Passes no completion routine, unlike the other queries here. Portfolio and order number go along
// as key1 and number besides being in the path.
int zx_dm_get_trailing_moves(zx_dm_connection *dm, const char *portfolio, int64_t orderno,
                             zx_dm_time since, zx_dm_time till, int count,
                             zx_dm_trailing_moves_callback cb, void *user)
{
    // Comes before the path is built, so a portfolio that is refused leads to no request.
    int r = dm_path_check_portfolio(dm, portfolio);
    if (r < 0)
        return r;
    order_path path;
    path.add("/zx2/get-trailing-moves-zbin.php?portfolio=%s&orderno=%" PRId64,
             path.text(portfolio), orderno);
    /* A till is sent only behind a since, a count only without a till. */
    if (since != 0)
        path.add("&since=%" PRId64, time_number(since));
    if (since != 0 && till != 0)
        path.add("&till=%" PRId64, time_number(till));
    // Tests till itself, not whether it was sent: with since 0, a till and count 50, none of the
    // three goes into the path.
    if (till == 0 && count != 0)
        path.add("&count=%d", count);
    return start_query(dm, path, dm_parse_trailing_moves, NULL, dm_trailing_moves_failed,
                       portfolio, orderno, (void *)cb, user);
}

// Takes no portfolio, so there is no account check. The order number goes into the path only; the
// query's own number stays 0.
int zx_dm_get_order_cancel_descr(zx_dm_connection *dm, int64_t orderno,
                                 zx_dm_cancel_descr_callback cb, void *user)
{
    order_path path;
    path.add("/zx2/get-order-error.php?orderno=%" PRId64, orderno);
    return start_query(dm, path, dm_parse_cancel_descr, dm_cancel_descr_done,
                       dm_cancel_descr_failed, NULL, 0, (void *)cb, user);
}

int zx_dm_super_get_slaves(zx_dm_connection *dm, zx_dm_slaves_callback cb, void *user)
{
    // Nothing from the caller goes into this path, so there is no path error to test and
    // start_query is not needed. The baskets query does the same.
    return dm_query_start(dm, "/zx2/get-slaves-zbin.php?", dm_parse_slaves, dm_slaves_done,
                          dm_slaves_failed, NULL, NULL, 0, (void *)cb, user);
}

int zx_dm_get_alerts(zx_dm_connection *dm, int64_t alertno, zx_dm_alerts_callback cb, void *user)
{
    // An alertno of 0 leaves the parameter out, so 0 cannot be used to ask for one particular
    // alert.
    order_path path;
    if (alertno == 0)
        path.add("/zx2/get-alerts-zbin.php?");
    else
        path.add("/zx2/get-alerts-zbin.php?alertno=%" PRId64, alertno);
    return start_query(dm, path, dm_parse_alerts, dm_alerts_done, dm_alerts_failed, NULL, 0,
                       (void *)cb, user);
}

int zx_dm_get_baskets(zx_dm_connection *dm, zx_dm_baskets_callback cb, void *user)
{
    return dm_query_start(dm, "/zx2/get-baskets-zbin.php?", dm_parse_baskets, dm_baskets_done,
                          dm_baskets_failed, NULL, NULL, 0, (void *)cb, user);
}

/* The checks every command starts with: a callback, then the names it
 * needs (a missing one is unknown). */
static int check_command(const void *cb, std::initializer_list<const char *> names)
{
    // Tested first, so a call that lacks both callback and names gets the general error, not the
    // unknown name.
    if (!cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    // A null pointer and an empty string count alike as missing. Only names listed by the command
    // are tested; its other texts go straight to the path.
    for (const char *name : names)
        if (!name || !*name)
            return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    return 0;
}

// Common end of the commands. It does not test path.error() as start_query does, but hands over
// the path object itself. Commands without a portfolio pass NULL, which also turns off the flag
// behind it.
static int send_command(zx_dm_connection *dm, order_path &path, const char *portfolio,
                        const char *tag, const char *exchange, const char *security,
                        int64_t number, zx_dm_command_callback cb, void *user)
{
    return dm_path_send(dm, path, portfolio, portfolio != NULL, tag, dm_command_done_short,
                        exchange, security, number, (void *)cb, user, 0);
}

int zx_dm_super_set_slave(zx_dm_connection *dm, const zx_dm_slave *slave,
                          zx_dm_command_callback cb, void *user)
{
    // Has to come before check_command, whose list already reads slave->portfolio.
    if (!slave)
        return DM_ERR(ZX_DM_E_GENERAL);
    int r = check_command((void *)cb, {slave->portfolio});
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(slave->portfolio), *s = path.text(slave->slave);
    // %f prints six decimals: a factor of 0.5 goes out as 0.500000, and one below 0.0000005 as
    // zero. The active value is sent as given, not reduced to 0 or 1.
    path.add("/zx2/assign-slave.php?portfolio=%s&slave=%s&factor=%f&active=%d", p, s,
             path.finite(slave->factor), slave->active);
    return send_command(dm, path, slave->portfolio, "<assign-slave>", NULL, NULL, 0, cb, user);
}

int zx_dm_add_alert(zx_dm_connection *dm, const char *portfolio, zx_dm_command_callback cb,
                    void *user, const char *exchange, const char *security, int64_t alertno,
                    int field, int cond, double cond_value, int days, int flagzarno, int flags,
                    const char *workspace, const char *sound, const char *email, const char *sms)
{
    int r = check_command((void *)cb, {portfolio, exchange});
    if (r < 0)
        return r;
    // All seven encoded texts and the fixed part of the path share this room.
    order_path path(ALERT_ROOM);
    const char *p = path.text(portfolio), *e = path.text(exchange), *s = path.text(security);
    // These four may be left out by the caller, but their parameters are in the path in either
    // case.
    const char *w = path.optional_text(workspace), *so = path.optional_text(sound);
    const char *em = path.optional_text(email), *sm = path.optional_text(sms);
    // The path has flags before flagzarno, the function takes them the other way round. Both are
    // int, so a swap here would compile without a warning.
    path.add("/zx2/add-alert.php?portfolio=%s&exchange=%s&security=%s&alertno=%" PRId64
             "&field=%s&cond=%s&cond_value=%f&days=%d&flags=%d&flagzarno=%d&workspace=%s"
             "&sound=%s&email=%s&sms=%s",
             p, e, s, alertno, path.word(alert_fields, field), path.word(alert_conds, cond),
             path.finite(cond_value), days, flags, flagzarno, w, so, em, sm);
    // Exchange and security go on as the caller gave them, not in their encoded form. The number
    // is 0 here, while the removal passes its alertno.
    return send_command(dm, path, portfolio, "<add-alert>", exchange, security, 0, cb, user);
}

int zx_dm_remove_alert(zx_dm_connection *dm, const char *portfolio, int64_t alertno,
                       zx_dm_command_callback cb, void *user)
{
    int r = check_command((void *)cb, {portfolio});
    if (r < 0)
        return r;
    order_path path;
    path.add("/zx2/remove-alert.php?portfolio=%s&alertno=%" PRId64, path.text(portfolio),
             alertno);
    return send_command(dm, path, portfolio, "<remove-alert>", NULL, NULL, alertno, cb, user);
}

// The basket's exchange is required but is not a parameter of the path; it only goes to
// send_command, as in zx_dm_remove_basket. The exchanges in the path are those of the items.
int zx_dm_assign_basket(zx_dm_connection *dm, const char *exchange, const char *basket,
                        const char *short_name, const zx_dm_basket_item *items, int count,
                        zx_dm_command_callback cb, void *user)
{
    int r = check_command((void *)cb, {exchange});
    if (r < 0)
        return r;
    // A count of 0 is valid even with null items: the path then carries just the two names.
    if (count < 0 || (count > 0 && !items))
        return DM_ERR(ZX_DM_E_GENERAL);
    /* Any number of items: the path grows as they go in. */
    order_path path((size_t)-1);
    const char *b = path.text(basket), *sn = path.text(short_name);
    path.add("/zx2/assign-basket.php?basket=%s&short_name=%s", b, sn);
    // Parameters are numbered from 1, so items[1] is sent as exchange2, security2 and count2. The
    // loop does not look at the path's error and runs through all items.
    for (int i = 0; i < count; i++) {
        const char *e = path.text(items[i].exchange), *s = path.text(items[i].security);
        path.add("&exchange%d=%s&security%d=%s&count%d=%d", i + 1, e, i + 1, s, i + 1,
                 items[i].count);
    }
    // A basket definition belongs to no portfolio, hence the NULL.
    return send_command(dm, path, NULL, "<assign-basket>", exchange, basket, 0, cb, user);
}

int zx_dm_remove_basket(zx_dm_connection *dm, const char *exchange, const char *basket,
                        zx_dm_command_callback cb, void *user)
{
    int r = check_command((void *)cb, {exchange});
    if (r < 0)
        return r;
    order_path path;
    path.add("/zx2/remove-basket.php?basket=%s", path.text(basket));
    return send_command(dm, path, NULL, "<remove-basket>", exchange, basket, 0, cb, user);
}

// Unlike the other two basket commands this one acts on a portfolio, so it requires one and passes
// it to send_command.
int zx_dm_break_basket_positions(zx_dm_connection *dm, const char *portfolio,
                                 const char *exchange, const char *basket,
                                 zx_dm_command_callback cb, void *user)
{
    int r = check_command((void *)cb, {portfolio, exchange});
    if (r < 0)
        return r;
    order_path path;
    const char *p = path.text(portfolio), *b = path.text(basket);
    path.add("/zx2/break-basket.php?portfolio=%s&basket=%s", p, b);
    return send_command(dm, path, portfolio, "<break-basket>", exchange, basket, 0, cb, user);
}
