// The per-request sinks of ZxServer: one object per order, cancel, move or
// own-data request, handed to the server program, which calls it once with
// the outcome and then releases it. Client library; made by the request
// methods in zx_server_orders.cpp.
//
// The object keeps no list of these sinks, so a sink cannot be cut off when
// its owner ends. Instead each holds a counted reference on its owner (the
// controlling unknown, so an aggregate stays whole) from the request until
// it has delivered its outcome: a user who releases the ZxServer before the
// reply keeps it alive that long, its advised event sinks still hear the
// outcome, and nothing freed is ever reached. The hold ends right after the
// outcome; a later call fires nothing. A request that the server program
// refuses drops the hold with the sink.
#ifndef ZX_CLIENT_ZX_SERVER_REQUEST_SINKS_H
#define ZX_CLIENT_ZX_SERVER_REQUEST_SINKS_H

#include <windows.h>

#include "bstr.h"
#include "com_ptr.h"
#include "object.h"
#include "zarnocom2.h"

namespace zxcln {

class ZxServer;

// The owner of one per-request sink, held until the outcome is delivered.
class RequestOwner {
public:
    // Takes the reference on server's identity.
    void Hold(ZxServer* server);
    // The owner while the outcome is still to come, else null.
    ZxServer* get() const { return owner_; }
    // Ends the hold, handing its reference to the caller (null when there
    // is none); get() is null from then on.
    comkit::ComPtr<IUnknown> Take();

private:
    ZxServer* owner_ = nullptr;
    comkit::ComPtr<IUnknown> hold_;
};

// PlaceOrder: OrderSucceeded (hr not negative) or OrderFailed.
class ZxResult : public comkit::implements<ZxResult, IZxResult2> {
public:
    STDMETHODIMP SetResult2(HRESULT hr, LONG cookie, BSTR orderid, BSTR reason) override;
    RequestOwner owner;
};

// CancelOrder and MoveOrder: the success event only for exactly S_OK; both
// events carry the order id text as the caller gave it.
class ZxCancelResult : public comkit::implements<ZxCancelResult, IZxResult> {
public:
    STDMETHODIMP SetResult(HRESULT hr, BSTR reason) override;
    RequestOwner owner;
    comkit::Bstr orderid;
};

class ZxMoveResult : public comkit::implements<ZxMoveResult, IZxResult> {
public:
    STDMETHODIMP SetResult(HRESULT hr, BSTR reason) override;
    RequestOwner owner;
    comkit::Bstr orderid;
};

// The own-data replies, one numbered row event per record. An empty reply
// fires one row of row 0 and row count 0, every value zero and every text
// null but the portfolio, so that the user tells "none" from "lost" (as an
// empty trade history or bar reply does). The reply to the trades, open and
// closed positions requests names no portfolio: the empty row names the one
// the request asked for (portfolio).
class ZxPortfolioOrders : public comkit::implements<ZxPortfolioOrders, IZxMyOrdersSink> {
public:
    STDMETHODIMP SetMyOrders(ZxOrder* orders, LONG count, BSTR portfolio) override;
    STDMETHODIMP SetMyOrdersEmpty(LONG flag, BSTR portfolio) override;
    RequestOwner owner;
};

class ZxPortfolioTrades : public comkit::implements<ZxPortfolioTrades, IZxMyTradesSink> {
public:
    STDMETHODIMP SetMyTrades(ZxMyTrade* trades, LONG count) override;
    RequestOwner owner;
    comkit::Bstr portfolio;
};

class ZxPortfolioClosePos : public comkit::implements<ZxPortfolioClosePos, IZxMyClosePosSink> {
public:
    STDMETHODIMP SetMyClosePos(ZxClosePos* positions, LONG count) override;
    RequestOwner owner;
    comkit::Bstr portfolio;
};

class ZxPortfolioOpenPos : public comkit::implements<ZxPortfolioOpenPos, IZxMyOpenPosSink> {
public:
    STDMETHODIMP SetMyOpenPos(ZxOpenPos* positions, LONG count) override;
    RequestOwner owner;
    comkit::Bstr portfolio;
};

}  // namespace zxcln

#endif
