// CZxDataSource's order commands: PlaceOrder (both interfaces),
// CancelOrder, MoveOrder and CancelAllOrders, and the data-manager
// callbacks that hand each command's outcome to the client's result sink.
//
// A method that has sent its command answers S_OK and leaves the sink's
// reference to the data manager (the command's user value); the callback
// calls the sink once and releases it. A method that fails before or at the
// send releases the sink and never calls it.
#include "data_source_orders.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "bstr.h"
#include "caught_exception.h"
#include "com_ptr.h"
#include "data_source.h"
#include "exception_boundary.h"
#include "logger.h"
#include "securities_cache.h"

namespace {

const char kPlaceSource[] = "CZxDataSource::PlaceOrder";
const char kCancelSource[] = "CZxDataSource::CancelOrder";
const char kMoveSource[] = "CZxDataSource::MoveOrder";
const char kCancelAllSource[] = "CZxDataSource::CancelAllOrders";

const char kNullSink[] = "Result sink is null pointer..";
const char kNullPortfolio[] = "Portfolio is null pointer bstr..";
const char kNullSymbol[] = "Symbol is null pointer bstr..";
const char kUnknownSymbol[] = "Sorry, but this security symbol not found..";
const char kCancelFailed[] = "Oops, zx_dm_cancel_portfolio_order call failed, return status < 0..";

// The data manager's values for "one plain order" and "every order".
const int kBasicOrder = 0;
const int kWhichAll = 2;
// Place compares the client's type with this value. With price 100 and stop 95, type 3 sends 95 as
// both price and stop; another type sends 100 as the price and 95 as the stop.
const LONG kStopType = 3;
// Moving orders is offered for this exchange only.
const char kMoveExchange[] = "RTS_FUT";
// The narrow portfolio of a move fits a field of this many bytes.
const size_t kMovePortfolioField = 64;

// "Операция выполнена успешно", "Заявка будет снята" in Windows-1251.
const char kReplyDone[] =
    "\xCE\xEF\xE5\xF0\xE0\xF6\xE8\xFF\x20\xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xE0\x20\xF3\xF1\xEF\xE5\xF8\xED\xEE";
const char kReplyWillCancel[] = "\xC7\xE0\xFF\xE2\xEA\xE0\x20\xE1\xF3\xE4\xE5\xF2\x20\xF1\xED\xFF\xF2\xE0";

// The exchange and security codes of a symbol from the securities cache.
struct SecurityCodes {
    // Array form, because LookupSecurity hands out arrays that its caller must free with delete[].
    std::unique_ptr<char[]> exchange, security;
};
// True only when the symbol was found and both codes came back, so a caller that gets true can
// pass both pointers on without testing them.
bool FindSecurity(const std::string& symbol, SecurityCodes* codes)
{
    char* exchange = nullptr;
    char* security = nullptr;
    const int found = LookupSecurity(symbol.c_str(), &exchange, &security, nullptr);
    // Ownership is taken before the result is looked at, so a lookup that fills only one of the
    // two codes leaks nothing.
    codes->exchange.reset(exchange);
    codes->security.reset(security);
    return found && exchange && security;
}

// The body of both PlaceOrder methods; cookie is null for IZxDataSource's.
HRESULT Place(IUnknown* sink, BSTR portfolio, BSTR symbol, LONG action, LONG type, LONG validity, DOUBLE price,
              DOUBLE amount, DOUBLE stop, const LONG* cookie)
{
    // The argument checks come before any reference is taken on the sink, so these early returns
    // have nothing to give back.
    if (!sink) {
        CZxDataSource::ReportError(kPlaceSource, kNullSink);
        return E_POINTER;
    }
    if (!portfolio) {
        CZxDataSource::ReportError(kPlaceSource, kNullPortfolio);
        return E_POINTER;
    }
    if (!symbol) {
        CZxDataSource::ReportError(kPlaceSource, kNullSymbol);
        return E_POINTER;
    }
    // Both names must convert exactly before anything is logged or sent; an order never goes out
    // under an altered portfolio or symbol.
    std::string narrowSymbol, narrowPortfolio;
    if (!NarrowName(symbol, &narrowSymbol) || !NarrowName(portfolio, &narrowPortfolio))
        return E_INVALIDARG;
    if (cookie)
        Utils::Log(Utils::LOG_INFO, "CZxDataSource::PlaceOrder : !%s (%d|%d) [%s|%s]=> %f, %f , stop= %f , {%d} ",
                   narrowPortfolio.c_str(), static_cast<int>(action), static_cast<int>(type), "N/A",
                   narrowSymbol.c_str(), price, amount, stop, static_cast<int>(*cookie));
    else
        Utils::Log(Utils::LOG_INFO, "CZxDataSource::PlaceOrder : !%s (%d|%d) [%s]=> %f, %f , stop= %f ",
                   narrowPortfolio.c_str(), static_cast<int>(action), static_cast<int>(type), narrowSymbol.c_str(),
                   price, amount, stop);

    SecurityCodes codes;
    if (!FindSecurity(narrowSymbol, &codes)) {
        CZxDataSource::ReportError(kPlaceSource, kUnknownSymbol);
        return E_FAIL;
    }
    // Takes the reference that travels with the command. Every return or exception before Detach
    // gives it back, which is right as long as no callback will come.
    comkit::ComPtr<IUnknown> held(sink);
    // A stop order's price is its stop price; the stop travels as well.
    const double orderPrice = type == kStopType ? stop : price;
    // Stays negative without a connection, so that case ends in the same failure branch as a
    // refused send.
    int r = -1;
    if (theConnection) {
        if (cookie)
            r = zx_dm_place_order(theConnection, narrowPortfolio.c_str(), codes.exchange.get(), codes.security.get(),
                                  action, type, validity, 0, orderPrice, stop, amount, nullptr, nullptr, 0,
                                  set_result2, sink, *cookie);
        else
            r = zx_dm_place_order(theConnection, narrowPortfolio.c_str(), codes.exchange.get(), codes.security.get(),
                                  action, type, validity, 0, orderPrice, stop, amount, nullptr, nullptr, 0,
                                  set_result_placed, sink, 0);
    }
    if (r < 0) {
        CZxDataSource::ReportError(kPlaceSource, "Oops, zx_dm_place_order call failed, return status < 0..");
        return E_FAIL;
    }
    held.Detach();  // the callback's now
    return S_OK;
}

// The one call on an IZxResult sink, which is released after it.
void DeliverResult(void* user, int status, const char* reply, int64_t placedNumber)
{
    // Attach adopts the reference the sending method left behind and adds none. From here the sink
    // is released on every way out, also when the text conversion below throws.
    comkit::ComPtr<IZxResult> sink;
    sink.Attach(static_cast<IZxResult*>(user));
    if (!sink)
        return;
    const comkit::Bstr reason = comkit::Bstr::FromNarrow(reply, CP_ACP);
    // The reply text goes to the sink in both cases; only the HRESULT tells success from failure.
    sink->SetResult(CommandSucceeded(status, reply, placedNumber) ? S_OK : E_FAIL, reason.get());
}

}  // namespace

