// ZxServer's order requests (PlaceOrder, CancelOrder, MoveOrder,
// CancelAllOrders) and own-data requests (GetMyOrders, GetMyTrades,
// GetMyClosePos, GetMyOpenPos), each with a sink of its own that turns the
// server program's one outcome into events (zx_server_request_sinks.h).
#include <utility>

#include "caught_exception.h"
#include "order_id.h"
#include "zx_server.h"
#include "zx_server_request_sinks.h"

namespace zxcln {

using comkit::Bstr;
using comkit::ComPtr;

namespace {

// The outcome's owner, taken out of the sink for the one delivery: it stays
// alive until the end of the delivering call, and the sink fires no more.
struct Delivery {
    explicit Delivery(RequestOwner& owner) : server(owner.get()), hold(owner.Take()) {}
    ZxServer* const server;
    const ComPtr<IUnknown> hold;
};

// Makes a sink of type Sink owned by owner, lets prepare(sink) fill in its
// own members (false: out of memory) and hands it to send(sink), whose
// HRESULT comes back. From then on only the server program holds the sink.
template <class Sink, class Prepare, class Send>
HRESULT SendRequest(ZxServer* owner, Prepare prepare, Send send)
{
    ComPtr<comkit::Object<Sink>> sink;
    const HRESULT hr = comkit::MakeObject(sink);
    if (FAILED(hr))
        return hr;
    sink->owner.Hold(owner);
    if (!prepare(*sink.get()))
        return E_OUTOFMEMORY;
    return send(sink.get());
}

const auto kNothingToPrepare = [](auto&) { return true; };

// A copy of text (null stays null) into member; false when out of memory.
bool CopyInto(Bstr& member, BSTR text)
{
    member = Bstr::Copy(text);
    return !member.Failed();
}

// An own-data request whose reply names no portfolio: the sink keeps the
// one asked for, for its empty row.
template <class Sink, class SinkInterface>
HRESULT AskForPortfolio(ZxServer* owner, IZxDataSource2* source,
                        HRESULT (STDMETHODCALLTYPE IZxDataSource2::*ask)(SinkInterface*, BSTR), BSTR portfolio)
{
    return SendRequest<Sink>(
        owner, [&](Sink& sink) { return CopyInto(sink.portfolio, portfolio); },
        [&](Sink* sink) { return (source->*ask)(sink, portfolio); });
}

// Delivers one own-data reply of owner: row(server, record, i) for each
// record, or, for an empty reply, empty(server) once. Nothing once the
// owner has had its reply.
template <class Record, class Row, class Empty>
HRESULT DeliverRows(RequestOwner& owner, const Record* records, LONG count, Row row, Empty empty)
{
    const Delivery delivery(owner);
    ZxServer* const server = delivery.server;
    if (!server)
        return S_OK;
    if (count <= 0 || !records)
        return empty(server);
    for (LONG i = 0; i < count; ++i) {
        const HRESULT hr = row(server, records[i], i);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

}  // namespace

void RequestOwner::Hold(ZxServer* server)
{
    owner_ = server;
    hold_ = server ? server->GetUnknown() : nullptr;
}

ComPtr<IUnknown> RequestOwner::Take()
{
    owner_ = nullptr;
    ComPtr<IUnknown> taken(std::move(hold_));
    return taken;
}

STDMETHODIMP ZxResult::SetResult2(HRESULT hr, LONG cookie, BSTR orderid, BSTR reason)
try {
    const Delivery delivery(owner);
    if (!delivery.server)
        return S_OK;
    return hr >= 0 ? delivery.server->Fire_OrderSucceeded(cookie, orderid)
                   : delivery.server->Fire_OrderFailed(cookie, orderid, reason);
} catch (...) {
    return comkit::HResultFromCaughtException("ZxResult::SetResult2");
}

STDMETHODIMP ZxCancelResult::SetResult(HRESULT hr, BSTR)
try {
    const Delivery delivery(owner);
    if (!delivery.server)
        return S_OK;
    return hr == S_OK ? delivery.server->Fire_OrderCancelSucceeded(orderid.get())
                      : delivery.server->Fire_OrderCancelFailed(orderid.get());
} catch (...) {
    return comkit::HResultFromCaughtException("ZxCancelResult::SetResult");
}

STDMETHODIMP ZxMoveResult::SetResult(HRESULT hr, BSTR)
try {
    const Delivery delivery(owner);
    if (!delivery.server)
        return S_OK;
    return hr == S_OK ? delivery.server->Fire_OrderMoveSucceeded(orderid.get())
                      : delivery.server->Fire_OrderMoveFailed(orderid.get());
} catch (...) {
    return comkit::HResultFromCaughtException("ZxMoveResult::SetResult");
}

STDMETHODIMP ZxPortfolioOrders::SetMyOrders(ZxOrder* orders, LONG count, BSTR portfolio)
try {
    // The portfolio of the reply, also where a record names another.
    return DeliverRows(
        owner, orders, count,
        [&](ZxServer* server, const ZxOrder& o, LONG i) {
            const Bstr id = NumberText(o.orderid), no = NumberText(o.orderno);
            if (id.Failed() || no.Failed())
                return E_OUTOFMEMORY;
            return server->Fire_SetMyOrder(i, count, portfolio, o.symbol, o.state, o.action, o.type, o.validity,
                                           o.price, o.amount, o.stop, o.filled, o.datetime, id.get(), no.get(),
                                           o.cookie);
        },
        [&](ZxServer* server) {
            return server->Fire_SetMyOrder(0, 0, portfolio, nullptr, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, nullptr,
                                           nullptr, 0);
        });
} catch (...) {
    return comkit::HResultFromCaughtException("ZxPortfolioOrders::SetMyOrders");
}

STDMETHODIMP ZxPortfolioOrders::SetMyOrdersEmpty(LONG, BSTR portfolio)
{
    return SetMyOrders(nullptr, 0, portfolio);
}

STDMETHODIMP ZxPortfolioTrades::SetMyTrades(ZxMyTrade* trades, LONG count)
try {
    return DeliverRows(
        owner, trades, count,
        [&](ZxServer* server, const ZxMyTrade& t, LONG i) {
            const Bstr tradeno = NumberText(t.tradeno), orderno = NumberText(t.orderno);
            if (tradeno.Failed() || orderno.Failed())
                return E_OUTOFMEMORY;
            return server->Fire_SetMyTrade(i, count, t.portfolio, t.symbol, t.datetime, t.price, t.volume,
                                           tradeno.get(), t.buysell, orderno.get());
        },
        [&](ZxServer* server) {
            return server->Fire_SetMyTrade(0, 0, portfolio.get(), nullptr, 0.0, 0.0, 0.0, nullptr, 0, nullptr);
        });
} catch (...) {
    return comkit::HResultFromCaughtException("ZxPortfolioTrades::SetMyTrades");
}

STDMETHODIMP ZxPortfolioClosePos::SetMyClosePos(ZxClosePos* positions, LONG count)
try {
    return DeliverRows(
        owner, positions, count,
        [&](ZxServer* server, const ZxClosePos& p, LONG i) {
            const Bstr open = NumberText(p.order_open), close = NumberText(p.order_close);
            if (open.Failed() || close.Failed())
                return E_OUTOFMEMORY;
            return server->Fire_SetMyClosePos(i, count, p.portfolio, p.symbol, p.amount, p.price_buy,
                                              p.price_sell, p.postime, open.get(), close.get());
        },
        [&](ZxServer* server) {
            return server->Fire_SetMyClosePos(0, 0, portfolio.get(), nullptr, 0.0, 0.0, 0.0, 0.0, nullptr,
                                              nullptr);
        });
} catch (...) {
    return comkit::HResultFromCaughtException("ZxPortfolioClosePos::SetMyClosePos");
}

STDMETHODIMP ZxPortfolioOpenPos::SetMyOpenPos(ZxOpenPos* positions, LONG count)
try {
    return DeliverRows(
        owner, positions, count,
        [&](ZxServer* server, const ZxOpenPos& p, LONG i) {
            return server->Fire_SetMyOpenPos(i, count, p.portfolio, p.symbol, p.avprice, p.amount, p.planned);
        },
        [&](ZxServer* server) { return server->Fire_SetMyOpenPos(0, 0, portfolio.get(), nullptr, 0.0, 0.0, 0.0); });
} catch (...) {
    return comkit::HResultFromCaughtException("ZxPortfolioOpenPos::SetMyOpenPos");
}

STDMETHODIMP ZxServer::PlaceOrder(BSTR portfolio, BSTR symbol, ZxOrder_Action action, ZxOrder_Type type,
                                  ZxOrder_Validity validity, double price, double amount, double stop, LONG cookie)
try {
    return SendRequest<ZxResult>(this, kNothingToPrepare, [&](ZxResult* sink) {
        return proxy_->DataSource2()->PlaceOrder(sink, portfolio, symbol, action, type, validity, price, amount,
                                                 stop, cookie);
    });
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::PlaceOrder");
}

// An empty symbol would have the server program cancel every order of the
// portfolio: one cancel must never become that. A null symbol goes on to the
// server program, which refuses it with E_POINTER and its error text.
STDMETHODIMP ZxServer::CancelOrder(BSTR portfolio, BSTR symbol, BSTR orderid)
try {
    LONGLONG number = 0;
    if ((symbol && SysStringLen(symbol) == 0) || !ReadWholeOrderId(orderid, &number))
        return E_INVALIDARG;
    return SendRequest<ZxCancelResult>(
        this, [&](ZxCancelResult& sink) { return CopyInto(sink.orderid, orderid); },
        [&](ZxCancelResult* sink) { return proxy_->DataSource()->CancelOrder(sink, portfolio, symbol, number); });
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::CancelOrder");
}

STDMETHODIMP ZxServer::MoveOrder(BSTR portfolio, BSTR orderid, double targetPrice)
try {
    // Checked whole here; the proxy then reads the same number from it.
    LONGLONG number = 0;
    if (!ReadWholeOrderId(orderid, &number))
        return E_INVALIDARG;
    return SendRequest<ZxMoveResult>(
        this, [&](ZxMoveResult& sink) { return CopyInto(sink.orderid, orderid); },
        [&](ZxMoveResult* sink) { return proxy_->MoveOrder(sink, portfolio, orderid, targetPrice); });
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::MoveOrder");
}

// No sink: no event reports the outcome.
STDMETHODIMP ZxServer::CancelAllOrders()
{
    return proxy_->DataSource2()->CancelAllOrders(nullptr);
}

STDMETHODIMP ZxServer::GetMyOrders(INT onlyActive, BSTR portfolio)
try {
    return SendRequest<ZxPortfolioOrders>(this, kNothingToPrepare, [&](ZxPortfolioOrders* sink) {
        return proxy_->DataSource2()->GetMyOrders(sink, onlyActive, portfolio);
    });
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::GetMyOrders");
}

STDMETHODIMP ZxServer::GetMyTrades(BSTR portfolio)
try {
    return AskForPortfolio<ZxPortfolioTrades>(this, proxy_->DataSource2(), &IZxDataSource2::GetMyTrades, portfolio);
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::GetMyTrades");
}

STDMETHODIMP ZxServer::GetMyClosePos(BSTR portfolio)
try {
    return AskForPortfolio<ZxPortfolioClosePos>(this, proxy_->DataSource2(), &IZxDataSource2::GetMyClosePos,
                                                portfolio);
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::GetMyClosePos");
}

HRESULT ZxServer::GetMyOpenPos(BSTR portfolio)
try {
    return AskForPortfolio<ZxPortfolioOpenPos>(this, proxy_->DataSource2(), &IZxDataSource2::GetMyOpenPos,
                                               portfolio);
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::GetMyOpenPos");
}

}  // namespace zxcln
