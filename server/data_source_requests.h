// CZxDataSource's one-shot requests: the symbol name, the symbol directory,
// the portfolio list, trade history and bar history.
//
// Except for the symbol name, each request hands a PendingRequest (or, for
// the portfolio list, the sink) to a data-manager query as its user value;
// the query's completion callback below converts the reply, calls the sink
// once and frees the request. The conversions are pure: they call nothing
// outside.
#ifndef ZX_SERVER_DATA_SOURCE_REQUESTS_H
#define ZX_SERVER_DATA_SOURCE_REQUESTS_H

#include <cstdint>

#include "data_source.h"

// Frees a request taken out of its list (its sink released) when the scope
// ends, however the callback that answers it ends.
class PendingRequestOwner {
public:
    explicit PendingRequestOwner(CZxDataSource::PendingRequest* request) : request_(request) {}
    ~PendingRequestOwner() { CZxDataSource::FreePendingRequest(request_); }
    PendingRequestOwner(const PendingRequestOwner&) = delete;
    PendingRequestOwner& operator=(const PendingRequestOwner&) = delete;

private:
    CZxDataSource::PendingRequest* request_;
};

// A sink pointer as the entry log lines print it ("%x").
inline unsigned PointerText(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

// A request without symbol for sink (which gets a reference), appended to
// list; null when out of memory.
CZxDataSource::PendingRequest* QueuePendingRequest(IUnknown* sink, list_node* list);

// A new BSTR of narrow text in the ANSI code page (null stays null); false
// when out of memory.
bool MakeText(const char* text, BSTR* out);

// One directory entry; the five texts are new BSTRs (ANSI code page) that
// the caller frees (FreeSymbolTexts), sec_ext_id is null, expiry_date 0.0
// for a security without expiry. E_OUTOFMEMORY frees what was made.
HRESULT ConvertSecurity(const zx_dm_security& security, ZxSymbol* out);
void FreeSymbolTexts(ZxSymbol* symbol);

// Trade history in the order of the reply (unlike the stream's trades,
// which the sinks get reversed).
void ConvertTradeHistory(const zx_dm_trade* trades, int count, ZxTick* ticks);

// Bars in the order of the reply.
void ConvertBars(const zx_dm_bar* bars, int count, ZxBar* out);

// The data-manager callbacks. user: the request's PendingRequest (the sink
// itself for set_acct). The status is not read: whatever the data manager
// passes, a refusal or the end of the connection included, is forwarded as
// the one answer (no records then).
void set_symbols(void* user, zx_dm_connection* dm, int status, const zx_dm_guide* guide);
void set_acct(void* user, zx_dm_connection* dm, int status, const zx_dm_account* accounts, int count);
void set_trades(void* user, zx_dm_connection* dm, int status, const char* exchange, const char* security,
                const zx_dm_trade* trades, int count);
void set_bars(void* user, zx_dm_connection* dm, int status, const char* exchange, const char* security,
              int interval, const zx_dm_bar* bars, int count);

#endif
