// CZxDataSource methods whose work is not built yet: portfolio listeners.
// Each answers E_NOTIMPL and touches nothing; a method leaves this file
// when it is implemented in the file of its group.
#include "data_source.h"

HRESULT STDMETHODCALLTYPE CZxDataSource::AddPortfolioListener(IZxPortfolio*, BSTR)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::RemovePortfolioListener(IZxPortfolio*, BSTR)
{
    return E_NOTIMPL;
}
