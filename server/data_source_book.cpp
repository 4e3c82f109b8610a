// CZxDataSource's order-book stream: each message's rows become the
// symbol's bids (highest price first) and asks (lowest first), kept in the
// record between messages and sent whole to every IZxBids listener.
#include <algorithm>
#include <new>

#include "com_ptr.h"
#include "data_source_market.h"
#include "exception_boundary.h"

namespace {

// The orders of the two sides: priced levels by price (bids down, asks up),
// then the levels without a price (NaN), which tie with each other. Sorted
// stably, levels that tie keep the order in which their rows came, just
// where putting each row in front of the first level it goes before would
// have left them.
bool BidGoesBefore(const ZxBidAsk& a, const ZxBidAsk& b)
{
    return a.price > b.price || (b.price != b.price && a.price == a.price);
}
bool AskGoesBefore(const ZxBidAsk& a, const ZxBidAsk& b)
{
    return a.price < b.price || (b.price != b.price && a.price == a.price);
}

}  // namespace

HRESULT FillBook(CZxDataSource::BidSymbol* book, const zx_dm_book_row* rows, int count)
{
    if (count < 0)
        count = 0;
    // Both before anything changes, so a failure leaves the old book whole.
    if (count > book->bidsCapacity || count > book->asksCapacity) {
        ZxBidAsk* bids = book->bids;
        ZxBidAsk* asks = book->asks;
        LONG bidsCapacity = book->bidsCapacity, asksCapacity = book->asksCapacity;
        ZxBidAsk* newBids = nullptr;
        ZxBidAsk* newAsks = nullptr;
        if (count > bidsCapacity && !(newBids = new (std::nothrow) ZxBidAsk[count]))
            return E_OUTOFMEMORY;
        if (count > asksCapacity && !(newAsks = new (std::nothrow) ZxBidAsk[count])) {
            delete[] newBids;
            return E_OUTOFMEMORY;
        }
        if (newBids) {
            delete[] bids;
            book->bids = newBids;
            book->bidsCapacity = count;
        }
        if (newAsks) {
            delete[] asks;
            book->asks = newAsks;
            book->asksCapacity = count;
        }
    }
    book->nbids = 0;
    book->nasks = 0;
    // Sorting, not inserting row by row: a book of a million rows must not
    // hold every client for minutes. stable_sort falls back to a slower
    // merge when it gets no buffer; it does not throw.
    for (int i = 0; i < count; ++i) {
        const zx_dm_book_row& row = rows[i];
        const ZxBidAsk level = {row.price, row.volume};  // two doubles, no padding
        if (row.side == 'B')
            book->bids[book->nbids++] = level;
        else
            book->asks[book->nasks++] = level;
    }
    std::stable_sort(book->bids, book->bids + book->nbids, BidGoesBefore);
    std::stable_sort(book->asks, book->asks + book->nasks, AskGoesBefore);
    return S_OK;
}

void CZxDataSource::BidSymbol::SetBids(const char* exchange, const char* security)
{
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::BidSymbol::SetBids [%s, %s]", exchange, security);
    SymbolRecordPin pin(this);
    ListenerWalk walk(&listeners);
    while (ListenerEntry* entry = walk.Next()) {
        comkit::ComPtr<IZxBids> sink(static_cast<IZxBids*>(entry->sink));
        if (SUCCEEDED(sink->SetBids(symbol, bids, nbids, asks, nasks)))
            continue;
        Utils::Log(Utils::LOG_WARN, " error sending data to dead bids listener ");
        ListenerListRemove(&listeners, entry);
    }
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::BidSymbol::SetBids [%s, %s] done.", exchange, security);
}

void set_bids(void* user, zx_dm_connection*, int, const char* exchange, const char* security,
              const zx_dm_book_row* rows, int count)
try {
    auto* book = static_cast<CZxDataSource::BidSymbol*>(user);
    if (count > 0 && !rows)
        return;
    if (FAILED(FillBook(book, rows, count))) {
        Utils::Log(Utils::LOG_ERROR, "CZxDataSource::BidSymbol::SetBids [%s, %s] no memory for %d levels",
                      exchange, security, count);
        return;
    }
    book->SetBids(exchange, security);
} catch (...) {
    LogCallbackException("::set_bids", "book dropped");
}
