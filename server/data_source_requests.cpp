// CZxDataSource's directory requests: the short name of a symbol (from the
// securities cache), the whole symbol directory and the user's portfolio
// list, with their data-manager callbacks.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>

#include "bstr.h"
#include "caught_exception.h"
#include "com_ptr.h"
#include "data_source_market.h"
#include "data_source_requests.h"
#include "exception_boundary.h"
#include "packed_time.h"
#include "securities_cache.h"
#include "text_convert.h"

namespace {

// An array of directory records with the texts made so far; freed whole
// however the callback ends.
struct SymbolArray {
    // At least one element is allocated, so an empty directory still gives the sink a non-null
    // array. A failed allocation throws, and set_symbols catches it.
    explicit SymbolArray(int count) : items(new ZxSymbol[count > 0 ? count : 1]) {}
    ~SymbolArray()
    {
        // Records from made onwards were never zeroed, so their pointers must not be freed. This
        // body runs before items releases the array itself.
        for (int i = 0; i < made; ++i)
            FreeSymbolTexts(&items[i]);
    }
    std::unique_ptr<ZxSymbol[]> items;
    int made = 0;
};

// Unlike in SymbolArray, made must also count an entry whose conversion failed halfway, since
// nothing else frees its texts.
struct PortfolioArray {
    explicit PortfolioArray(int count) : items(new ZxPortfolioEntry[count > 0 ? count : 1]) {}
    ~PortfolioArray()
    {
        for (int i = 0; i < made; ++i) {
            SysFreeString(items[i].name);
            SysFreeString(items[i].exchange);
        }
    }
    std::unique_ptr<ZxPortfolioEntry[]> items;
    int made = 0;
};

}  // namespace

CZxDataSource::PendingRequest* QueuePendingRequest(IUnknown* sink, list_node* list)
{
    auto* request = new (std::nothrow) CZxDataSource::PendingRequest();
    if (!request)
        return nullptr;
    request->sink = sink;
    // The sink must not be null. It is referenced only after the allocation has succeeded, so a
    // null return leaves its count unchanged.
    sink->AddRef();
    request->symbol = nullptr;
    request->interval = 0;
    list_add_tail(&request->link, list);
    return request;
}

// On failure *out keeps its old value, so callers zero their record first to be able to free it
// whole.
bool MakeText(const char* text, BSTR* out)
{
    comkit::Bstr made = comkit::Bstr::FromNarrow(text, CP_ACP);
    if (made.Failed())
        return false;
    *out = made.Detach();
    return true;
}

// Works on a partly filled record, and twice on the same one: SysFreeString ignores null, and each
// pointer is nulled once freed.
void FreeSymbolTexts(ZxSymbol* symbol)
{
    BSTR* texts[] = {&symbol->symbol, &symbol->short_name, &symbol->long_name, &symbol->type,
                     &symbol->sec_ext_id, &symbol->sec_exch_name};
    for (BSTR* text : texts) {
        SysFreeString(*text);
        *text = nullptr;
    }
}

