// CZxDataSource's own-data requests: the conversions of the data manager's
// order, trade and closed-position records into the records the sinks get.
// Each clears its record first and fills every member but the two texts
// (symbol and portfolio stay null); pure, they call nothing outside.
#ifndef ZX_SERVER_DATA_SOURCE_OWN_DATA_H
#define ZX_SERVER_DATA_SOURCE_OWN_DATA_H

#include "data_source.h"

// reserved 0; cookie the low 32 bits of the order's mark.
void ConvertOrder(const zx_dm_order& order, ZxOrder* out);
void ConvertMyTrade(const zx_dm_portfolio_trade& trade, ZxMyTrade* out);
void ConvertClosePos(const zx_dm_closed_position& position, ZxClosePos* out);

#endif
