// ZxServer: the automation object that user scripts, spreadsheets and
// robots create from the client library ("zxcln.ZxServer"). Any number may
// live in one process; they share the process-wide ZxDataSourceProxy and
// through it the server program's one login.
//
// Identity, in this order: IZxServer (also IDispatch, which knows the
// names of IZarnoComVersion too, so that scripts can read the versions),
// IZarnoComVersion,
// ISupportErrorInfo (S_OK for IZxServer only), IErrorInfo (the object's own
// latest error), IProvideClassInfo2 (default source _IZxClient),
// IConnectionPointContainer with the one point for _IZxClient. A caller
// may aggregate it (comkit/aggregation.h): every face then answers the
// caller's identity, and events firing holds the caller.
//
// Each error report installs a fresh error object on the thread, so a text
// that an earlier caller still holds never changes under it; the object's
// own IErrorInfo face answers the latest text.
//
// Every ZxServer lives in the main single-threaded apartment of the user's
// process (registered without a threading model); nothing is locked.
#ifndef ZX_CLIENT_ZX_SERVER_H
#define ZX_CLIENT_ZX_SERVER_H

#include <windows.h>

#include <vector>

#include "bstr.h"
#include "com_ptr.h"
#include "connection_point_container.h"
#include "data_source_proxy.h"
#include "dual_dispatch.h"
#include "dual_dispatch_with.h"
#include "error_info.h"
#include "object.h"
#include "param_set.h"
#include "provide_class_info.h"
#include "proxy_izxclient.h"
#include "zx_portfolio.h"
#include "zxclient.h"

