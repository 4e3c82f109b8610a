// ZxServer's portfolio subscriptions: ListenPortfolio makes a tracker
// (zx_portfolio.h) and lists it at once; with CalcPlannedPos on it first
// asks for the portfolio's active orders and registers the tracker when the
// snapshot has seeded it, else it registers it straight away.
// CancelPortfolio ends the listed tracker in whichever phase it is.
#include "zx_server.h"

#include "caught_exception.h"

namespace zxcln {

using comkit::Bstr;
using comkit::ComPtr;

ZxPortfolioBase* ZxServer::FindPortfolio(BSTR portfolio) const
{
    const Bstr wanted(portfolio);
    for (const ComPtr<ZxPortfolioBase>& tracker : portfolioTrackers_) {
        if (SameName(tracker->name.get(), wanted.get()))
            return tracker.get();
    }
    return nullptr;
}

STDMETHODIMP ZxServer::ListenPortfolio(BSTR portfolio)
try {
    if (!portfolio)
        return E_INVALIDARG;
    // Handlers of events that arrive while the server program is called
    // may release this object.
    const ComPtr<IUnknown> keepAlive(GetUnknown());
    if (FindPortfolio(portfolio))
        return S_OK;
    ComPtr<comkit::Object<ZxPortfolioBase>> made;
    const HRESULT hr = comkit::MakeObject(made);
    if (FAILED(hr)) {
        ReportError("ZxPortfolio::CreateInstance failed..");
        return hr;
    }
    made->name = Bstr(portfolio);
    if (made->name.Failed())
        return E_OUTOFMEMORY;
    made->owner = this;
    const ComPtr<ZxPortfolioBase> tracker(made.get());
    portfolioTrackers_.push_back(tracker);
    return plannedPositions_ ? RequestSnapshot(tracker.get(), portfolio) : SubscribePortfolio(tracker.get(), portfolio);
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::ListenPortfolio");
}

HRESULT ZxServer::RequestSnapshot(ZxPortfolioBase* tracker, BSTR portfolio)
{
    // The server program keeps the sink, and through it the tracker, until
    // its reply; this object keeps no reference of its own on the sink.
    ComPtr<comkit::Object<ZxMyOrdersSinkInternalBase>> sink;
    HRESULT hr = comkit::MakeObject(sink);
    if (SUCCEEDED(hr)) {
        sink->tracker = tracker;
        hr = proxy_->DataSource2()->GetMyOrders(sink.get(), 1, portfolio);
    }
    if (FAILED(hr))
        EndPortfolio(tracker, portfolio);
    return hr;
}

HRESULT ZxServer::SubscribePortfolio(ZxPortfolioBase* tracker, BSTR portfolio)
{
    const ComPtr<IUnknown> keepAlive(GetUnknown());
    const ComPtr<ZxPortfolioBase> keep(tracker);
    const HRESULT hr = proxy_->DataSource()->AddPortfolioListener(tracker, portfolio);
    if (FAILED(hr)) {
        EndPortfolio(tracker, portfolio);
        return hr;
    }
    tracker->registered = true;
    // Cancelled, disconnected or ended by a handler while the call waited.
    if (!tracker->owner)
        EndPortfolio(tracker, portfolio);
    return hr;
}

void ZxServer::EndPortfolio(ZxPortfolioBase* tracker, BSTR portfolio)
{
    const ComPtr<ZxPortfolioBase> keep(tracker);
    Unlist(portfolioTrackers_, tracker);
    tracker->owner = nullptr;
    if (tracker->registered) {
        tracker->registered = false;
        if (proxy_ && proxy_->DataSource())
            proxy_->DataSource()->RemovePortfolioListener(tracker, portfolio);
    }
}

STDMETHODIMP ZxServer::CancelPortfolio(BSTR portfolio)
try {
    if (!portfolio)
        return E_INVALIDARG;
    const ComPtr<IUnknown> keepAlive(GetUnknown());
    if (ZxPortfolioBase* tracker = FindPortfolio(portfolio))
        EndPortfolio(tracker, portfolio);
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("ZxServer::CancelPortfolio");
}

}  // namespace zxcln
