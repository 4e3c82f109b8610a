// CZxDataSource's own-data requests: GetMyOrders, GetMyTrades and
// GetMyClosePos with their data-manager callbacks.
//
// A request is a PendingRequest in the object's pendingOwnData list from the
// call until its one reply, and the data manager's user value meanwhile: the
// end of a session releases the sink while the closing connection may still
// answer the request (ReleasePendingSinks).
#include "data_source_own_data.h"

#include <windows.h>

#include <cstdint>
#include <memory>

#include "caught_exception.h"
#include "com_ptr.h"
#include "data_source_market.h"
#include "data_source_requests.h"
#include "exception_boundary.h"
#include "packed_time.h"
#include "text_convert.h"

namespace {

using PendingRequest = CZxDataSource::PendingRequest;

// Also for a portfolio the data manager refuses: the client cannot tell the
// two apart, the log can.
const char kRefused[] = "dm is null pointer, data manager not connected yet..";

// The body of the three methods: query(portfolio, request) asks the data
// manager and returns its result.
template <class Query>
HRESULT RequestOwnData(CZxDataSource* source, const char* method, IUnknown* sink, BSTR portfolio, Query query)
{
    if (!sink)
        return E_INVALIDARG;
    // No portfolio, or one the data manager would read only up to a NUL
    // inside it and so take for another account than the one given.
    if (!portfolio || CZxDataSource::SymbolHoldsNul(portfolio))
        return E_INVALIDARG;
    const std::string narrow = Utils::ToNarrow(portfolio, CP_ACP);
    PendingRequest* request = QueuePendingRequest(sink, &source->pendingOwnData);
    if (!request)
        return E_OUTOFMEMORY;
    if (theConnection) {
        const int result = query(narrow.c_str(), request);
        if (result == 0)
            return S_OK;
        Utils::Log(Utils::LOG_WARN, "%s [%s] refused by the data manager (%d)", method, narrow.c_str(), result);
    }
    list_unlink(&request->link);
    CZxDataSource::FreePendingRequest(request);
    CZxDataSource::ReportError(method, kRefused);
    return E_FAIL;
}

// True when the reply goes to the sink. A failed query reaches no sink (its
// ERROR line tells what went wrong); an empty reply reaches every sink, the
// trades and closed positions as a call with no records, so that a client
// tells "none" from "lost".
bool Deliverable(const PendingRequest& request, const char* callback, int status, const char* portfolio)
{
    if (status < 0) {
        Utils::Log(Utils::LOG_ERROR, "%s [%s] query failed (%d), nothing delivered", callback,
                   portfolio ? portfolio : "", status);
        return false;
    }
    return request.sink != nullptr;  // null: released at the end of its session
}

// The records of one reply, the symbol texts made so far and the portfolio
// text they all share; freed whole however the callback ends.
template <class Record>
struct Reply {
    explicit Reply(int count) : records(new Record[count > 0 ? count : 1]) {}
    ~Reply()
    {
        for (int i = 0; i < made; ++i)
            SysFreeString(records[i].symbol);
        SysFreeString(portfolio);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // Converts count items; false when out of memory.
    template <class Item, class Convert>
    bool Build(const char* portfolioText, const Item* items, int count, Convert convert)
    {
        if (!MakeText(portfolioText, &portfolio))
            return false;
        for (; made < count; ++made) {
            Record& record = records[made];
            convert(items[made], &record);
            if (!MakeText(items[made].security, &record.symbol))
                return false;
            record.portfolio = portfolio;
        }
        return true;
    }

    std::unique_ptr<Record[]> records;
    int made = 0;
    BSTR portfolio = nullptr;
};

// A count the records can be read with.
template <class Item>
int Usable(const Item* items, int count)
{
    return count < 0 || (count > 0 && !items) ? 0 : count;
}

void set_my_orders(void* user, zx_dm_connection*, int status, const char* portfolio, const zx_dm_order* orders,
                   int count)
try {
    auto* request = static_cast<PendingRequest*>(user);
    list_unlink(&request->link);
    PendingRequestOwner owner(request);
    if (!Deliverable(*request, "::set_my_orders", status, portfolio))
        return;
    count = Usable(orders, count);
    Reply<ZxOrder> reply(count);
    if (!reply.Build(portfolio, orders, count, ConvertOrder)) {
        Utils::Log(Utils::LOG_ERROR, "::set_my_orders no memory for %d orders", count);
        return;
    }
    comkit::ComPtr<IZxMyOrdersSink> sink(static_cast<IZxMyOrdersSink*>(request->sink));
    if (count > 0)
        sink->SetMyOrders(reply.records.get(), count, reply.portfolio);
    else
        sink->SetMyOrdersEmpty(1, reply.portfolio);
} catch (...) {
    LogCallbackException("::set_my_orders", "own orders dropped");
}

void set_my_trades(void* user, zx_dm_connection*, int status, const char* portfolio,
                   const zx_dm_portfolio_trade* trades, int count)
try {
    auto* request = static_cast<PendingRequest*>(user);
    list_unlink(&request->link);
    PendingRequestOwner owner(request);
    if (!Deliverable(*request, "::set_my_trades", status, portfolio))
        return;
    count = Usable(trades, count);
    if (count == 0) {
        comkit::ComPtr<IZxMyTradesSink> sink(static_cast<IZxMyTradesSink*>(request->sink));
        sink->SetMyTrades(nullptr, 0);
        return;
    }
    Reply<ZxMyTrade> reply(count);
    if (!reply.Build(portfolio, trades, count, ConvertMyTrade)) {
        Utils::Log(Utils::LOG_ERROR, "::set_my_trades no memory for %d trades", count);
        return;
    }
    comkit::ComPtr<IZxMyTradesSink> sink(static_cast<IZxMyTradesSink*>(request->sink));
    sink->SetMyTrades(reply.records.get(), count);
} catch (...) {
    LogCallbackException("::set_my_trades", "own trades dropped");
}

void set_my_close_pos(void* user, zx_dm_connection*, int status, const char* portfolio,
                      const zx_dm_closed_position* positions, int count)
try {
    auto* request = static_cast<PendingRequest*>(user);
    list_unlink(&request->link);
    PendingRequestOwner owner(request);
    if (!Deliverable(*request, "::set_my_close_pos", status, portfolio))
        return;
    count = Usable(positions, count);
    if (count == 0) {
        comkit::ComPtr<IZxMyClosePosSink> sink(static_cast<IZxMyClosePosSink*>(request->sink));
        sink->SetMyClosePos(nullptr, 0);
        return;
    }
    Reply<ZxClosePos> reply(count);
    if (!reply.Build(portfolio, positions, count, ConvertClosePos)) {
        Utils::Log(Utils::LOG_ERROR, "::set_my_close_pos no memory for %d positions", count);
        return;
    }
    comkit::ComPtr<IZxMyClosePosSink> sink(static_cast<IZxMyClosePosSink*>(request->sink));
    sink->SetMyClosePos(reply.records.get(), count);
} catch (...) {
    LogCallbackException("::set_my_close_pos", "closed positions dropped");
}

}  // namespace

void ConvertOrder(const zx_dm_order& order, ZxOrder* out)
{
    ZeroRecord(out);
    out->state = order.state;
    out->action = order.action;
    out->type = order.type;
    out->validity = order.validity;
    out->price = order.price;
    out->amount = order.amount;
    out->stop = order.stop;
    out->filled = order.filled;
    out->datetime = PackedTimeToDate(order.datetime);
    out->orderid = order.orderid;
    out->orderno = order.orderno;
    out->status_mask = order.status_mask;
    out->cookie = static_cast<LONG>(static_cast<uint32_t>(order.cookie));
    out->reserved = 0;
}

void ConvertMyTrade(const zx_dm_portfolio_trade& trade, ZxMyTrade* out)
{
    ZeroRecord(out);
    out->datetime = PackedTimeToDate(trade.datetime);
    out->price = trade.price;
    out->volume = trade.volume;
    out->tradeno = trade.tradeno;
    out->buysell = trade.side;
    out->orderno = trade.orderno;
}

void ConvertClosePos(const zx_dm_closed_position& position, ZxClosePos* out)
{
    ZeroRecord(out);
    out->amount = position.amount;
    out->price_buy = position.price_buy;
    out->price_sell = position.price_sell;
    out->postime = PackedTimeToDate(position.postime);
    out->order_open = position.order_open;
    out->order_close = position.order_close;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetMyOrders(IZxMyOrdersSink* sink, LONG, BSTR portfolio)
try {
    return RequestOwnData(this, "CZxDataSource::GetMyOrders", sink, portfolio,
                          [](const char* narrow, PendingRequest* request) {
                              return zx_dm_get_my_orders(theConnection, narrow, set_my_orders, request);
                          });
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::GetMyOrders");
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetMyTrades(IZxMyTradesSink* sink, BSTR portfolio)
try {
    return RequestOwnData(this, "CZxDataSource::GetMyTrades", sink, portfolio,
                          [](const char* narrow, PendingRequest* request) {
                              return zx_dm_get_my_trades(theConnection, narrow, set_my_trades, request);
                          });
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::GetMyTrades");
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetMyClosePos(IZxMyClosePosSink* sink, BSTR portfolio)
try {
    return RequestOwnData(this, "CZxDataSource::GetMyClosePos", sink, portfolio,
                          [](const char* narrow, PendingRequest* request) {
                              return zx_dm_get_closed_positions(theConnection, narrow, set_my_close_pos, request);
                          });
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::GetMyClosePos");
}
