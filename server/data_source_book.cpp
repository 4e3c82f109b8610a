// CZxDataSource's order-book stream: each message's rows become the
// symbol's bids (highest price first) and asks (lowest first), kept in the
// record between messages and sent whole to every IZxBids listener.
#include <new>

#include "com_ptr.h"
#include "data_source_market.h"
#include "exception_boundary.h"

namespace {

// Puts the row at the first position whose level comes after it (before
// returns true) and moves the levels from there up by one.
template <class Before>
void Insert(ZxBidAsk* levels, LONG* count, const zx_dm_book_row& row, Before before)
{
    LONG at = 0;
    while (at < *count && !before(row.price, levels[at].price))
        ++at;
    for (LONG i = *count; i > at; --i)
        levels[i] = levels[i - 1];
    levels[at].price = row.price;
    levels[at].volume = row.volume;
    ++*count;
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
    // A level without a number (NaN) stays behind every priced level: a
    // priced row goes in front of the first one, as of a worse price.
    for (int i = 0; i < count; ++i) {
        const zx_dm_book_row& row = rows[i];
        if (row.side == 'B')
            Insert(book->bids, &book->nbids, row,
                   [](double price, double level) { return level < price || (level != level && price == price); });
        else
            Insert(book->asks, &book->nasks, row,
                   [](double price, double level) { return level > price || (level != level && price == price); });
    }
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
