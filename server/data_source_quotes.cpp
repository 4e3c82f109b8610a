// CZxDataSource's quotes stream: each data-manager quote becomes a ZxQuote
// for the IZxQuotes listeners and a ZxQuote2 for the IZxQuotes2 listeners of
// the symbol (two records, two lists, one data-manager subscription).
#include <cstdint>

#include "com_ptr.h"
#include "data_source_market.h"
#include "exception_boundary.h"
#include "packed_time.h"

namespace {

unsigned PointerText(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

// The fields both forms share; Quote is ZxQuote or ZxQuote2.
template <class Quote>
void ConvertCommon(const zx_dm_quote& quote, Quote* out)
{
    out->datetime = PackedTimeToDate(quote.time);
    out->open = quote.open;
    out->high = quote.high;
    out->low = quote.low;
    out->close = quote.close;
    out->last = quote.last;
    out->volume = quote.volume;
    out->size = quote.size;
    out->bid = quote.bid;
    out->ask = quote.ask;
    out->bidsize = quote.bidsize;
    out->asksize = quote.asksize;
    out->open_int = quote.open_int;
    out->go_buy = quote.go_buy;
    out->go_sell = quote.go_sell;
    out->go_base = quote.go_base;
    out->go_base_backed = quote.go_base_backed;
}

}  // namespace

void ConvertQuote(const zx_dm_quote& quote, ZxQuote* out)
{
    ZeroRecord(out);
    ConvertCommon(quote, out);
}

void ConvertQuote2(const zx_dm_quote& quote, ZxQuote2* out)
{
    ZeroRecord(out);
    ConvertCommon(quote, out);
    out->high_limit = quote.high_limit;
    out->low_limit = quote.low_limit;
    out->trading_status = quote.trading_status;
    out->volat = quote.volat;
    out->theor_price = quote.theor_price;
}

// The quote is cached before the listeners are called, so that a listener
// joining during one of the calls gets it as its replay (the walk does not
// reach listeners added meanwhile).
void CZxDataSource::QuoteSymbol::SetQuote(const char* exchange, const char* security, const ZxQuote& quote)
{
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::QuoteSymbol::SetQuote..  %x [%s , %s]", PointerText(&quote),
                  exchange, security);
    CopyRecord(&lastQuote, quote);
    // Sinks take a non-const pointer: they get a copy, never the cache.
    ZxQuote sent;
    CopyRecord(&sent, quote);
    SymbolRecordPin pin(this);
    ListenerWalk walk(&listeners);
    while (ListenerEntry* entry = walk.Next()) {
        comkit::ComPtr<IZxQuotes> sink(static_cast<IZxQuotes*>(entry->sink));
        if (SUCCEEDED(sink->SetQuote(symbol, &sent)))
            continue;
        Utils::Log(Utils::LOG_WARN, " error sending data to dead quote listener ");
        ListenerListRemove(&listeners, entry);
    }
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::QuoteSymbol::SetQuote..  %x [%s , %s] _done.", PointerText(&quote),
                  exchange, security);
}

void CZxDataSource::QuoteSymbol::SetQuote2(const char* exchange, const char* security, const ZxQuote2& quote)
{
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::QuoteSymbol::SetQuote2..  %x [%s , %s]", PointerText(&quote),
                  exchange, security);
    CopyRecord(&lastQuote2, quote);
    ZxQuote2 sent;
    CopyRecord(&sent, quote);
    SymbolRecordPin pin(this);
    ListenerWalk walk(&listeners);
    while (ListenerEntry* entry = walk.Next()) {
        comkit::ComPtr<IZxQuotes2> sink(static_cast<IZxQuotes2*>(entry->sink));
        if (SUCCEEDED(sink->SetQuote2(symbol, &sent)))
            continue;
        Utils::Log(Utils::LOG_WARN, "  error sending data to dead  quote listener ");
        ListenerListRemove(&listeners, entry);
    }
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::QuoteSymbol::SetQuote2..  %x [%s , %s] _done,",
                  PointerText(&quote), exchange, security);
}

void set_quote(void* user, zx_dm_connection*, int, const char* exchange, const char* security,
               const zx_dm_quote* quote)
try {
    if (!quote)
        return;
    ZxQuote converted;
    ConvertQuote(*quote, &converted);
    static_cast<CZxDataSource::QuoteSymbol*>(user)->SetQuote(exchange, security, converted);
} catch (...) {
    LogCallbackException("::set_quote", "quote dropped");
}

void set_quote2(void* user, zx_dm_connection*, int, const char* exchange, const char* security,
                const zx_dm_quote* quote)
try {
    if (!quote)
        return;
    ZxQuote2 converted;
    ConvertQuote2(*quote, &converted);
    static_cast<CZxDataSource::QuoteSymbol*>(user)->SetQuote2(exchange, security, converted);
} catch (...) {
    LogCallbackException("::set_quote2", "quote dropped");
}
