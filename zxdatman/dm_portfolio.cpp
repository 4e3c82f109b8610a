/* The portfolio channels of a connection: one long-lived zbin GET per
 * (portfolio, key) on which the server pushes the portfolio's state, its
 * listeners, its keep-alive ping and its end. The records are read by
 * dm_parse_portfolio.cpp. */
#define DM_FILE_ID 50

#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_portfolio.h"

/* The adder's and remover's (callback, user) arguments in slot order. */
#define GIVEN_PAIRS                                                                        \
    {                                                                                      \
        { money_user, (void *)money_cb }, { orders_user, (void *)orders_cb },              \
            { trailing_user, (void *)trailing_cb }, { kind8_user, (void *)kind8_cb },      \
            { kind9_user, (void *)kind9_cb }, { trades_user, (void *)trades_cb },          \
            { positions_user, (void *)positions_cb }, { deals_user, (void *)deals_cb },    \
    }

// The portfolio is compared by its text but the key by pointer value, so the same portfolio can
// have several channels under different keys, and a NULL key matches only a channel made with
// NULL. Retired channels are not found, as they have left the list.
static dm_portfolio_channel *find_channel(zx_dm_connection *dm, const char *portfolio, void *key)
{
    for (list_node *n = dm->portfolio_channels.next; n != &dm->portfolio_channels; n = n->next) {
        dm_portfolio_channel *ch = list_entry(n, dm_portfolio_channel, link);
        if (ch->key == key && strcmp(ch->portfolio, portfolio) == 0)
            return ch;
    }
    return NULL;
}

int dm_portfolio_watch(zx_dm_connection *dm, dm_portfolio_channel *ch, const char *exchange,
                       const char *security, zx_dm_quote_callback cb)
{
    // The adder's 0 for success becomes 1 here. The channel goes in as the user value, so the
    // revaluer gets it back and the pair (cb, ch) identifies the listener when it is stopped.
    return zx_dm_add_quote_listener(dm, exchange, security, cb, ch) == 0;
}

void dm_portfolio_unwatch(zx_dm_connection *dm, dm_portfolio_channel *ch, const char *exchange,
                          const char *security, zx_dm_quote_callback cb, int quietly)
{
    if (!quietly) {
        zx_dm_remove_quote_listener(dm, exchange, security, cb, ch);
        return;
    }
    // The quiet way takes the listener straight out of its subscription instead of going through
    // the public remover. The walk ends at the first match, so n is not read again after the
    // removal.
    list_node *head = &dm->quotes.subscriptions;
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_subscription *sub = list_entry(n, dm_subscription, link);
        if (strcmp(sub->key1, exchange) == 0 && strcmp(sub->key2, security) == 0) {
            dm_subscription_remove_listener(sub, (void *)cb, ch);
            return;
        }
    }
}

/* Ends a channel: unlinked and its request closed, then out of service
 * (dm_portfolio_end). */
static void dm_portfolio_free(zx_dm_connection *dm, dm_portfolio_channel *ch, int quietly)
{
    // A pinned channel stays allocated after its end, so a callback running out of it may lead
    // here a second time; that call must change nothing.
    if (ch->retired)
        return;
    list_unlink(&ch->link);
    list_init(&ch->link);
    if (ch->request) {
        dm_http_destroy(ch->request);
        ch->request = NULL;
    }
    // Comes last because it may free ch, unless a pin still holds it; callers must not touch ch
    // afterwards either.
    dm_portfolio_end(dm, ch, quietly);
}

static void dm_portfolio_failed(zx_dm_connection *dm, void *user, int value, const char *text)
{
    (void)text;
    dm_portfolio_channel *ch = (dm_portfolio_channel *)user;
    int wsa_error = WSAGetLastError();
    // Cleared first, so that dm_portfolio_free does not destroy the HTTP object that is reporting
    // this failure.
    ch->request = NULL;
    dm_portfolio_free(dm, ch, 1);
    // The cleanup in between may overwrite the thread's socket error, so the value saved on entry
    // is put back before the abort.
    WSASetLastError(wsa_error);
    dm_abort(dm, value, NULL);
}

