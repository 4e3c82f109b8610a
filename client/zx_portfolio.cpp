// The portfolio tracker's reports and the snapshot sink's reply.
#include "zx_portfolio.h"

#include "caught_exception.h"
#include "order_id.h"
#include "zx_server.h"

namespace zxcln {

using comkit::Bstr;
using comkit::ComPtr;

// Hands the money figures straight to the owner's event; unlike the order and position reports it
// neither reads nor changes tables_. With owner cleared the report is dropped and still answers
// S_OK.
STDMETHODIMP ZxPortfolioBase::SetPortfolio(BSTR portfolio, DOUBLE cash, DOUBLE leverage, DOUBLE comission,
                                           DOUBLE saldo)
{
    if (owner)
        owner->Fire_SetPortfolio(portfolio, cash, leverage, comission, saldo);
    return S_OK;
}

STDMETHODIMP ZxPortfolioBase::SetPortfolioTrade(BSTR portfolio, BSTR symbol, LONGLONG orderid, DOUBLE price,
                                                DOUBLE amount, DATE datetime, LONGLONG tradeno)
try {
    if (!owner)
        return S_OK;
    // The event takes both numbers as text. If either text cannot be made, the trade is dropped
    // whole rather than fired with a number missing.
    const Bstr id = NumberText(orderid), number = NumberText(tradeno);
    if (!id.Failed() && !number.Failed())
        owner->Fire_AddTrade(portfolio, symbol, id.get(), price, amount, datetime, number.get());
    return S_OK;
} catch (...) {
    comkit::HResultFromCaughtException("ZxPortfolioBase::SetPortfolioTrade");
    return S_OK;
}

STDMETHODIMP ZxPortfolioBase::SetPortfolioOrder(BSTR portfolio, BSTR symbol, ZxOrder* order)
try {
    if (!owner || !order)
        return S_OK;
    const ZxOrder& o = *order;
    // Both texts are made before tables_.Order sees the report, so a failed one drops the order
    // with tables_ untouched.
    const Bstr id = NumberText(o.orderid), number = NumberText(o.orderno);
    if (id.Failed() || number.Failed())
        return S_OK;
    // The outcome picks the events: a repetition fires nothing, an outcome with a position fires
    // UpdatePosition and then UpdateOrder, and the rest fire UpdateOrder alone.
    const PortfolioTables::OrderOutcome outcome = tables_.Order(symbol, o, owner->PlannedPositions());
    if (outcome.repetition)
        return S_OK;
    if (outcome.position)
        owner->Fire_UpdatePosition(portfolio, symbol, outcome.avprice, outcome.amount, outcome.positionPlanned);
    // A handler of UpdatePosition may have released the owner.
    if (owner)
        owner->Fire_UpdateOrder(portfolio, symbol, o.state, o.action, o.type, o.validity, o.price, o.amount, o.stop,
                                o.filled, o.datetime, id.get(), number.get(), o.status_mask, o.cookie);
    return S_OK;
} catch (...) {
    comkit::HResultFromCaughtException("ZxPortfolioBase::SetPortfolioOrder");
    return S_OK;
}

STDMETHODIMP ZxPortfolioBase::SetPortfolioOpenPos(BSTR portfolio, BSTR symbol, DOUBLE avprice, DOUBLE amount,
                                                  DOUBLE planned)
try {
    if (!owner)
        return S_OK;
    // The event carries the planned value that tables_ returns, which may differ from the reported
    // one; price and amount go on as reported.
    const double passed = tables_.Position(symbol, avprice, amount, planned, owner->PlannedPositions());
    owner->Fire_UpdatePosition(portfolio, symbol, avprice, amount, passed);
    return S_OK;
} catch (...) {
    comkit::HResultFromCaughtException("ZxPortfolioBase::SetPortfolioOpenPos");
    return S_OK;
}

// Unlike the live reports, a failure here is answered as one, because Complete ends the tracker on
// it instead of subscribing.
STDMETHODIMP ZxPortfolioBase::SetMyOrders(ZxOrder* orders, LONG count, BSTR)
try {
    tables_.Seed(orders, count);
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("ZxPortfolioBase::SetMyOrders");
}

STDMETHODIMP ZxPortfolioBase::SetMyOrdersEmpty(LONG, BSTR)
{
    return S_OK;
}

HRESULT ZxMyOrdersSinkInternalBase::Complete(ZxOrder* orders, LONG count)
{
    // One reply completes the request; a second one finds no tracker.
    const ComPtr<ZxPortfolioBase> waiting = tracker;
    // The local reference keeps the tracker alive once the member is reset, through the calls
    // below that may take it out of the owner's list.
    tracker.Reset();
    if (!waiting || !waiting->owner)
        return S_OK;
    // Seeding comes before subscribing, so that live reports meet tables already holding the
    // snapshot. A null array or a count of 0 goes straight to the subscription.
    if (orders && count > 0) {
        const HRESULT hr = waiting->SetMyOrders(orders, count, waiting->name.get());
        // Planned quantities without their snapshot would be wrong: no subscription.
        if (FAILED(hr)) {
            waiting->owner->EndPortfolio(waiting.get(), waiting->name.get());
            return hr;
        }
    }
    return waiting->owner->SubscribePortfolio(waiting.get(), waiting->name.get());
}

STDMETHODIMP ZxMyOrdersSinkInternalBase::SetMyOrders(ZxOrder* orders, LONG count, BSTR)
{
    return Complete(orders, count);
}

STDMETHODIMP ZxMyOrdersSinkInternalBase::SetMyOrdersEmpty(LONG, BSTR)
{
    return Complete(nullptr, 0);
}

}  // namespace zxcln
