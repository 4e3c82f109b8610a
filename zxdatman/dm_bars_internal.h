/* Bar functions of the data manager that run on the socket window. Only
 * zxdatman/ and its tests include this. */
#ifndef ZX_DM_BARS_INTERNAL_H
#define ZX_DM_BARS_INTERNAL_H

#include "dm_internal.h"
#include "dm_bars.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The series of this exchange, security and base, or NULL. */
dm_price_series *dm_find_series(zx_dm_connection *dm, const char *exchange,
                                const char *security, int base);
/* The trades listener of a series (user = the series). */
void dm_series_on_trades(void *user, zx_dm_connection *dm, int status, const char *exchange,
                         const char *security, const zx_dm_trade *trades, int count);
/* One walk of the bar-request queue: completes what the cached blocks
 * answer and starts the next download; WM_USER_PRICES, WM_USER_CLOSED and
 * every finished download run it. */
void dm_process_bar_requests(zx_dm_connection *dm);
/* zx_dm_close: frees the queued requests without their callbacks. */
void dm_bar_requests_free(zx_dm_connection *dm);
/* zx_dm_close: frees the series (their trades subscriptions are gone with
 * the trades stream) and the blocks. */
void dm_bars_free(zx_dm_connection *dm);

#ifdef __cplusplus
}
#endif

#endif
