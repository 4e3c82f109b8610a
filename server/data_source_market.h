// CZxDataSource's live market data: the data-manager callbacks of the trade,
// quote, quote2 and bid symbol records, and the conversions of the data
// manager's records into the records the sinks receive.
//
// Every callback runs on the main thread with the symbol record as its user
// value; it converts, hands the result to the record's fan-out step (which
// calls every listener's sink) and keeps the record's cache for listeners
// that join later. The conversions are pure: they call nothing outside.
#ifndef ZX_SERVER_DATA_SOURCE_MARKET_H
#define ZX_SERVER_DATA_SOURCE_MARKET_H

#include <cstring>

#include "data_source.h"

// Records cross processes whole: the marshaller copies their bytes, padding
// included. So every record a sink gets is cleared to zero bytes before its
// fields are written, and copied as bytes (an assignment copies members and
// may leave the padding of its target as it was).
template <class Record>
void ZeroRecord(Record* record)
{
    memset(record, 0, sizeof *record);
}
template <class Record>
void CopyRecord(Record* to, const Record& from)
{
    memcpy(to, &from, sizeof from);
}

// One trade as a ZxTick: datetime from its packed time, the other fields
// copied.
void ConvertTrade(const zx_dm_trade& trade, ZxTick* tick);

// Writes count trades as ZxTick in reverse order: the data manager hands a
// message's trades newest first, the sinks get them oldest first, so trade i
// becomes ticks[count - 1 - i]. ticks has room for count records.
void ConvertTrades(const zx_dm_trade* trades, int count, ZxTick* ticks);

// The short and the long quote records of a data-manager quote: datetime
// from its packed time, every other field from the field of the same name.
void ConvertQuote(const zx_dm_quote& quote, ZxQuote* out);
void ConvertQuote2(const zx_dm_quote& quote, ZxQuote2* out);

// Replaces the record's book with the rows of one message: bids from the
// highest price down, asks from the lowest up, rows of equal price in the
// order received, levels without a price (NaN) behind all others. Each array gets room for count levels when it has less;
// arrays are never shrunk. E_OUTOFMEMORY leaves the book as it was.
HRESULT FillBook(CZxDataSource::BidSymbol* book, const zx_dm_book_row* rows, int count);

// The data-manager callbacks (user: the TradeSymbol, QuoteSymbol or
// BidSymbol record the subscription was made for; status is always 0).
void add_trades(void* user, zx_dm_connection* dm, int status, const char* exchange, const char* security,
                const zx_dm_trade* trades, int count);
void set_quote(void* user, zx_dm_connection* dm, int status, const char* exchange, const char* security,
               const zx_dm_quote* quote);
void set_quote2(void* user, zx_dm_connection* dm, int status, const char* exchange, const char* security,
                const zx_dm_quote* quote);
void set_bids(void* user, zx_dm_connection* dm, int status, const char* exchange, const char* security,
              const zx_dm_book_row* rows, int count);

#endif
