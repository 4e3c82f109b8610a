// PortfolioTables: what one portfolio tracker of the client library
// remembers of its portfolio (the last known state of each order, each
// symbol's planned quantity, each symbol's last open position) and the
// arithmetic of planned positions on it. Plain C++ without COM calls;
// ZxPortfolioBase (zx_portfolio.h) feeds it and fires the events it asks for.
//
// A symbol's planned quantity is the sum of the contributions of the
// portfolio's active orders (state Open or Partial): each contributes its
// filled quantity, positive for Buy and Cover, negative for Sell and Short.
// Each order remembers what it contributes now, so a fill adds only the
// difference and an order that is no longer active takes its contribution
// out again (its fills are then the position's). The arithmetic runs only
// while the owner's planned-positions switch is on; with the switch off the
// tables keep what they hold.
#ifndef ZX_CLIENT_PORTFOLIO_TABLES_H
#define ZX_CLIENT_PORTFOLIO_TABLES_H

#include <windows.h>

#include <map>
#include <string>

#include "zarnocom2.h"

namespace zxcln {

class PortfolioTables {
public:
    // What an order report asks to fire. With position set, UpdatePosition
    // goes first with avprice and amount of the symbol's stored position
    // and positionPlanned (that amount plus the planned quantity).
    struct OrderOutcome {
        bool repetition = false;  // nothing changed: fire nothing
        bool position = false;
        double avprice = 0, amount = 0, positionPlanned = 0;
    };

    // Starts again from a snapshot of the portfolio's orders: the active
    // records are stored and counted (a record's own symbol names it), the
    // others are passed over. May throw std::bad_alloc.
    void Seed(const ZxOrder* orders, LONG count);

    // One order report of the live channel for symbol (the record's own
    // symbol field is not read). A report that repeats the stored state,
    // order number, filled and total quantity, price and status mask is a
    // repetition and changes nothing. May throw std::bad_alloc.
    OrderOutcome Order(BSTR symbol, const ZxOrder& order, bool planned);

    // One open-position report: stores it and answers the planned value to
    // pass on: 0.0 with the switch off, else the symbol's planned quantity,
    // or reported when no order of the symbol has been counted. May throw
    // std::bad_alloc.
    double Position(BSTR symbol, double avprice, double amount, double reported, bool planned);

private:
    struct StoredOrder {
        LONG state = 0;
        double price = 0, amount = 0, filled = 0;
        DATE datetime = 0;
        LONGLONG orderno = 0;
        LONG status_mask = 0;
        std::wstring symbol;  // where its contribution is counted
        double counted = 0;   // its contribution to that symbol's planned quantity
    };
    struct StoredPosition {
        double avprice = 0, amount = 0;
    };

    // Moves order's contribution to what report makes it, counted for symbol.
    void Count(StoredOrder& order, const std::wstring& symbol, const ZxOrder& report);
    // Takes the report's state into stored, and with planned on its contribution.
    void Store(StoredOrder& stored, const std::wstring& symbol, const ZxOrder& report, bool planned);

    std::map<LONGLONG, StoredOrder> orders_;
    std::map<std::wstring, double> planned_;
    std::map<std::wstring, StoredPosition> positions_;
};

}  // namespace zxcln

#endif
