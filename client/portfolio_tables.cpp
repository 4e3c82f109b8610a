// The tables of one portfolio tracker and the planned-position arithmetic.
#include "portfolio_tables.h"

namespace zxcln {

namespace {

bool IsActive(LONG state)
{
    return state == 2 || state == 6;  // ZxOrder_State_Open, ZxOrder_State_Partial
}

// Buy and Cover raise the position, every other action lowers it.
double Sign(LONG action)
{
    return action == 1 || action == 4 ? 1.0 : -1.0;  // ZxOrder_Action_Buy, ZxOrder_Action_Cover
}

// A symbol text as a table key: every code unit, compared as it is.
std::wstring Key(BSTR symbol)
{
    return symbol ? std::wstring(symbol, SysStringLen(symbol)) : std::wstring();
}

}  // namespace

void PortfolioTables::Count(StoredOrder& order, const std::wstring& symbol, const ZxOrder& report)
{
    if (order.counted != 0)
        planned_[order.symbol] -= order.counted;
    order.counted = 0;
    order.symbol = symbol;
    // An active order has a planned entry even while nothing of it is filled.
    if (IsActive(report.state)) {
        order.counted = Sign(report.action) * report.filled;
        planned_[symbol] += order.counted;
    }
}

void PortfolioTables::Store(StoredOrder& stored, const std::wstring& symbol, const ZxOrder& report, bool planned)
{
    if (planned)
        Count(stored, symbol, report);
    stored.state = report.state;
    stored.price = report.price;
    stored.amount = report.amount;
    stored.filled = report.filled;
    stored.datetime = report.datetime;
    stored.orderno = report.orderno;
    stored.status_mask = report.status_mask;
}

void PortfolioTables::Seed(const ZxOrder* orders, LONG count)
{
    planned_.clear();
    orders_.clear();
    for (LONG i = 0; orders && i < count; ++i) {
        const ZxOrder& record = orders[i];
        if (!IsActive(record.state))
            continue;
        Store(orders_[record.orderid], Key(record.symbol), record, true);
    }
}

PortfolioTables::OrderOutcome PortfolioTables::Order(BSTR symbol, const ZxOrder& order, bool planned)
{
    OrderOutcome outcome;
    const auto found = orders_.find(order.orderid);
    if (found != orders_.end()) {
        const StoredOrder& s = found->second;
        // A new total quantity (a moved order) is news, a new time alone is not.
        if (s.state == order.state && s.orderno == order.orderno && s.filled == order.filled &&
            s.amount == order.amount && s.price == order.price && s.status_mask == order.status_mask) {
            outcome.repetition = true;
            return outcome;
        }
    }
    const std::wstring key = Key(symbol);
    Store(found != orders_.end() ? found->second : orders_[order.orderid], key, order, planned);

    if (planned && IsActive(order.state)) {
        const auto position = positions_.find(key);
        if (position != positions_.end() && position->second.amount > 0) {
            outcome.position = true;
            outcome.avprice = position->second.avprice;
            outcome.amount = position->second.amount;
            outcome.positionPlanned = position->second.amount + planned_[key];
        }
    }
    return outcome;
}

double PortfolioTables::Position(BSTR symbol, double avprice, double amount, double reported, bool planned)
{
    const std::wstring key = Key(symbol);
    StoredPosition& position = positions_[key];
    position.avprice = avprice;
    position.amount = amount;
    if (!planned)
        return 0.0;
    const auto entry = planned_.find(key);
    return entry != planned_.end() ? entry->second : reported;
}

}  // namespace zxcln
