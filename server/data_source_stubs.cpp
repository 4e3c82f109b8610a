// CZxDataSource methods whose work is not built yet: one-shot requests and
// own-data requests. Each answers E_NOTIMPL and
// touches nothing; a method leaves this file when it is implemented in the
// file of its group.
#include "data_source.h"

HRESULT STDMETHODCALLTYPE CZxDataSource::GetSymbolName(BSTR, BSTR* name)
{
    if (name)
        *name = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetSymbols(IZxSymbols*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetTrades(IZxTrades*, BSTR, DATE, LONG)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::CancelTrades(IZxTrades*, BSTR)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetBars(IZxBars*, BSTR, LONG, DATE, LONG)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::CancelBars(IZxBars*, BSTR, LONG)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetPortfolioList(IZxPortfolioList*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetMyOrders(IZxMyOrdersSink*, LONG, BSTR)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetMyTrades(IZxMyTradesSink*, BSTR)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetMyClosePos(IZxMyClosePosSink*, BSTR)
{
    return E_NOTIMPL;
}
