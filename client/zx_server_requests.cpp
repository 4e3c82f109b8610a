// ZxServer's subscription methods: the merged quote and tick subscriptions
// through the proxy and the per-object book subscriptions, with the sinks
// that turn them into events. The one-shot market requests are in
// zx_server_market.cpp, the orders and own data in zx_server_orders.cpp,
// the portfolio subscriptions in zx_server_portfolio.cpp.
#include "zx_server.h"

#include <oleauto.h>

#include <new>

#include "order_id.h"

namespace zxcln {

using comkit::Bstr;
using comkit::ComPtr;

STDMETHODIMP ZxQuoteSymbolBase::SetQuote2(BSTR symbol, ZxQuote2* quote)
{
    // Cancel and a failed Listen clear owner, so an update that still reaches this sink afterwards
    // is dropped and answered with S_OK. A null quote is dropped the same way.
    if (!owner || !quote)
        return S_OK;
    const ZxQuote2& q = *quote;
    return owner->Fire_UpdateQuote(symbol, q.datetime, q.open, q.high, q.low, q.close, q.last, q.volume, q.size,
                                   q.bid, q.ask, q.bidsize, q.asksize, q.open_int, q.go_buy, q.go_sell, q.go_base,
                                   q.go_base_backed, q.high_limit, q.low_limit, q.trading_status, q.volat,
                                   q.theor_price);
}

STDMETHODIMP ZxTickSymbolBase::AddTrades(BSTR symbol, ZxTick* ticks, LONG count)
{
    try {
        // The owner is read afresh for every tick: a handler may release it.
        for (LONG i = 0; i < count && ticks && owner; ++i) {
            // The text is made anew for each tick and freed at the end of the pass, after the
            // event has fired with it.
            const Bstr tradeno = NumberText(ticks[i].tradeno);
            if (tradeno.Failed())
                return E_OUTOFMEMORY;
            const HRESULT hr = owner->Fire_AddTick(symbol, ticks[i].datetime, ticks[i].price, ticks[i].volume,
                                                   tradeno.get(), ticks[i].action);
            // A failed event ends the batch: with count 3 and a failure at i = 1, tick 0 has been
            // fired and tick 2 never is.
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

bool ZxServer::SameName(BSTR listed, BSTR wanted)
{
    // VarBstrCmp answers VARCMP_LT, VARCMP_EQ or VARCMP_GT, all of them success codes, so only the
    // exact value tells equality. With flags 0 the comparison heeds case: "abc" and "ABC" are two
    // subscriptions.
    return VarBstrCmp(listed, wanted, LOCALE_USER_DEFAULT, 0) == static_cast<HRESULT>(VARCMP_EQ);
}

template <class Element, class Register>
HRESULT ZxServer::Listen(std::vector<ComPtr<Element>>& list, BSTR symbol, Register registerElement)
{
    if (!symbol)
        return E_INVALIDARG;
    try {
        const Bstr wanted(symbol);
        for (const ComPtr<Element>& element : list) {
            // Listening again to a listed symbol succeeds without a second element or
            // registration, so one Cancel is enough to end it.
            if (SameName(element->symbol.get(), wanted.get()))
                return S_OK;
        }
        ComPtr<comkit::Object<Element>> made;
        HRESULT hr = comkit::MakeObject(made);
        if (FAILED(hr))
            return hr;
        made->owner = this;
        made->symbol = wanted;
        // Checked before the element is listed, so running out of memory here leaves the list as
        // it was.
        if (made->symbol.Failed())
            return E_OUTOFMEMORY;
        // A reference besides the list's: a handler that cancels the symbol during the registering
        // call takes the element off the list, yet it is still used below.
        const ComPtr<Element> element(made.get());
        list.push_back(element);
        // The proxy may replay its last record during this call.
        hr = registerElement(element.get(), symbol);
        if (FAILED(hr)) {
            // Undoes the listing, so that a later Listen for the symbol tries again instead of
            // taking it for a duplicate.
            element->owner = nullptr;
            Unlist(list, element.get());
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

template <class Element, class Unregister>
HRESULT ZxServer::Cancel(std::vector<ComPtr<Element>>& list, BSTR symbol, Unregister unregisterElement)
{
    if (!symbol)
        return E_INVALIDARG;
    const Bstr wanted(symbol);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!SameName((*it)->symbol.get(), wanted.get()))
            continue;
        // erase drops the list's reference; this one keeps the element alive through the
        // unregistering call.
        const ComPtr<Element> element = *it;
        list.erase(it);
        // Silences the sink first, so nothing that arrives during the unregistering call becomes
        // an event.
        element->owner = nullptr;
        unregisterElement(element.get(), symbol);
        // erase has invalidated the iterator, so the loop must not go on. Listen keeps names
        // unique, so there is no second match to look for. A symbol that is not listed also ends
        // in S_OK.
        break;
    }
    return S_OK;
}

STDMETHODIMP ZxServer::ListenQuotes(BSTR symbol)
{
    return Listen(quoteListeners_, symbol,
                  [this](ZxQuoteSymbolBase* element, BSTR text) { return proxy_->AddQuoteListener(element, text); });
}

STDMETHODIMP ZxServer::CancelQuotes(BSTR symbol)
{
    return Cancel(quoteListeners_, symbol,
                  [this](ZxQuoteSymbolBase* element, BSTR text) { proxy_->RemoveQuoteListener(element, text); });
}

STDMETHODIMP ZxServer::ListenTicks(BSTR symbol)
{
    return Listen(tickListeners_, symbol,
                  [this](ZxTickSymbolBase* element, BSTR text) { return proxy_->AddTradesListener(element, text); });
}

STDMETHODIMP ZxServer::CancelTicks(BSTR symbol)
{
    return Cancel(tickListeners_, symbol,
                  [this](ZxTickSymbolBase* element, BSTR text) { proxy_->RemoveTradesListener(element, text); });
}

// Books are not merged in the proxy: each ZxServer registers its own.
STDMETHODIMP ZxServer::ListenBidAsks(BSTR symbol)
{
    return Listen(bidListeners_, symbol, [this](ZxBidSymbolBase* element, BSTR text) {
        return proxy_->DataSource()->AddBidsListener(element, text);
    });
}

STDMETHODIMP ZxServer::CancelBidAsks(BSTR symbol)
{
    return Cancel(bidListeners_, symbol, [this](ZxBidSymbolBase* element, BSTR text) {
        // Must go where ListenBidAsks registered the element, the data source itself, and not
        // through the proxy as for quotes and ticks.
        proxy_->DataSource()->RemoveBidsListener(element, text);
    });
}

}  // namespace zxcln
