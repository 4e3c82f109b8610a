// ZxServer's one-shot market requests (trade history, bars, the symbol
// directory, the portfolio list) on its four shared sinks, and the sinks of
// those replies and of the book subscriptions: every record array becomes
// one event per record, numbered row 0 .. nrows-1, so that a client knows
// it holds a whole reply when row reaches nrows - 1.
#include "zx_server.h"

#include <new>

#include "order_id.h"

namespace zxcln {

using comkit::Bstr;
using comkit::ComPtr;

namespace {

// Makes one shared sink owned by owner.
template <class Sink>
HRESULT MakeSink(ComPtr<Sink>& out, ZxServer* owner)
{
    ComPtr<comkit::Object<Sink>> made;
    const HRESULT hr = comkit::MakeObject(made);
    if (FAILED(hr))
        return hr;
    made->owner = owner;
    out = made.get();
    return S_OK;
}

}  // namespace

// The owner is read afresh for every row in the sinks below: a handler may
// release it, which clears the pointer.

STDMETHODIMP ZxBidSymbolBase::SetBids(BSTR symbol, ZxBidAsk* bids, LONG nbids, ZxBidAsk* asks, LONG nasks)
{
    if (!bids)
        nbids = 0;
    if (!asks)
        nasks = 0;
    const LONG rows = nbids > nasks ? nbids : nasks;
    for (LONG i = 0; i < rows && owner; ++i) {
        const bool bid = i < nbids, ask = i < nasks;
        const HRESULT hr = owner->Fire_UpdateBidAsk(symbol, i, rows, bid ? bids[i].price : 0.0,
                                                    bid ? bids[i].volume : 0.0, ask ? asks[i].price : 0.0,
                                                    ask ? asks[i].volume : 0.0);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

STDMETHODIMP ZxTrades::SetTrades(BSTR symbol, ZxTick* trades, LONG count)
{
    try {
        // An empty reply still answers the request: one row of row count 0.
        if (count <= 0 || !trades)
            return owner ? owner->Fire_AddTickHistory(0, 0, symbol, 0.0, 0.0, 0.0, nullptr, 1) : S_OK;
        for (LONG i = 0; i < count && owner; ++i) {
            const Bstr tradeno = NumberText(trades[i].tradeno);
            if (tradeno.Failed())
                return E_OUTOFMEMORY;
            const HRESULT hr = owner->Fire_AddTickHistory(i, count, symbol, trades[i].datetime, trades[i].price,
                                                          trades[i].volume, tradeno.get(), trades[i].action);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP ZxBars::SetBars(BSTR symbol, LONG interval, ZxBar* bars, LONG count)
{
    if (count <= 0 || !bars)
        return owner ? owner->Fire_AddBar(0, 0, symbol, interval, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0) : S_OK;
    for (LONG i = 0; i < count && owner; ++i) {
        const ZxBar& b = bars[i];
        const HRESULT hr =
            owner->Fire_AddBar(i, count, symbol, interval, b.datetime, b.open, b.high, b.low, b.close, b.volume,
                               b.open_int);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

STDMETHODIMP ZxSymbols::SetSymbols(ZxSymbol* symbols, LONG count)
{
    for (LONG i = 0; symbols && i < count && owner; ++i) {
        const ZxSymbol& s = symbols[i];
        const HRESULT hr =
            owner->Fire_AddSymbol(i, count, s.symbol, s.short_name, s.long_name, s.type, s.decimals, s.lot_size,
                                  s.punkt, s.step, s.sec_ext_id, s.sec_exch_name, s.expiry_date, s.strike);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

STDMETHODIMP ZxPortfolioList::SetPortfolioList(ZxPortfolioEntry* entries, LONG count)
{
    for (LONG i = 0; entries && i < count && owner; ++i) {
        const HRESULT hr = owner->Fire_AddPortfolio(i, count, entries[i].name, entries[i].exchange,
                                                    static_cast<signed char>(entries[i].status));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT ZxServer::MakeRequestSinks()
{
    HRESULT hr = MakeSink(trades_, this);
    if (SUCCEEDED(hr))
        hr = MakeSink(bars_, this);
    if (SUCCEEDED(hr))
        hr = MakeSink(symbols_, this);
    if (SUCCEEDED(hr))
        hr = MakeSink(portfolioList_, this);
    return hr;
}

STDMETHODIMP ZxServer::GetBars(BSTR symbol, ZxBarInterval interval, DATE since, LONG count)
{
    // Tick bars have no server-side form.
    if (interval == ZxBarInterval_Tick)
        return E_NOTIMPL;
    return proxy_->DataSource()->GetBars(bars_.get(), symbol, interval, since, count);
}

STDMETHODIMP ZxServer::GetTrades(BSTR symbol, DATE from, INT count)
{
    return proxy_->DataSource()->GetTrades(trades_.get(), symbol, from, count);
}

STDMETHODIMP ZxServer::GetSymbols()
{
    return proxy_->DataSource()->GetSymbols(symbols_.get());
}

STDMETHODIMP ZxServer::GetPrortfolioList()
{
    return proxy_->DataSource()->GetPortfolioList(portfolioList_.get());
}

}  // namespace zxcln