namespace zxcln {

// The client library's own version, as GetZxClientVersion gives it.
const int kClientVersion[4] = {2, 2, 116, 1020};

class ZxServer;

// The connection sink each ZxServer registers with the proxy; with its
// owner cleared it answers E_FAIL and calls nothing.
class ZxConnection : public comkit::implements<ZxConnection, IZxConnection> {
public:
    STDMETHODIMP Connected() override;
    STDMETHODIMP Disconnected(BSTR reason) override;
    ZxServer* owner = nullptr;
};

// One symbol's subscription of one ZxServer; fires its owner's events while
// the owner exists.
class ZxQuoteSymbolBase : public comkit::implements<ZxQuoteSymbolBase, IZxQuotes2> {
public:
    STDMETHODIMP SetQuote2(BSTR symbol, ZxQuote2* quote) override;
    ZxServer* owner = nullptr;
    comkit::Bstr symbol;
};

class ZxTickSymbolBase : public comkit::implements<ZxTickSymbolBase, IZxTicks> {
public:
    STDMETHODIMP AddTrades(BSTR symbol, ZxTick* ticks, LONG count) override;
    ZxServer* owner = nullptr;
    comkit::Bstr symbol;
};

// One symbol's order book of one ZxServer, registered with the server
// program directly (one registration per ZxServer and symbol).
class ZxBidSymbolBase : public comkit::implements<ZxBidSymbolBase, IZxBids> {
public:
    STDMETHODIMP SetBids(BSTR symbol, ZxBidAsk* bids, LONG nbids, ZxBidAsk* asks, LONG nasks) override;
    ZxServer* owner = nullptr;
    comkit::Bstr symbol;
};

// The four sinks one ZxServer shares among all its history, directory and
// portfolio-list requests; each reply names its symbol (and interval), so
// one sink serves replies in any order. FinalRelease clears their owner.
class ZxTrades : public comkit::implements<ZxTrades, IZxTrades> {
public:
    STDMETHODIMP SetTrades(BSTR symbol, ZxTick* trades, LONG count) override;
    ZxServer* owner = nullptr;
};

class ZxBars : public comkit::implements<ZxBars, IZxBars> {
public:
    STDMETHODIMP SetBars(BSTR symbol, LONG interval, ZxBar* bars, LONG count) override;
    ZxServer* owner = nullptr;
};

class ZxSymbols : public comkit::implements<ZxSymbols, IZxSymbols> {
public:
    STDMETHODIMP SetSymbols(ZxSymbol* symbols, LONG count) override;
    ZxServer* owner = nullptr;
};

class ZxPortfolioList : public comkit::implements<ZxPortfolioList, IZxPortfolioList> {
public:
    STDMETHODIMP SetPortfolioList(ZxPortfolioEntry* entries, LONG count) override;
    ZxServer* owner = nullptr;
};

class ZxServer
    : public comkit::implements<
          ZxServer, comkit::DualDispatchWith<IZxServer, IZarnoComVersion, &LIBID_ZxClientLib, 1, 0>,
          comkit::DualDispatch<IZarnoComVersion, &LIBID_ZxClientLib, 1, 0>, comkit::SupportErrorInfo<IZxServer>,
          IErrorInfo, comkit::ProvideClassInfo2<&CLSID_ZxServer, &DIID__IZxClient, &LIBID_ZxClientLib, 1, 0>,
          comkit::ConnectionPointContainer<ZxServer, Proxy_IZxClient<ZxServer>>>,
      public Proxy_IZxClient<ZxServer> {
public:
    HRESULT FinalConstruct();
    void FinalRelease();

    // IZxServer
    STDMETHODIMP ListenQuotes(BSTR symbol) override;
    STDMETHODIMP CancelQuotes(BSTR symbol) override;
    STDMETHODIMP ListenBidAsks(BSTR symbol) override;
    STDMETHODIMP CancelBidAsks(BSTR symbol) override;
    STDMETHODIMP ListenTicks(BSTR symbol) override;
    STDMETHODIMP CancelTicks(BSTR symbol) override;
    STDMETHODIMP GetBars(BSTR symbol, ZxBarInterval interval, DATE since, LONG count) override;
    STDMETHODIMP ListenPortfolio(BSTR portfolio) override;
    STDMETHODIMP CancelPortfolio(BSTR portfolio) override;
    STDMETHODIMP PlaceOrder(BSTR portfolio, BSTR symbol, ZxOrder_Action action, ZxOrder_Type type,
                            ZxOrder_Validity validity, double price, double amount, double stop,
                            LONG cookie) override;
    STDMETHODIMP CancelOrder(BSTR portfolio, BSTR symbol, BSTR orderid) override;
    STDMETHODIMP MoveOrder(BSTR portfolio, BSTR orderid, double targetPrice) override;
    STDMETHODIMP GetSymbols() override;
    STDMETHODIMP IsConnected(VARIANT_BOOL* result) override;
    STDMETHODIMP connect(BSTR ip, short port, BSTR login, BSTR password) override;
    STDMETHODIMP disconnect() override;
    STDMETHODIMP GetPrortfolioList() override;
    STDMETHODIMP CancelAllOrders() override;
    STDMETHODIMP GetMyOrders(INT onlyActive, BSTR portfolio) override;
    STDMETHODIMP GetMyTrades(BSTR portfolio) override;
    STDMETHODIMP GetMyClosePos(BSTR portfolio) override;
    STDMETHODIMP GetTrades(BSTR symbol, DATE from, INT count) override;
    STDMETHODIMP ConfigureClient(BSTR paramsSet) override;
    STDMETHODIMP ConfigureServer(BSTR paramsSet) override;

    // IZarnoComVersion
    STDMETHODIMP GetServerVersionString(BSTR* zxversion) override;
    STDMETHODIMP GetServerVersion(INT* major, INT* minor, INT* build, INT* rev) override;
    STDMETHODIMP GetZxClientVersionString(BSTR* zxversion) override;
    STDMETHODIMP GetZxClientVersion(INT* major, INT* minor, INT* build, INT* rev) override;

    // IErrorInfo
    STDMETHODIMP GetGUID(GUID* guid) override;
    STDMETHODIMP GetSource(BSTR* source) override;
    STDMETHODIMP GetDescription(BSTR* description) override;
    STDMETHODIMP GetHelpFile(BSTR* helpFile) override;
    STDMETHODIMP GetHelpContext(DWORD* helpContext) override;

    // The connection news from the proxy: the connected flag and the
    // Connected / Disconnected events.
    HRESULT OnConnected();
    HRESULT OnDisconnected(BSTR reason);
    // Drops every subscription of this object at the proxy or the server
    // program; requests already under way are not cancelled.
    void CancelAllSubscriptions();

    // Registers a tracker of the portfolio trackers with the server program;
    // a refusal ends the tracker. A tracker cancelled while the call waited
    // is unregistered again. Answers the server program's result.
    HRESULT SubscribePortfolio(ZxPortfolioBase* tracker, BSTR portfolio);
    // Takes the tracker out of the list, clears its owner and, when it is
    // registered, unregisters it for portfolio (result ignored).
    void EndPortfolio(ZxPortfolioBase* tracker, BSTR portfolio);

    // The portfolio's open positions as SetMyOpenPos rows; no interface
    // offers it (and the server program answers E_NOTIMPL).
    HRESULT GetMyOpenPos(BSTR portfolio);

    // The settings as ConfigureClient left them (for tests and connect).
    const Utils::ParameterMap& Parameters() const { return parameters_; }
    bool PlannedPositions() const { return plannedPositions_; }

private:
    // Keeps text as the latest error, installs a fresh error object with it
    // on the thread and answers E_FAIL.
    HRESULT ReportError(const char* text);
    // Whether a listed subscription's text names wanted: equal by the
    // user's locale, case counting.
    static bool SameName(BSTR listed, BSTR wanted);
    // Takes element out of list, where it is listed.
    template <class Element>
    static void Unlist(std::vector<comkit::ComPtr<Element>>& list, const Element* element)
    {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() == element) {
                list.erase(it);
                return;
            }
        }
    }
    template <class Element, class Register>
    HRESULT Listen(std::vector<comkit::ComPtr<Element>>& list, BSTR symbol, Register registerElement);
    template <class Element, class Unregister>
    HRESULT Cancel(std::vector<comkit::ComPtr<Element>>& list, BSTR symbol, Unregister unregisterElement);

    // The listed tracker of the portfolio (compared as subscriptions are), or null.
    ZxPortfolioBase* FindPortfolio(BSTR portfolio) const;
    // Asks for the tracker's snapshot of active orders; it subscribes when
    // the reply comes. A refused request ends the tracker.
    HRESULT RequestSnapshot(ZxPortfolioBase* tracker, BSTR portfolio);

    // Makes the four shared request sinks, owned by this object.
    HRESULT MakeRequestSinks();

    comkit::ComPtr<ZxDataSourceProxy> proxy_;
    comkit::ComPtr<ZxConnection> connection_;
    bool connected_ = false;
    std::vector<comkit::ComPtr<ZxQuoteSymbolBase>> quoteListeners_;
    std::vector<comkit::ComPtr<ZxTickSymbolBase>> tickListeners_;
    std::vector<comkit::ComPtr<ZxBidSymbolBase>> bidListeners_;
    std::vector<comkit::ComPtr<ZxPortfolioBase>> portfolioTrackers_;
    comkit::ComPtr<ZxTrades> trades_;
    comkit::ComPtr<ZxBars> bars_;
    comkit::ComPtr<ZxSymbols> symbols_;
    comkit::ComPtr<ZxPortfolioList> portfolioList_;
    Utils::ParameterMap parameters_;
    bool plannedPositions_ = true;
    comkit::Bstr errorSource_{L"zxcln::ZxServer"};
    comkit::Bstr errorDescription_;
};

}  // namespace zxcln

#endif
