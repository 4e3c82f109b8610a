// The client library's portfolio trackers: ZxPortfolioBase follows one
// portfolio of one ZxServer on the server program's live channel and turns
// its reports into the events SetPortfolio, UpdateOrder, AddTrade and
// UpdatePosition, with planned positions (portfolio_tables.h) while the
// owner's CalcPlannedPos switch is on; ZxMyOrdersSinkInternalBase receives
// the snapshot of active orders that a tracker waits for before it
// subscribes. ZxServer's ListenPortfolio, CancelPortfolio and
// SubscribePortfolio (zx_server_portfolio.cpp) make, list and end them.
//
// A tracker is in its owner's list from ListenPortfolio on, also while it
// waits for its snapshot, so that CancelPortfolio finds it in every phase.
// Cancelling, disconnect and the owner's end clear its owner: from then on
// it fires nothing and a late snapshot subscribes nothing.
#ifndef ZX_CLIENT_ZX_PORTFOLIO_H
#define ZX_CLIENT_ZX_PORTFOLIO_H

#include <windows.h>

#include "bstr.h"
#include "com_ptr.h"
#include "object.h"
#include "portfolio_tables.h"
#include "zarnocom2.h"

namespace zxcln {

class ZxServer;

class ZxPortfolioBase : public comkit::implements<ZxPortfolioBase, IZxPortfolio, IZxMyOrdersSink> {
public:
    // One IUnknown over both faces, so that the owner's list can hold the
    // class itself; the object's wrapper (comkit::Object) supplies them.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override = 0;
    STDMETHODIMP_(ULONG) AddRef() override = 0;
    STDMETHODIMP_(ULONG) Release() override = 0;

    // IZxPortfolio: every report answers S_OK, since after a failed call the
    // server program's RemovePortfolioListener no longer finds the listener.
    // The texts passed on are those of the call.
    STDMETHODIMP SetPortfolio(BSTR portfolio, DOUBLE cash, DOUBLE leverage, DOUBLE comission,
                              DOUBLE saldo) override;
    STDMETHODIMP SetPortfolioOrder(BSTR portfolio, BSTR symbol, ZxOrder* order) override;
    STDMETHODIMP SetPortfolioTrade(BSTR portfolio, BSTR symbol, LONGLONG orderid, DOUBLE price, DOUBLE amount,
                                   DATE datetime, LONGLONG tradeno) override;
    STDMETHODIMP SetPortfolioOpenPos(BSTR portfolio, BSTR symbol, DOUBLE avprice, DOUBLE amount,
                                     DOUBLE planned) override;

    // IZxMyOrdersSink, for the snapshot sink only: seeds the planned
    // quantities; fires nothing.
    STDMETHODIMP SetMyOrders(ZxOrder* orders, LONG count, BSTR portfolio) override;
    STDMETHODIMP SetMyOrdersEmpty(LONG flag, BSTR portfolio) override;

    ZxServer* owner = nullptr;  // uncounted; null: cancelled or the owner ended
    comkit::Bstr name;          // the portfolio as ListenPortfolio was given it
    bool registered = false;    // a listener at the server program

private:
    PortfolioTables tables_;
};

// One snapshot request of a waiting tracker; the server program holds it
// until its one reply, which seeds the tracker and subscribes it unless the
// tracker was cancelled meanwhile.
class ZxMyOrdersSinkInternalBase : public comkit::implements<ZxMyOrdersSinkInternalBase, IZxMyOrdersSink> {
public:
    STDMETHODIMP SetMyOrders(ZxOrder* orders, LONG count, BSTR portfolio) override;
    STDMETHODIMP SetMyOrdersEmpty(LONG flag, BSTR portfolio) override;

    comkit::ComPtr<ZxPortfolioBase> tracker;

private:
    HRESULT Complete(ZxOrder* orders, LONG count);
};

}  // namespace zxcln

#endif