/* The data callback. When the server ends the channel, its listeners would
 * silently get no more updates of money, orders and positions: the
 * connection fails as it does when a stream channel ends. */
static int dm_parse_portfolio(zx_dm_connection *dm, void *user, const char *data, int len)
{
    dm_portfolio_channel *ch = (dm_portfolio_channel *)user;
    // No data means that the server has closed the channel. The channel is then freed before the
    // abort, so the teardown of the list does not meet it again.
    if (data && len > 0)
        return dm_portfolio_parse_record(dm, ch, data, len);
    ch->request = NULL;
    dm_portfolio_free(dm, ch, 1);
    dm_abort(dm, DM_ERR(ZX_DM_E_STREAM_ENDED), NULL);
    return 0;
}

// Queues the GET request, then opens it. Until ch->request is set, a failure destroys the HTTP
// object here; from then on the channel owns it, and the caller cleans up through
// dm_portfolio_free.
static int open_channel(zx_dm_connection *dm, dm_portfolio_channel *ch)
{
    dm_http *http = dm_http_create(1);
    char *portfolio = dm_url_encode((int)strlen(ch->portfolio), ch->portfolio);
    int r = http && portfolio ? 0 : DM_ERR(ZX_DM_E_NO_MEMORY);
    if (r == 0)
        r = dm_http_printf(http, dm, 0,
                           "GET /zx2/portfolio-zbin?portfolio=%s&%s HTTP/1.0\r\nUser-Agent: %s\r\n"
                           "Host: %s:%d\r\n\r\n",
                           portfolio, dm->login_data.session_cookie, dm_user_agent(), dm->host,
                           (int)dm->port);
    free(portfolio);
    if (r < 0) {
        dm_http_destroy(http);
        return r;
    }
    http->user = ch;
    http->on_failure = dm_portfolio_failed;
    http->on_data = dm_parse_portfolio;
    http->on_connected = NULL;
    http->on_header = NULL;
    ch->request = http;
    return dm_http_open(http, dm, &dm->server_address);
}

/* Replays the money and the position table to the listeners a repeated
 * add gives. */
static void replay(zx_dm_connection *dm, dm_portfolio_channel *ch, zx_dm_money_callback money_cb,
                   void *money_user, zx_dm_positions_callback positions_cb, void *positions_user)
{
    // The money callback may remove the last listener and so end the channel. The pin keeps its
    // memory, so that retired can still be read before the positions are passed on. The unpin may
    // free the channel and is therefore the last use of it.
    dm_portfolio_pin(ch);
    if (money_cb)
        money_cb(money_user, dm, 0, ch->portfolio, &ch->money);
    if (positions_cb && !ch->retired)
        positions_cb(positions_user, dm, 0, ch->portfolio,
                     (const zx_dm_position *)ch->positions.items, ch->positions.count);
    dm_portfolio_unpin(ch);
}