HRESULT ConvertSecurity(const zx_dm_security& security, ZxSymbol* out)
{
    // Zeroing comes first because the chain below stops at the first failure: if long_name fails,
    // symbol and short_name are set and the others must be null for FreeSymbolTexts. It also
    // leaves sec_ext_id null, which nothing here fills.
    ZeroRecord(out);
    if (!MakeText(security.symbol, &out->symbol) || !MakeText(security.short_name, &out->short_name) ||
        !MakeText(security.long_name, &out->long_name) || !MakeText(security.sectype, &out->type) ||
        !MakeText(security.exchange, &out->sec_exch_name)) {
        FreeSymbolTexts(out);
        return E_OUTOFMEMORY;
    }
    // A packed 0x2024031500000000 (2024-03-15) becomes 45366.0. PackedTimeToDate also answers 0
    // for malformed digits or a month outside 1 to 12, so 0.0 does not prove that expiry was zero.
    out->expiry_date = security.expiry ? PackedTimeToDate(security.expiry) : 0.0;
    out->decimals = security.decimals;
    out->lot_size = security.lot_size;
    out->punkt = security.punkt;
    out->step = security.step;
    out->strike = security.strike;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetSymbolName(BSTR symbol, BSTR* name)
try {
    static const char kSource[] = "CZxDataSource::GetSymbolName";
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::GetSymbolName >> ");
    // Cleared before the other checks, so that a caller who gets an error finds null and not a
    // stale pointer.
    if (name)
        *name = nullptr;
    if (!symbol) {
        ReportError(kSource, "Symbol is null ptr bstr..");
        return E_POINTER;
    }
    if (!name) {
        ReportError(kSource, "Output pointer is null ptr..");
        return E_POINTER;
    }
    // The lookup takes a C string, which ends at the first NUL: "AB", NUL, "C" would be looked up
    // as "AB".
    if (SymbolHoldsNul(symbol))
        return E_INVALIDARG;
    const std::string narrow = Utils::ToNarrow(symbol, CP_ACP);
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::GetSymbolName... %s", narrow.c_str());
    char* found = nullptr;
    const int known = LookupSecurity(narrow.c_str(), nullptr, nullptr, &found);
    // Takes over the lookup's text, so that delete[] runs on every return and on an exception.
    std::unique_ptr<char[]> shortName(found);
    BSTR answer = nullptr;
    if (known && shortName) {
        if (!MakeText(shortName.get(), &answer))
            return E_OUTOFMEMORY;
    } else {
        // Unknown (or no directory yet): the symbol is its own name.
        answer = SysAllocStringLen(symbol, SysStringLen(symbol));
        if (!answer)
            return E_OUTOFMEMORY;
    }
    *name = answer;
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::GetSymbolName");
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetSymbols(IZxSymbols* sink)
try {
    static const char kSource[] = "CZxDataSource::GetSymbols";
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::GetSymbols... %x", PointerText(sink));
    if (!sink) {
        ReportError(kSource, "Input sink is null ptr..");
        return E_POINTER;
    }
    // Kept in a list so that the end of the session can let go of the sink
    // of a directory that never arrives.
    PendingRequest* request = QueuePendingRequest(sink, &pendingSymbols);
    if (!request)
        return E_OUTOFMEMORY;
    // Once the query is accepted the request belongs to set_symbols, which frees it, so it must
    // not be touched here any more.
    if (theConnection && zx_dm_get_guide(theConnection, set_symbols, request) >= 0)
        return S_OK;
    list_unlink(&request->link);
    FreePendingRequest(request);
    ReportError(kSource, "Oops, data manager call failed..(zx_dm_get_guide)");
    return E_FAIL;
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::GetSymbols");
}

void set_symbols(void* user, zx_dm_connection*, int, const zx_dm_guide* guide)
try {
    auto* request = static_cast<CZxDataSource::PendingRequest*>(user);
    // Unlinked before the owner frees it, otherwise pendingSymbols would keep a dangling node.
    list_unlink(&request->link);
    PendingRequestOwner owner(request);
    if (!request->sink)
        return;  // released at the end of its session
    // A missing guide, a negative count or a count without records becomes an empty directory,
    // which is still delivered.
    int count = guide ? guide->count : 0;
    if (count < 0 || (count > 0 && !guide->securities))
        count = 0;
    SymbolArray symbols(count);
    for (; symbols.made < count; ++symbols.made) {
        // If record 3 fails, ConvertSecurity has freed its texts and made is still 3, so the
        // destructor frees records 0 to 2. The sink then gets no call.
        if (FAILED(ConvertSecurity(guide->securities[symbols.made], &symbols.items[symbols.made]))) {
            Utils::Log(Utils::LOG_ERROR, "::set_symbols no memory for %d securities", count);
            return;
        }
    }
    // Our own reference for the call: the sink's result is not looked at.
    comkit::ComPtr<IZxSymbols> sink(static_cast<IZxSymbols*>(request->sink));
    sink->SetSymbols(symbols.items.get(), count);
} catch (...) {
    LogCallbackException("::set_symbols", "directory answer dropped");
}

HRESULT STDMETHODCALLTYPE CZxDataSource::GetPortfolioList(IZxPortfolioList* sink)
try {
    static const char kSource[] = "CZxDataSource::GetPortfolioList";
    Utils::Log(Utils::LOG_INFO, "CZxDataSource::GetPortfolioList... %x", PointerText(sink));
    if (!sink) {
        ReportError(kSource, "Input sink is null ptr..");
        return E_POINTER;
    }
    // The data manager answers from the login data during the call; the
    // reference is held until it returns.
    comkit::ComPtr<IZxPortfolioList> held(sink);
    // The pointer passes through void*, so its type here must be the one set_acct casts back to.
    // Only 0 counts as success, while GetSymbols accepts any non-negative result.
    if (theConnection && zx_dm_get_user_accounts(theConnection, set_acct, held.get()) == 0)
        return S_OK;
    ReportError(kSource, "Oops, data manager call failed..(zx_dm_get_user_accounts)");
    return E_FAIL;
} catch (...) {
    return comkit::HResultFromCaughtException("CZxDataSource::GetPortfolioList");
}

void set_acct(void* user, zx_dm_connection*, int, const zx_dm_account* accounts, int count)
try {
    // Borrowed from GetPortfolioList, which holds the reference, so nothing is released here.
    auto* sink = static_cast<IZxPortfolioList*>(user);
    if (count < 0 || (count > 0 && !accounts))
        count = 0;
    Utils::Log(Utils::LOG_INFO, "set_acct... ");
    PortfolioArray entries(count);
    for (; entries.made < count; ++entries.made) {
        ZxPortfolioEntry& entry = entries.items[entries.made];
        // Zeroed before the first conversion, so that a failure on name leaves exchange null for
        // the destructor.
        ZeroRecord(&entry);
        if (!MakeText(accounts[entries.made].portfolio, &entry.name) ||
            !MakeText(accounts[entries.made].exchange, &entry.exchange)) {
            ++entries.made;  // its texts made so far are freed too
            Utils::Log(Utils::LOG_ERROR, "set_acct... no memory for %d portfolios", count);
            return;
        }
        entry.status = accounts[entries.made].status;
    }
    sink->SetPortfolioList(entries.items.get(), count);
    Utils::Log(Utils::LOG_INFO, "set_acct... _done");
} catch (...) {
    LogCallbackException("::set_acct", "portfolio list dropped");
}
