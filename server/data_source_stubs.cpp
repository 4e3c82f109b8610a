// CZxDataSource methods whose work is not built yet: portfolio listeners,
// own-data requests and order commands. Each answers
// E_NOTIMPL and touches nothing; a method leaves this file when it is
// implemented in the file of its group.
#include "data_source.h"

HRESULT STDMETHODCALLTYPE CZxDataSource::AddPortfolioListener(IZxPortfolio*, BSTR)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::RemovePortfolioListener(IZxPortfolio*, BSTR)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::PlaceOrder(IZxResult*, BSTR, BSTR, LONG, LONG, LONG, DOUBLE, DOUBLE,
                                                    DOUBLE)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::CancelOrder(IZxResult*, BSTR, BSTR, LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::MoveOrder(IZxResult*, BSTR, LONGLONG, DOUBLE, LONG)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::PlaceOrder(IZxResult2*, BSTR, BSTR, LONG, LONG, LONG, DOUBLE, DOUBLE,
                                                    DOUBLE, LONG)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::CancelAllOrders(IZxResult2*)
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
