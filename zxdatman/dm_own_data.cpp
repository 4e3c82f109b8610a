/* Builders of the own-data queries. The portfolio must be one of the
 * login's accounts (the server would otherwise be asked about a name the
 * caller may not see) and goes into the path percent-encoded; the callback
 * gets it back as given. */
#define DM_FILE_ID 81

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_own_data.h"

#define PATH_ROOM 256

static int start(zx_dm_connection *dm, const dm_own_data_query *q, const char *portfolio,
                 void *cb, void *user)
{
    if (!portfolio || dm_check_portfolio(dm, portfolio) < 0)
        return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
    char *encoded = dm_url_encode((int)strlen(portfolio), portfolio);
    if (!encoded)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    char path[PATH_ROOM];
    int n = snprintf(path, sizeof path, q->path, encoded);
    free(encoded);
    /* A cut path would ask about another portfolio. */
    if (n < 0 || (size_t)n >= sizeof path)
        return DM_ERR(ZX_DM_E_GENERAL);
    return dm_query_start(dm, path, q->parser, q->completion, q->failure, portfolio, NULL, 0, cb,
                          user);
}

int zx_dm_get_closed_positions(zx_dm_connection *dm, const char *portfolio,
                               zx_dm_closed_positions_callback cb, void *user)
{
    return start(dm, &dm_own_closed_positions, portfolio, (void *)cb, user);
}

int zx_dm_get_my_trades(zx_dm_connection *dm, const char *portfolio,
                        zx_dm_portfolio_trades_callback cb, void *user)
{
    return start(dm, &dm_own_trades, portfolio, (void *)cb, user);
}

int zx_dm_get_my_orders(zx_dm_connection *dm, const char *portfolio, zx_dm_orders_callback cb,
                        void *user)
{
    return start(dm, &dm_own_orders, portfolio, (void *)cb, user);
}

int zx_dm_get_my_portfolio_real_pos(zx_dm_connection *dm, const char *portfolio,
                                    zx_dm_real_positions_callback cb, void *user)
{
    return start(dm, &dm_own_real_positions, portfolio, (void *)cb, user);
}