int zx_dm_add_portfolio_listener(
    zx_dm_connection *dm, const char *portfolio, zx_dm_money_callback money_cb, void *money_user,
    zx_dm_orders_callback orders_cb, void *orders_user,
    zx_dm_trailing_orders_callback trailing_cb, void *trailing_user,
    zx_dm_kind8_callback kind8_cb, void *kind8_user, zx_dm_kind9_callback kind9_cb,
    void *kind9_user, zx_dm_portfolio_trades_callback trades_cb, void *trades_user,
    zx_dm_positions_callback positions_cb, void *positions_user,
    zx_dm_closed_positions_callback deals_cb, void *deals_user, int revalue, void *key)
{
    const dm_portfolio_pair given[DM_PF_SLOTS] = GIVEN_PAIRS;
    if (dm->state != ZX_DM_STATE_LOGGED_IN)
        return DM_ERR(ZX_DM_E_NOT_CONNECTED);
    if (!portfolio || dm_check_portfolio(dm, portfolio) < 0)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    // Only callbacks count: a user value without its callback does not make a request for a
    // listener.
    int any = 0;
    for (const dm_portfolio_pair &p : given)
        any |= p.callback != NULL;
    if (!any)
        return DM_ERR(ZX_DM_E_GENERAL);

    dm_portfolio_channel *ch = find_channel(dm, portfolio, key);
    if (ch) {
        // Each slot holds one pair, so a repeated add replaces the slots it gives and leaves the
        // others. With money and orders set, an add giving orders and positions keeps money,
        // replaces orders and fills positions. The revalue argument has no effect here; the
        // channel keeps the one it was created with.
        for (int i = 0; i < DM_PF_SLOTS; i++)
            if (given[i].callback)
                ch->pairs[i] = given[i];
        replay(dm, ch, money_cb, money_user, positions_cb, positions_user);
        return 0;
    }

    ch = dm_portfolio_create(portfolio, key, revalue);
    if (!ch)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    memcpy(ch->pairs, given, sizeof ch->pairs);
    // Linked before the open, so a failed open is undone by the same dm_portfolio_free as any
    // other end.
    list_add_tail(&ch->link, &dm->portfolio_channels);
    int r = open_channel(dm, ch);
    if (r < 0) {
        int wsa_error = WSAGetLastError();
        dm_portfolio_free(dm, ch, 1);
        WSASetLastError(wsa_error);
        dm_abort(dm, r, NULL);
        return r;
    }
    return 0;
}

int zx_dm_remove_portfolio_listener(
    zx_dm_connection *dm, const char *portfolio, zx_dm_money_callback money_cb, void *money_user,
    zx_dm_orders_callback orders_cb, void *orders_user,
    zx_dm_trailing_orders_callback trailing_cb, void *trailing_user,
    zx_dm_kind8_callback kind8_cb, void *kind8_user, zx_dm_kind9_callback kind9_cb,
    void *kind9_user, zx_dm_portfolio_trades_callback trades_cb, void *trades_user,
    zx_dm_positions_callback positions_cb, void *positions_user,
    zx_dm_closed_positions_callback deals_cb, void *deals_user, void *key)
{
    const dm_portfolio_pair given[DM_PF_SLOTS] = GIVEN_PAIRS;
    dm_portfolio_channel *ch = portfolio ? find_channel(dm, portfolio, key) : NULL;
    if (!ch)
        return 0;
    // Callback and user must both match. If orders were added with user A and then again with user
    // B, a removal with A leaves B's pair in place.
    for (int i = 0; i < DM_PF_SLOTS; i++)
        if (given[i].callback && ch->pairs[i].callback == given[i].callback &&
            ch->pairs[i].user == given[i].user)
            ch->pairs[i].callback = NULL;
    // The channel ends with its last callback. While logged in, the quote listeners are removed
    // the normal way (quietly is 0); in any other state nothing may be sent, so quietly is 1.
    if (!dm_portfolio_has_callbacks(ch))
        dm_portfolio_free(dm, ch, dm->state != ZX_DM_STATE_LOGGED_IN);
    return 0;
}

void dm_portfolios_ping(zx_dm_connection *dm)
{
    list_node *n = dm->portfolio_channels.next;
    while (n != &dm->portfolio_channels) {
        list_node *next = n->next;
        dm_portfolio_channel *ch = list_entry(n, dm_portfolio_channel, link);
        if (ch->request)
            dm_http_printf(ch->request, dm, 1, "PING 1\n");
        /* A failed send has aborted the connection and freed the channels. */
        if (dm->state != ZX_DM_STATE_LOGGED_IN)
            return;
        n = next;
    }
}

// Each pass takes the head afresh and dm_portfolio_free unlinks it, so the loop ends even when a
// pinned channel's memory lives on until its last unpin.
void dm_portfolios_teardown(zx_dm_connection *dm)
{
    while (!list_is_empty(&dm->portfolio_channels))
        dm_portfolio_free(dm, list_entry(dm->portfolio_channels.next, dm_portfolio_channel, link), 1);
}
