// A local server for the cross-process tests: serves the real CZxDataSource
// from a singleton class factory, as the server program does, plus the
// test-only ZxTestServer control object. For market data the control object
// connects the real data manager to a simulated trading server and fills
// the securities cache.
//
//   zx_test_server.exe /RegServer     registers both classes (LocalServer32,
//                                     AppID) for this exe and ends
//   zx_test_server.exe /UnregServer   removes them
//   zx_test_server.exe -Embedding     (started by COM) serves until Quit
#include <windows.h>

#include <cwchar>

#include "class_factory.h"
#include "class_objects.h"
#include "com_ptr.h"
#include "data_source.h"
#include "object.h"
#include "registry.h"
#include "sample_records.h"
#include "bstr.h"
#include "securities_cache.h"
#include "text_convert.h"
#include "zarnocom2.h"
#include "zxtestserver.h"

namespace {

// Only the address counts: PropagateConnected passes it as a non-null connection so that a session
// can begin without a simulator. No connection lies behind it, so it must not reach a zx_dm_ call.
int theStandInConnection;
DWORD theMainThread;
// Set after the first successful zx_dm_init and never cleared, so that init succeeds once per run
// and Serve calls zx_dm_fini only when there is something to finish.
bool theDataManagerStarted;
// Filled by zx_dm_connect and cleared when the connection reports closed or Serve ends. Non-null
// blocks a second ConnectSimulator.
zx_dm_connection* theSimConnection;

// As the server program's control object does: the session begins with the
// login and ends when the connection has been finalised.
void SimulatorStatus(void*, zx_dm_connection* dm, int state, int)
{
    if (state == ZX_DM_STATE_LOGGED_IN) {
        CZxDataSource::PropagateConnectionEvent(dm, nullptr);
    } else if (state == ZX_DM_STATE_CLOSED) {
        // A closing connection ends the session only if it is the session's current one; otherwise
        // listeners hear nothing from here.
        if (theConnection == dm) {
            comkit::Bstr reason(L"simulator connection closed");
            CZxDataSource::PropagateConnectionEvent(nullptr, reason.get());
        }
        // Forgotten before the close below, so that neither DisconnectSimulator nor the cleanup in
        // Serve can use the closed pointer, and ConnectSimulator is free to connect again.
        if (theSimConnection == dm)
            theSimConnection = nullptr;
        zx_dm_close(dm);
    }
}

// Kinds are character codes, so quotes of the second kind are '2' (50), not the number 2. The
// result points into the source itself and is valid only as long as the source; an unknown kind
// gives null.
list_node* MarketList(CZxDataSource* source, LONG kind)
{
    switch (kind) {
    case 'T':
        return &source->tradeSymbols;
    case 'Q':
        return &source->quoteSymbols;
    case '2':
        return &source->quote2Symbols;
    case 'B':
        return &source->bidSymbols;
    }
    return nullptr;
}

// Control object through which test processes drive this server. It keeps no state of its own: its
// methods act on the globals above and on the data source, and calls from other processes arrive
// through the message loop in Serve.
class CZxTestServer : public comkit::implements<CZxTestServer, IZxTestServer> {
public:
    STDMETHODIMP PropagateConnected() override
    {
        CZxDataSource::PropagateConnectionEvent(reinterpret_cast<zx_dm_connection*>(&theStandInConnection),
                                                nullptr);
        return S_OK;
    }
    STDMETHODIMP PropagateDisconnected(BSTR reason) override
    {
        CZxDataSource::PropagateConnectionEvent(nullptr, reason);
        return S_OK;
    }
    STDMETHODIMP GetConnectionListenerCount(LONG* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        // Sums over every data source in the chain, so a listener registered with two sources
        // would count twice.
        for (CZxDataSource* source = theDataSources; source; source = source->next)
            *count += ListenerListCount(&source->connectionListeners);
        return S_OK;
    }
    STDMETHODIMP GetProcessId(LONG* pid) override
    {
        if (!pid)
            return E_POINTER;
        *pid = static_cast<LONG>(GetCurrentProcessId());
        return S_OK;
    }
    // Calls back into the sink before returning, once for each interface it supports; the others
    // are skipped, and S_OK comes back even if none is supported. The arguments cover the edge
    // cases of marshalling: null arrays, zero counts and null strings.
    STDMETHODIMP SendSampleRecords(IUnknown* sink) override
    {
        if (!sink)
            return E_POINTER;
        comkit::Bstr symbol(samples::kSymbol), shortName(samples::kShortName), portfolio(samples::kPortfolio);
        comkit::ComPtr<IUnknown> unknown(sink);
        comkit::ComPtr<IZxTicks> ticks;
        if (SUCCEEDED(unknown.As(ticks))) {
            const ZxTick batch[] = {samples::Tick(0), samples::Tick(1)};
            // An empty batch with a null array first, then a real one of two ticks, so the sink
            // must accept both forms.
            ticks->AddTrades(symbol.get(), nullptr, 0);
            ticks->AddTrades(symbol.get(), const_cast<ZxTick*>(batch), 2);
        }
        comkit::ComPtr<IZxBids> bids;
        if (SUCCEEDED(unknown.As(bids))) {
            // One side of the book has two levels, the other is null with count 0.
            ZxBidAsk levels[] = {samples::Level(0), samples::Level(1)};
            bids->SetBids(symbol.get(), levels, 2, nullptr, 0);
        }
        comkit::ComPtr<IZxBars> bars;
        if (SUCCEEDED(unknown.As(bars)))
            bars->SetBars(symbol.get(), ZxBarInterval_Day, nullptr, 0);
        comkit::ComPtr<IZxTrades> trades;
        if (SUCCEEDED(unknown.As(trades))) {
            // Unlike the null array given to SetBars, this is a valid pointer with count 0, so no
            // element may be read.
            ZxTick none[1];
            trades->SetTrades(symbol.get(), none, 0);
        }
        comkit::ComPtr<IZxQuotes2> quotes;
        if (SUCCEEDED(unknown.As(quotes))) {
            ZxQuote2 quote = samples::Quote2();
            quotes->SetQuote2(symbol.get(), &quote);
        }
        comkit::ComPtr<IZxSymbols> symbols;
        if (SUCCEEDED(unknown.As(symbols))) {
            // The entry only borrows its strings from the Bstr locals above, which must outlive
            // the call.
            ZxSymbol entry = {};
            entry.symbol = symbol.get();
            entry.short_name = shortName.get();
            entry.long_name = symbol.get();
            entry.type = symbol.get();
            entry.sec_ext_id = nullptr;
            entry.sec_exch_name = portfolio.get();
            entry.expiry_date = 0.0;
            entry.decimals = 2;
            entry.lot_size = 10;
            entry.punkt = 0.01;
            entry.step = 0.05;
            entry.strike = 0;
            symbols->SetSymbols(&entry, 1);
        }
        comkit::ComPtr<IZxPortfolioList> portfolios;
        if (SUCCEEDED(unknown.As(portfolios))) {
            ZxPortfolioEntry entries[2] = {};
            entries[0].name = portfolio.get();
            entries[0].exchange = symbol.get();
            entries[0].status = ZxPortfolioStatus_Broker;
            entries[1].name = portfolio.get();
            entries[1].exchange = nullptr;
            entries[1].status = ZxPortfolioStatus_OrderNotSigned;
            portfolios->SetPortfolioList(entries, 2);
        }
        comkit::ComPtr<IZxMyOrdersSink> orders;
        if (SUCCEEDED(unknown.As(orders))) {
            ZxOrder order = samples::Order(symbol.get(), portfolio.get());
            orders->SetMyOrders(&order, 1, portfolio.get());
        }
        return S_OK;
    }
    STDMETHODIMP Quit() override
    {
        // Ends the loop in Serve by making GetMessageW return 0. The shutdown itself runs there,
        // not inside this call.
        PostThreadMessageW(theMainThread, WM_QUIT, 0, 0);
        return S_OK;
    }
    STDMETHODIMP ConnectSimulator(BSTR host, LONG port, BSTR login, BSTR password) override
    {
        if (theSimConnection)
            return E_UNEXPECTED;
        // A failed init leaves the flag false, so the next call tries again; after a success the
        // init is skipped.
        if (!theDataManagerStarted && zx_dm_init("zxtestserver/1.0") < 0)
            return E_FAIL;
        theDataManagerStarted = true;
        const std::string narrowHost = Utils::ToNarrow(host), narrowLogin = Utils::ToNarrow(login),
                          narrowPassword = Utils::ToNarrow(password);
        // S_OK means only that the attempt was accepted. The session begins later, when
        // SimulatorStatus hears of the login.
        const int result = zx_dm_connect(narrowHost.c_str(), static_cast<int>(port), narrowLogin.c_str(),
                                         narrowPassword.c_str(), nullptr, &theSimConnection, SimulatorStatus,
                                         nullptr);
        return result < 0 ? E_FAIL : S_OK;
    }
    STDMETHODIMP DisconnectSimulator() override
    {
        if (!theSimConnection)
            return S_FALSE;
        // theSimConnection is left set here; SimulatorStatus clears it on the closed state. Until
        // then a new ConnectSimulator gets E_UNEXPECTED.
        zx_dm_disconnect(theSimConnection, "disconnected by test");
        return S_OK;
    }
    STDMETHODIMP AddSecurity(BSTR symbol, BSTR exchange) override
    {
        if (!theSecuritiesCache)
            theSecuritiesCache = new SecuritiesCache;
        // The record holds plain char pointers into these strings, so they must stay alive and
        // unchanged until AddSecurity returns. The symbol doubles as the short name, and one empty
        // string serves every unused field.
        std::string texts[3] = {Utils::ToNarrow(symbol), Utils::ToNarrow(exchange), ""};
        zx_dm_security security = {};
        security.exchange = &texts[1][0];
        security.code2 = &texts[2][0];
        security.sectype = &texts[2][0];
        security.symbol = &texts[0][0];
        security.short_name = &texts[0][0];
        security.long_name = &texts[2][0];
        security.extra_text = &texts[2][0];
        theSecuritiesCache->AddSecurity(security);
        return S_OK;
    }
    STDMETHODIMP GetMarketListenerCount(LONG kind, BSTR symbol, LONG* count) override
    {
        if (!count)
            return E_POINTER;
        *count = -1;
        // Looks at the first data source only, which suffices while the factory serves a single
        // one. No source at all gives E_INVALIDARG, like an unknown kind.
        list_node* list = theDataSources ? MarketList(theDataSources, kind) : nullptr;
        if (!list)
            return E_INVALIDARG;
        // A symbol without a record leaves -1 with S_OK, which tells it apart from a record whose
        // listener list is empty (0).
        if (CZxDataSource::SymbolRecord* record = CZxDataSource::FindSymbolRecord(list, symbol))
            *count = ListenerListCount(&record->listeners);
        return S_OK;
    }
    STDMETHODIMP GetCpuTime(LONGLONG* time) override
    {
        if (!time)
            return E_POINTER;
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
            return HRESULT_FROM_WIN32(GetLastError());
        // Joins the two 32-bit halves, in units of 100 ns: high 1 and low 0 make 4294967296 units,
        // about 429.5 seconds. The result is kernel plus user time of all threads.
        ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
        ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
        *time = static_cast<LONGLONG>(k.QuadPart + u.QuadPart);
        return S_OK;
    }
};

const wchar_t kAppId[] = L"{F36D27C3-4C07-4911-947E-5811DEFDC8AB}";

// Parents come before their subkeys, and %NAME% parts are filled in by Register. AppID and CLSID
// are shared with other programs, hence kNoRemove; only the keys below them belong to this server.
const comkit::RegistryEntry kRegistration[] = {
    {L"AppID", nullptr, nullptr, comkit::kNoRemove},
    {L"AppID\\%APPID%", nullptr, L"ZxTestServer", comkit::kForceRemove},
    {L"CLSID", nullptr, nullptr, comkit::kNoRemove},
    {L"CLSID\\%DATASOURCE%", nullptr, L"ZxDataSource Class", comkit::kForceRemove},
    {L"CLSID\\%DATASOURCE%", L"AppID", L"%APPID%", 0},
    {L"CLSID\\%DATASOURCE%\\LocalServer32", nullptr, L"%MODULE%", 0},
    {L"CLSID\\%TESTSERVER%", nullptr, L"ZxTestServer Class", comkit::kForceRemove},
    {L"CLSID\\%TESTSERVER%", L"AppID", L"%APPID%", 0},
    {L"CLSID\\%TESTSERVER%\\LocalServer32", nullptr, L"%MODULE%", 0},
};

HRESULT Register(bool add)
{
    // The module path is quoted because COM runs LocalServer32 as a command line, where a space in
    // the path would otherwise split it. The 4 passed below is the length of this array and must
    // change with it.
    const comkit::RegistryReplacement replacements[] = {
        {L"APPID", kAppId},
        {L"DATASOURCE", comkit::GuidText(CLSID_ZxDataSource)},
        {L"TESTSERVER", comkit::GuidText(CLSID_ZxTestServer)},
        {L"MODULE", L"\"" + comkit::ModulePath() + L"\""},
    };
    const size_t count = sizeof kRegistration / sizeof kRegistration[0];
    return add ? comkit::RegisterEntries(comkit::kMachineClasses, kRegistration, count, replacements, 4)
               : comkit::UnregisterEntries(comkit::kMachineClasses, kRegistration, count, replacements, 4);
}

// Ignores case and accepts a name only as a whole word: "/regserver" matches RegServer,
// "/RegServerX" does not, since an X follows instead of a blank or the end. "/UnregServer" does
// not match RegServer either, as the name must follow the slash or dash directly.
bool HasSwitch(const wchar_t* commandLine, const wchar_t* name)
{
    const size_t length = wcslen(name);
    for (const wchar_t* p = commandLine; *p; ++p) {
        if ((*p == L'/' || *p == L'-') && _wcsnicmp(p + 1, name, length) == 0) {
            const wchar_t end = p[1 + length];
            if (end == 0 || end == L' ' || end == L'\t')
                return true;
        }
    }
    return false;
}

HRESULT Serve()
{
    // Must be set before the classes are registered, because Quit posts to this thread.
    theMainThread = GetCurrentThreadId();
    comkit::ClassObject classes[] = {
        {&CLSID_ZxDataSource, comkit::SingletonClassFactory<CZxDataSource>::Create, nullptr, 0},
        {&CLSID_ZxTestServer, comkit::SingletonClassFactory<CZxTestServer>::Create, nullptr, 0},
    };
    HRESULT hr = comkit::RegisterClassObjects(classes);
    if (SUCCEEDED(hr)) {
        // As the server program's module does: its own reference keeps the
        // one data source alive for the whole run.
        comkit::ComPtr<IZxDataSource> own;
        CoCreateInstance(CLSID_ZxDataSource, nullptr,
                         CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                         IID_IZxDataSource, own.put_void());
        MSG message;
        // Also delivers the incoming COM calls of this single-threaded apartment. The test is > 0
        // because GetMessageW returns -1 on an error.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Quit may come while the simulator is still connected. Listeners are told first, without
        // a reason, while the connection and the data source still exist.
        if (theSimConnection) {
            CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
            zx_dm_close(theSimConnection);
            theSimConnection = nullptr;
        }
        own.Reset();
    }
    if (theDataManagerStarted)
        zx_dm_fini();
    // Runs even after a failed registration; the registration error then takes precedence over the
    // result of revoking.
    const HRESULT revoked = comkit::RevokeClassObjects(classes);
    return FAILED(hr) ? hr : revoked;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    if (HasSwitch(commandLine, L"RegServer"))
        return Register(true);
    if (HasSwitch(commandLine, L"UnregServer"))
        return Register(false);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HRESULT hr = Serve();
    // Serve has returned by now, so its COM pointers are released before COM shuts down.
    CoUninitialize();
    return hr;
}
