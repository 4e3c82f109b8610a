// CZxDataSource methods whose work is not built yet: own-data requests.
// Each answers E_NOTIMPL and touches nothing; a method leaves this file when
// it is implemented in the file of its group.
#include "data_source.h"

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
