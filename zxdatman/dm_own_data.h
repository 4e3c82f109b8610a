/* The own-data queries of a portfolio (closed positions, trades, orders,
 * real positions): one reply grammar, four records. Pure: no Windows
 * header; the builders are in dm_own_data.cpp. */
#ifndef ZX_DM_OWN_DATA_H
#define ZX_DM_OWN_DATA_H

#include "dm_query.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one own-data query needs from the transport. The path holds one %s
 * for the encoded portfolio; key1 of the query is the portfolio as given,
 * handed back to the callback. */
typedef struct dm_own_data_query {
    const char *path;
    dm_query_parser parser;
    dm_query_completion completion; /* frees the records' texts */
    dm_query_failure failure;
} dm_own_data_query;

extern const dm_own_data_query dm_own_closed_positions;
extern const dm_own_data_query dm_own_trades;
extern const dm_own_data_query dm_own_orders;
extern const dm_own_data_query dm_own_real_positions;

#ifdef __cplusplus
}
#endif

#endif
