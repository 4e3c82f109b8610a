// CZxDataSource's portfolio listeners: one data-manager channel registration
// per AddPortfolioListener, whose money, order, trade and position updates
// become the four IZxPortfolio calls.
//
// A listener record is the registration's user value and key, so it lives as
// long as the data manager may call with it: until its removal (which ends
// the registration first) or the end of the session. A sink call that fails
// only takes the record out of its object's list (RemovePortfolioListener no
// longer finds it); the record, its sink and the registration stay until the
// session ends, so later updates are still offered to that sink.
#ifndef ZX_SERVER_DATA_SOURCE_PORTFOLIO_H
#define ZX_SERVER_DATA_SOURCE_PORTFOLIO_H

#include <string>

#include "data_source.h"

struct CZxDataSource::PortfolioListener {
    list_node link;         // in its object's portfolioListeners while listed,
                            //   else in the list of unlisted records
    IZxPortfolio* sink;     // counted; null once dropped
    std::string portfolio;  // the narrow name it was registered for
    bool listed;
    int pins;      // sink calls in progress on this record
    bool dropped;  // ended while pinned; the last pin frees it
};

// Ends every listed record of the object, with its data-manager
// registration when a session runs: the object is going away and the data
// manager must not call with its records afterwards. (Unlisted records do
// not refer to their object; they end with the session.)
void DropPortfolioListeners(CZxDataSource* object);

// At the end of a session (the registrations ended with the connection):
// drops the records of every object and every unlisted record, with their
// sinks, without data-manager calls.
void ForgetAllPortfolioListeners();

// The data-manager callbacks (user: the PortfolioListener; status unread).
void set_portfolio(void* user, zx_dm_connection* dm, int status, const char* portfolio, const zx_dm_money* money);
void set_portfolio_orders(void* user, zx_dm_connection* dm, int status, const char* portfolio,
                          const zx_dm_order* orders, int count);
void set_portfolio_trades(void* user, zx_dm_connection* dm, int status, const char* portfolio,
                          const zx_dm_portfolio_trade* trades, int count);
void set_portfolio_opos(void* user, zx_dm_connection* dm, int status, const char* portfolio,
                        const zx_dm_position* positions, int count);

// The order record of SetPortfolioOrder: zeroed, the fields up to reserved
// from the data manager's order, symbol and portfolio null (they travel as
// the call's arguments; the proxy would marshal whatever pointers they held).
void ConvertPortfolioOrder(const zx_dm_order& order, ZxOrder* out);

#endif
