/* Live bars: price series fed by the trades stream and their listeners
 * (zx_dm_add_prices_listener, zx_dm_remove_prices_listener).
 *
 * A series exists once per exchange, security and base interval and lives
 * until zx_dm_close; listeners of any interval with that base share it and
 * each gets the current bar aggregated to its own interval. */
#define DM_FILE_ID 72

#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_bars_internal.h"

// The series must already be off the connection's list, or never have been on it: nothing is
// unlinked here.
static void series_free(dm_price_series *s)
{
    dm_free_listeners(&s->listeners, 0);
    free(s->exchange);
    free(s->security);
    free(s);
}

// Matches on the base interval, not the listener's own: 5-minute and 15-minute listeners both find
// the 1-minute series.
dm_price_series *dm_find_series(zx_dm_connection *dm, const char *exchange,
                                const char *security, int base)
{
    list_node *head = &dm->price_series;
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_price_series *s = list_entry(n, dm_price_series, link);
        if (s->base == base && strcmp(s->security, security) == 0 &&
            strcmp(s->exchange, exchange) == 0)
            return s;
    }
    return NULL;
}

// Needs a current block with at least one bar. The bar passed on lives on this stack frame, so the
// callback must copy what it wants to keep.
static void dm_report_bar(zx_dm_connection *dm, dm_price_series *s, dm_listener *l)
{
    zx_dm_bar bar;
    dm_block_current_bar(s->current, l->interval, &bar);
    ((zx_dm_bars_callback)l->callback)(l->user, dm, 0, s->exchange, s->security, l->interval,
                                       &bar, 1);
}

/* Reports the current bar to the listeners the series has when the walk
 * starts; listeners added meanwhile got theirs when they were added, and
 * listeners removed meanwhile are skipped. */
static void report_to_listeners(dm_price_series *s, void *context)
{
    zx_dm_connection *dm = (zx_dm_connection *)context;
    list_node *head = &s->listeners;
    if (list_is_empty(head))
        return;
    // New listeners join at the tail, behind this node, so the walk ends before them. The node
    // itself stays linked, because removal during a walk only clears the callback.
    list_node *last = head->prev;
    // A counter rather than a flag, so that a walk started from within a callback does not end the
    // protection of the outer one.
    s->walks++;
    for (list_node *n = head->next;; n = n->next) {
        dm_listener *l = list_entry(n, dm_listener, link);
        if (l->callback)
            dm_report_bar(dm, s, l);
        if (n == last)
            break;
    }
    // Cleared listeners may go only when the outermost walk is done; earlier, an outer walk could
    // still stand on one of them.
    if (--s->walks == 0)
        dm_free_listeners(head, 1);
}

// Trades callback of a series, registered with the series itself as `user`. The batch is folded
// from its last element to its first, and running out of memory is only traced, as there is no
// caller to tell.
void dm_series_on_trades(void *user, zx_dm_connection *dm, int status, const char *exchange,
                         const char *security, const zx_dm_trade *trades, int count)
{
    (void)exchange;
    (void)security;
    if (status != 0 || count <= 0)
        return;
    dm_price_series *s = (dm_price_series *)user;
    if (dm_series_fold(s, &dm->bar_blocks, trades, count, report_to_listeners, dm) < 0)
        dm_trace("dm_series_on_trades: out of memory, trades dropped\n");
}

int zx_dm_add_prices_listener(zx_dm_connection *dm, const char *exchange, const char *security,
                              int interval, zx_dm_bars_callback cb, void *user)
{
    if (!exchange)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    if (!security)
        return DM_ERR(ZX_DM_E_GENERAL);
    int value = dm_check_exchange(dm, exchange);
    if (value < 0)
        return value;
    int base = dm_base_interval(interval);
    dm_price_series *s = dm_find_series(dm, exchange, security, base);
    // Without a login, only a series that already has a current block takes listeners, as it has a
    // bar source to show.
    if (dm->state != ZX_DM_STATE_LOGGED_IN && (!s || !s->current))
        return DM_ERR(ZX_DM_E_NOT_CONNECTED);
    if (!s) {
        s = (dm_price_series *)calloc(1, sizeof *s);
        if (!s)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        // Must come before the first possible series_free, which goes through this list.
        list_init(&s->listeners);
        s->base = base;
        if (dm_copy_keys(&s->exchange, &s->security, exchange, security) < 0) {
            series_free(s);
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        }
        list_add_tail(&s->link, &dm->price_series);
        /* A cached trade may be folded in during this call. */
        value = zx_dm_add_trades_listener(dm, exchange, security, dm_series_on_trades, s);
        if (value < 0) {
            // Without its trades subscription the series would never be fed, yet later calls would
            // find it and take it as working.
            list_unlink(&s->link);
            series_free(s);
            return value;
        }
    }
    // A NULL callback just keeps the series running; queue_request uses this so that the newest
    // blocks go on growing.
    if (!cb)
        return 0;
    dm_listener *l = (dm_listener *)calloc(1, sizeof *l);
    if (!l)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    l->interval = interval;
    l->callback = (void *)cb;
    l->user = user;
    list_add_tail(&l->link, &s->listeners);
    // The new listener gets the present bar at once instead of waiting for the next trade. This
    // also covers a trade folded in while subscribing, when the list was still empty.
    if (s->current && s->current->count > 0)
        dm_report_bar(dm, s, l);
    return 0;
}

// Removes the first match only, so a listener added twice needs two removals. The series and its
// trades subscription stay, even with no listener left.
int zx_dm_remove_prices_listener(zx_dm_connection *dm, const char *exchange,
                                 const char *security, int interval, zx_dm_bars_callback cb,
                                 void *user)
{
    if (!exchange || !security)
        return 0;
    dm_price_series *s = dm_find_series(dm, exchange, security, dm_base_interval(interval));
    if (!s)
        return 0;
    list_node *head = &s->listeners;
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_listener *l = list_entry(n, dm_listener, link);
        if (l->callback == (void *)cb && l->user == user && l->interval == interval) {
            if (s->walks > 0) {
                // A walk may be standing on this node or hold it as its end mark, so it is only
                // disabled here and freed after the walk.
                l->callback = NULL;
            } else {
                list_unlink(n);
                free(l);
            }
            break;
        }
    }
    return 0;
}

void dm_bars_free(zx_dm_connection *dm)
{
    // Series go before the blocks, because their `current` pointers lead into the block list.
    while (!list_is_empty(&dm->price_series))
        series_free(list_entry(list_unlink(dm->price_series.next), dm_price_series, link));
    dm_blocks_free(&dm->bar_blocks);
}