// Strict conversion to the system code page: false when the text holds a NUL or a character the
// page can't represent, instead of sending a substitute. Empty text is valid and gives an empty
// string, which CancelOrder depends on.
bool NarrowName(BSTR text, std::string* out)
{
    out->clear();
    // The result is handed on through c_str(), where an embedded NUL would cut it: "AB", NUL, "C"
    // would arrive as "AB", a different name.
    if (CZxDataSource::SymbolHoldsNul(text))
        return false;
    const int length = static_cast<int>(SysStringLen(text));
    // WideCharToMultiByte returns 0 for a zero length, which the size check below would take for a
    // failure.
    if (length == 0)
        return true;
    const UINT page = GetACP();
    const bool utf8 = page == CP_UTF8;  // takes no default character
    // Each flag suits only its own kind of page. Under UTF-8 an unpaired surrogate makes the call
    // fail; elsewhere a character without an exact match is not swapped for a look-alike but sets
    // lossy.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    // The first pass only measures. The length is given explicitly, so size counts no terminator
    // and is exactly the length the string needs.
    const int size = WideCharToMultiByte(page, flags, text, length, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
    if (size <= 0 || lossy)
        return false;
    out->resize(static_cast<size_t>(size));
    return WideCharToMultiByte(page, flags, text, length, &(*out)[0], size, nullptr, utf8 ? nullptr : &lossy) ==
               size &&
           !lossy;
}

// Compares whole strings byte for byte, so the reply must arrive in Windows-1251 with exactly this
// wording; any other text, an empty one included, is no success. Null gives false.
bool IsSuccessReply(const char* reply)
{
    return reply && (strcmp(reply, kReplyDone) == 0 || strcmp(reply, kReplyWillCancel) == 0);
}

// Three signs in falling order of weight: an order number, the reply text, the status. Number 5
// with status -1 is a success; number 0 with an unknown reply is a failure even at status 0;
// number 0 without a reply leaves it to the status, where 0 succeeds and -1 fails.
bool CommandSucceeded(int status, const char* reply, int64_t placedNumber)
{
    if (placedNumber != 0)
        return true;
    if (reply)
        return IsSuccessReply(reply);
    return status >= 0;
}

// Outcome of a single cancel or a move. The order number is dropped and 0 passed on, since a
// nonzero number would count as success whatever the reply says.
void set_result(void* user, zx_dm_connection*, int status, const char*, const char*, const char*, int64_t,
                const char* reply, int)
try {
    DeliverResult(user, status, reply, 0);
} catch (...) {
    // The exception must not travel into the data manager that made the call. The sink has been
    // released by the time this runs.
    LogCallbackException("set_result", "the command's result is not delivered");
}

// Outcome of an order placed through IZxResult. That sink has no place for the number, which here
// only helps decide success.
void set_result_placed(void* user, zx_dm_connection*, int status, const char*, const char*, const char*,
                       int64_t orderno, const char* reply, int)
try {
    DeliverResult(user, status, reply, orderno);
} catch (...) {
    LogCallbackException("set_result", "the order's result is not delivered");
}

// Outcome of cancelling a whole portfolio, whose callback carries neither order number nor cookie;
// reply and status alone decide.
void set_result_short(void* user, zx_dm_connection*, int status, const char*, const char*, const char*,
                      const char* reply)
try {
    DeliverResult(user, status, reply, 0);
} catch (...) {
    LogCallbackException("set_result_short", "the cancel's result is not delivered");
}

void set_result2(void* user, zx_dm_connection*, int status, const char*, const char*, const char*,
                 int64_t orderno, const char* reply, int cookie)
try {
    // Same ownership as in DeliverResult: the reference is adopted first, so a failing string
    // conversion still releases the sink.
    comkit::ComPtr<IZxResult2> sink;
    sink.Attach(static_cast<IZxResult2*>(user));
    if (!sink)
        return;
    const comkit::Bstr reason = comkit::Bstr::FromNarrow(reply, CP_ACP);
    // The number reaches the client as decimal text: 1234 becomes "1234", and no number becomes
    // "0".
    const comkit::Bstr number(std::to_wstring(orderno).c_str());
    sink->SetResult2(CommandSucceeded(status, reply, orderno) ? S_OK : E_FAIL, cookie, number.get(), reason.get());
} catch (...) {
    LogCallbackException("set_result2", "the command's result is not delivered");
}

HRESULT STDMETHODCALLTYPE CZxDataSource::PlaceOrder(IZxResult* sink, BSTR portfolio, BSTR symbol, LONG action,
                                                    LONG type, LONG validity, DOUBLE price, DOUBLE amount,
                                                    DOUBLE stop)
try {
    return Place(sink, portfolio, symbol, action, type, validity, price, amount, stop, nullptr);
} catch (...) {
    return comkit::HResultFromCaughtException(kPlaceSource);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::PlaceOrder(IZxResult2* sink, BSTR portfolio, BSTR symbol, LONG action,
                                                    LONG type, LONG validity, DOUBLE price, DOUBLE amount,
                                                    DOUBLE stop, LONG cookie)
try {
    // The address, not the value, marks this interface, so a cookie of 0 still gets its answer
    // through SetResult2. Place reads it only during this call.
    return Place(sink, portfolio, symbol, action, type, validity, price, amount, stop, &cookie);
} catch (...) {
    return comkit::HResultFromCaughtException(kPlaceSource);
}

// An empty symbol cancels every order of the portfolio (and only a symbol
// the client sent empty: one that holds a NUL or does not convert is
// refused, not emptied).
HRESULT STDMETHODCALLTYPE CZxDataSource::CancelOrder(IZxResult* sink, BSTR portfolio, BSTR symbol, LONGLONG orderno)
try {
    if (!sink) {
        ReportError(kCancelSource, kNullSink);
        return E_POINTER;
    }
    if (!portfolio) {
        ReportError(kCancelSource, kNullPortfolio);
        return E_POINTER;
    }
    // A null symbol is refused and not treated as empty, although COM often equates the two: here
    // empty means cancelling the whole portfolio.
    if (!symbol) {
        ReportError(kCancelSource, kNullSymbol);
        return E_POINTER;
    }
    std::string narrowSymbol, narrowPortfolio;
    if (!NarrowName(symbol, &narrowSymbol) || !NarrowName(portfolio, &narrowPortfolio))
        return E_INVALIDARG;
    // Decided on the client's own string. When it is empty the lookup is skipped, codes stays null
    // and orderno is ignored, as the portfolio call takes neither.
    const bool oneOrder = SysStringLen(symbol) > 0;
    SecurityCodes codes;
    if (oneOrder && !FindSecurity(narrowSymbol, &codes)) {
        ReportError(kCancelSource, kUnknownSymbol);
        return E_FAIL;
    }
    comkit::ComPtr<IUnknown> held(sink);
    int r = -1;
    if (theConnection) {
        if (oneOrder)
            r = zx_dm_cancel_order(theConnection, narrowPortfolio.c_str(), codes.exchange.get(), codes.security.get(),
                                   kBasicOrder, orderno, set_result, sink);
        else
            r = zx_dm_cancel_portfolio_order(theConnection, narrowPortfolio.c_str(), kWhichAll, set_result_short,
                                             sink);
    }
    // Reached for a missing connection as well as for a refusal by either call; held then releases
    // the sink.
    if (r < 0) {
        ReportError(kCancelSource, kCancelFailed);
        return E_FAIL;
    }
    held.Detach();
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException(kCancelSource);
}

HRESULT STDMETHODCALLTYPE CZxDataSource::MoveOrder(IZxResult* sink, BSTR portfolio, LONGLONG orderno, DOUBLE price,
                                                   LONG forced)
try {
    if (!sink) {
        ReportError(kMoveSource, kNullSink);
        return E_POINTER;
    }
    if (!portfolio) {
        ReportError(kMoveSource, kNullPortfolio);
        return E_POINTER;
    }
    std::string narrowPortfolio;
    // 63 bytes is the longest that fits, the 64th being the terminator. The size is counted after
    // conversion, so in a multi-byte page fewer characters may fit.
    if (!NarrowName(portfolio, &narrowPortfolio) || narrowPortfolio.size() >= kMovePortfolioField)
        return E_INVALIDARG;
    // Only borrowed: unlike the codes from LookupSecurity, this pointer is not freed here.
    const char* exchange = nullptr;
    if (!LookupPortfolioExchange(narrowPortfolio.c_str(), &exchange)) {
        ReportError(kMoveSource, "Sorry, but this portfolio not found..");
        return E_FAIL;
    }
    // The exchange is derived from the portfolio, as the client names no symbol. A portfolio of
    // another exchange gets E_NOTIMPL without an error report, whether or not there is a
    // connection.
    if (!exchange || strcmp(exchange, kMoveExchange) != 0)
        return E_NOTIMPL;
    comkit::ComPtr<IUnknown> held(sink);
    if (!theConnection) {
        ReportError(kMoveSource, "Oops, zx_dm is null ptr, data manager not connected..");
        return E_FAIL;
    }
    if (zx_dm_move_order(theConnection, narrowPortfolio.c_str(), orderno, price, forced, set_result, sink) < 0) {
        ReportError(kMoveSource, kCancelFailed);
        return E_FAIL;
    }
    held.Detach();
    return S_OK;
} catch (...) {
    return comkit::HResultFromCaughtException(kMoveSource);
}

// Without a sink nobody waits for the outcome: S_OK whether or not the
// command could be sent.
HRESULT STDMETHODCALLTYPE CZxDataSource::CancelAllOrders(IZxResult2* sink)
try {
    // Holds nothing when the sink is null; otherwise it keeps the reference that set_result2 will
    // release.
    comkit::ComPtr<IZxResult2> held(sink);
    // The command goes out even without a sink; set_result2 then finds a null user value and
    // returns.
    const bool sent = theConnection && zx_dm_cancel_all_orders(theConnection, set_result2, sink) >= 0;
    if (sent || !sink) {
        // With a sink this hands the reference to the callback; with a null one it does nothing.
        held.Detach();
        return S_OK;
    }
    ReportError(kCancelAllSource, "Oops, zx_dm_cancel_all_orders call failed, return status < 0..");
    return E_FAIL;
} catch (...) {
    return comkit::HResultFromCaughtException(kCancelAllSource);
}
