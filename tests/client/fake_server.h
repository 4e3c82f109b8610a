// A stand-in for the server program's ServerControl and ZxDataSource in the
// client library's own process: one object behind all four interfaces,
// registered as this process's class objects of both classes, and the
// client library told to create them in-process
// (ZxDataSourceProxy::serverContext), so that no other process sees them. It records every call the
// client makes, keeps the listeners as the server program does (dropping
// the market-data and portfolio ones when its connection ends) and lets a
// test push connection news, ticks, quotes and portfolio reports.
#ifndef ZX_TESTS_CLIENT_FAKE_SERVER_H
#define ZX_TESTS_CLIENT_FAKE_SERVER_H

#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bstr.h"
#include "class_factory.h"
#include "com_ptr.h"
#include "data_source_proxy.h"
#include "object.h"
#include "zarnocom2.h"

namespace clienttest {

// Every member is public on purpose: a test sets the results and hooks, lets the client call in,
// then reads the log and the kept sinks. Calls from the client land on three private helpers:
// AddMarket and RemoveMarket for listeners, Request for one-shot sinks, with Note for calls that
// are only logged. Nothing is locked, so the fake counts on being called and steered from one
// thread at a time.
class FakeServer
    : public comkit::implements<FakeServer, IServerControl, IZxVersion, IZxDataSource, IZxDataSource2> {
public:
    // What the client called, in order: "Name" or "Name symbol".
    std::vector<std::string> calls;
    // Swapping with an empty vector returns the log and clears it in one step, so the next check
    // sees only the calls made since this one. Count looks at the same log and finds nothing that
    // was already taken.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
    // Compares whole entries, so the symbol belongs to the text: "AddQuoteListener GAZP" is
    // counted, "AddQuoteListener" alone matches nothing.
    size_t Count(const std::string& call) const
    {
        size_t n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }

    // Decides whether AddMarket accepts a listener and whether AddConnectionListener reports at
    // once. Setting it directly changes those answers without telling the listeners; Up and Down
    // do both.
    bool connected = false;
    // Answers of ConfigureServer and connect. Both calls are logged whatever the result, so a
    // refused attempt can still be counted.
    HRESULT configureResult = S_OK;
    HRESULT connectResult = S_OK;
    // Keeps "(none)" until the first ConfigureServer, while a null parameter text is stored as
    // "(null)", so the two cases stay distinguishable.
    std::string lastConfigure = "(none)";
    // Run inside every remove call of a market-data listener, as calls that
    // arrive while a cross-process call waits.
    std::function<void()> duringRemove;
    // Run inside every add call of a market-data or portfolio listener,
    // once the listener is kept.
    std::function<void()> duringAdd;
    // Run inside every one-shot request once its sink is kept, as an answer
    // that arrives while the request's call still waits.
    std::function<void()> duringRequest;

    // Survives Down, unlike the four tables below: a connection listener has to be there to hear
    // that the connection came back.
    std::vector<comkit::ComPtr<IZxConnection>> connectionListeners;
    // The keys are the exact narrow texts, so "ABC" and "abc" are separate entries. A sink added
    // twice appears twice and has to be removed twice.
    std::map<std::string, std::vector<comkit::ComPtr<IZxTicks>>> tickListeners;
    std::map<std::string, std::vector<comkit::ComPtr<IZxQuotes2>>> quoteListeners;
    std::map<std::string, std::vector<comkit::ComPtr<IZxBids>>> bidListeners;
    std::map<std::string, std::vector<comkit::ComPtr<IZxPortfolio>>> portfolioListeners;
    // The sinks of the latest one-shot requests, for the test to answer.
    comkit::ComPtr<IZxTrades> tradesSink;
    comkit::ComPtr<IZxBars> barsSink;
    comkit::ComPtr<IZxSymbols> symbolsSink;
    comkit::ComPtr<IZxPortfolioList> portfolioListSink;
    // The sinks of the latest order and own-data requests.
    comkit::ComPtr<IZxResult2> placeSink;
    comkit::ComPtr<IZxResult> cancelSink, moveSink;
    comkit::ComPtr<IZxMyOrdersSink> ordersSink;
    comkit::ComPtr<IZxMyTradesSink> myTradesSink;
    comkit::ComPtr<IZxMyClosePosSink> closePosSink;
    comkit::ComPtr<IZxMyOpenPosSink> openPosSink;
    // Answer of Request and of CancelAllOrders. While it is a failure, the sinks above keep their
    // earlier values, so a test should not take a kept sink as proof that the latest request was
    // accepted.
    HRESULT requestResult = S_OK;
    // The latest portfolio listener, kept when the call succeeds; what the
    // place and cancel calls and the portfolio listener's addition answer
    // (a failure here wins over requestResult).
    comkit::ComPtr<IZxPortfolio> portfolioListener;
    HRESULT orderResult = S_OK;
    HRESULT portfolioResult = S_OK;

    // The connection comes up / ends (the server drops its market listeners).
    void Up()
    {
        // Raised before the news goes out, so that a listener which registers for market data from
        // inside Connected is accepted by AddMarket.
        connected = true;
        // Walks a copy because a listener may add or remove listeners inside the call, which would
        // invalidate iterators of the live vector. The copy also keeps a reference to each
        // listener until the loop ends.
        const auto listeners = connectionListeners;
        for (auto& l : listeners)
            l->Connected();
    }
    void Down(const wchar_t* reason)
    {
        // The flag and the tables change before anyone is told. A listener that registers again
        // from inside Disconnected therefore gets E_FAIL, and one that removes itself finds
        // nothing left to remove.
        connected = false;
        tickListeners.clear();
        quoteListeners.clear();
        bidListeners.clear();
        portfolioListeners.clear();
        // One text serves all listeners and is freed when Down returns, so a listener that wants
        // to keep the reason must copy it.
        comkit::Bstr text(reason);
        const auto listeners = connectionListeners;
        for (auto& l : listeners)
            l->Disconnected(text.get());
    }
    // Delivers synchronously to the sinks registered for exactly this symbol, whatever the
    // connected flag says. A null array with a count of 0 goes through as it is, which is how a
    // test sends an empty batch.
    void PushTicks(const char* symbol, ZxTick* ticks, LONG count)
    {
        comkit::Bstr text = comkit::Bstr::FromNarrow(symbol);
        // Indexing creates an empty list for an unknown symbol, so such a push reaches nobody. The
        // copy lets a sink remove itself or others during delivery; a sink removed that way is
        // still called here, so skipping it is left to the client library.
        const auto listeners = tickListeners[symbol];
        for (auto& l : listeners)
            l->AddTrades(text.get(), ticks, count);
    }
    // All sinks receive the caller's own record by pointer, so it must stay valid and unchanged
    // until the push returns.
    void PushQuote(const char* symbol, ZxQuote2* quote)
    {
        comkit::Bstr text = comkit::Bstr::FromNarrow(symbol);
        const auto listeners = quoteListeners[symbol];
        for (auto& l : listeners)
            l->SetQuote2(text.get(), quote);
    }

    // The two sides have separate counts and need not be equally deep.
    void PushBook(const char* symbol, ZxBidAsk* bids, LONG nbids, ZxBidAsk* asks, LONG nasks)
    {
        comkit::Bstr text = comkit::Bstr::FromNarrow(symbol);
        const auto listeners = bidListeners[symbol];
        for (auto& l : listeners)
            l->SetBids(text.get(), bids, nbids, asks, nasks);
    }

    // Calls every listener of the portfolio with the portfolio's text.
    void PushPortfolio(const char* portfolio, const std::function<void(IZxPortfolio*, BSTR)>& report)
    {
        comkit::Bstr text = comkit::Bstr::FromNarrow(portfolio);
        // The pointer handed to report is borrowed from this copy and is good only for the
        // duration of that one call.
        const auto listeners = portfolioListeners[portfolio];
        for (auto& l : listeners)
            report(l.get(), text.get());
    }

    // IServerControl
    STDMETHODIMP connect(BSTR host, SHORT port, BSTR login, BSTR) override
    {
        // The log entry has the form "connect host:port login"; the fourth argument is left out of
        // it. SHORT is signed, so a port above 32767 shows as a negative number: 40000 is logged
        // as -25536.
        calls.push_back("connect " + Text(host) + ":" + std::to_string(port) + " " + Text(login));
        return connectResult;
    }
    STDMETHODIMP disconnect() override { return Note("disconnect"); }
    STDMETHODIMP StartSession() override { return Note("StartSession"); }
    STDMETHODIMP ConfigureServer(BSTR paramsSet) override
    {
        lastConfigure = Text(paramsSet);
        calls.push_back("ConfigureServer");
        return configureResult;
    }

    // IZxVersion
    STDMETHODIMP GetServerVersionString(BSTR* version) override
    {
        *version = SysAllocString(L"2,2,116,1020");
        return S_OK;
    }
    // Has to give the same four numbers as the text of GetServerVersionString, so change both
    // together.
    STDMETHODIMP GetServerVersion(LONG* major, LONG* minor, LONG* build, LONG* rev) override
    {
        *major = 2, *minor = 2, *build = 116, *rev = 1020;
        return S_OK;
    }

    // IZxDataSource
    STDMETHODIMP GetSymbolName(BSTR, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSymbols(IZxSymbols* sink) override { return Request("GetSymbols", symbolsSink, sink); }
    // Accepted with or without a connection, unlike the market-data and portfolio listeners.
    STDMETHODIMP AddConnectionListener(IZxConnection* sink) override
    {
        calls.push_back("AddConnectionListener");
        connectionListeners.push_back(sink);
        // The sink is already kept when it hears this, so it gets Connected before its own add
        // call returns.
        if (connected)
            sink->Connected();
        return S_OK;
    }
    // Removes the first match only and answers S_OK even for a sink that was never added, where
    // RemoveMarket would answer E_FAIL.
    STDMETHODIMP RemoveConnectionListener(IZxConnection* sink) override
    {
        calls.push_back("RemoveConnectionListener");
        for (auto it = connectionListeners.begin(); it != connectionListeners.end(); ++it) {
            if (it->get() == sink) {
                connectionListeners.erase(it);
                // Erasing invalidates the iterator, so the loop has to end here.
                break;
            }
        }
        return S_OK;
    }
    STDMETHODIMP AddTradesListener(IZxTicks* sink, BSTR symbol) override
    {
        return AddMarket("AddTradesListener", tickListeners, sink, symbol);
    }
    STDMETHODIMP RemoveTradesListener(IZxTicks* sink, BSTR symbol) override
    {
        return RemoveMarket("RemoveTradesListener", tickListeners, sink, symbol);
    }
    // The overloads that take IZxQuotes are logged with "(1)" and keep no sink. A client that used
    // them would show up in the log under a different name and would get no quotes from PushQuote.
    STDMETHODIMP AddQuoteListener(IZxQuotes*, BSTR) override { return Note("AddQuoteListener(1)"); }
    STDMETHODIMP RemoveQuoteListener(IZxQuotes*, BSTR) override { return Note("RemoveQuoteListener(1)"); }
    STDMETHODIMP AddBidsListener(IZxBids* sink, BSTR symbol) override
    {
        return AddMarket("AddBidsListener", bidListeners, sink, symbol);
    }
    STDMETHODIMP RemoveBidsListener(IZxBids* sink, BSTR symbol) override
    {
        return RemoveMarket("RemoveBidsListener", bidListeners, sink, symbol);
    }
    STDMETHODIMP GetTrades(IZxTrades* sink, BSTR symbol, DATE from, LONG count) override
    {
        // Gives an entry such as "GetTrades GAZP 41000.5 100": symbol, start date, count.
        return Request("GetTrades " + Text(symbol) + " " + Number(from) + " " + std::to_string(count), tradesSink,
                       sink);
    }
    // Only logged: tradesSink stays kept, so a test can still send an answer after the client
    // cancelled.
    STDMETHODIMP CancelTrades(IZxTrades*, BSTR) override { return Note("CancelTrades"); }
    STDMETHODIMP GetBars(IZxBars* sink, BSTR symbol, LONG interval, DATE since, LONG count) override
    {
        return Request("GetBars " + Text(symbol) + " " + std::to_string(interval) + " " + Number(since) + " " +
                           std::to_string(count),
                       barsSink, sink);
    }
    STDMETHODIMP CancelBars(IZxBars*, BSTR, LONG) override { return Note("CancelBars"); }
    STDMETHODIMP AddPortfolioListener(IZxPortfolio* sink, BSTR portfolio) override
    {
        // A refusal set by the test is answered before AddMarket runs. The call is logged in the
        // same form, but nothing is kept and duringAdd does not run.
        if (FAILED(portfolioResult)) {
            calls.push_back("AddPortfolioListener " + Text(portfolio));
            return portfolioResult;
        }
        const HRESULT hr = AddMarket("AddPortfolioListener", portfolioListeners, sink, portfolio);
        // AddMarket has run duringAdd by now, so a hook that wants the new sink must look in
        // portfolioListeners; this member still holds the previous one at that time. Removal and
        // Down do not clear it.
        if (SUCCEEDED(hr))
            portfolioListener = sink;
        return hr;
    }
    STDMETHODIMP RemovePortfolioListener(IZxPortfolio* sink, BSTR portfolio) override
    {
        return RemoveMarket("RemovePortfolioListener", portfolioListeners, sink, portfolio);
    }
    STDMETHODIMP PlaceOrder(IZxResult*, BSTR, BSTR, LONG, LONG, LONG, DOUBLE, DOUBLE, DOUBLE) override
    {
        return Note("PlaceOrder(1)");
    }
    // Goes through OrderRequest, so either orderResult or requestResult can refuse it.
    STDMETHODIMP CancelOrder(IZxResult* sink, BSTR portfolio, BSTR symbol, LONGLONG orderno) override
    {
        return OrderRequest("CancelOrder " + Text(portfolio) + " " + Text(symbol) + " " + std::to_string(orderno),
                            cancelSink, sink);
    }
    STDMETHODIMP GetPortfolioList(IZxPortfolioList* sink) override
    {
        return Request("GetPortfolioList", portfolioListSink, sink);
    }

    // IZxDataSource2
    STDMETHODIMP MoveOrder(IZxResult* sink, BSTR portfolio, LONGLONG orderno, DOUBLE price, LONG forced) override
    {
        // Uses Request directly, so a failing orderResult does not touch moves; only requestResult
        // refuses them.
        return Request("MoveOrder " + Text(portfolio) + " " + std::to_string(orderno) + " " + Number(price) +
                           " forced " + std::to_string(forced),
                       moveSink, sink);
    }
    STDMETHODIMP AddQuoteListener(IZxQuotes2* sink, BSTR symbol) override
    {
        return AddMarket("AddQuoteListener", quoteListeners, sink, symbol);
    }
    STDMETHODIMP PlaceOrder(IZxResult2* sink, BSTR portfolio, BSTR symbol, LONG action, LONG type, LONG validity,
                            DOUBLE price, DOUBLE amount, DOUBLE stop, LONG cookie) override
    {
        // The entry lists the arguments in the order of the signature, for example "PlaceOrder P
        // SBER 1 2 0 101.5 10 0 7" for action 1, type 2, validity 0, price 101.5, amount 10, stop
        // 0 and cookie 7.
        return OrderRequest("PlaceOrder " + Text(portfolio) + " " + Text(symbol) + " " + std::to_string(action) +
                                " " + std::to_string(type) + " " + std::to_string(validity) + " " + Number(price) +
                                " " + Number(amount) + " " + Number(stop) + " " + std::to_string(cookie),
                            placeSink, sink);
    }
    STDMETHODIMP RemoveQuoteListener(IZxQuotes2* sink, BSTR symbol) override
    {
        return RemoveMarket("RemoveQuoteListener", quoteListeners, sink, symbol);
    }
    STDMETHODIMP CancelAllOrders(IZxResult2* sink) override
    {
        // Only the presence of a sink is logged. It is not kept and duringRequest does not run, so
        // a test cannot answer it.
        calls.push_back(sink ? "CancelAllOrders with a sink" : "CancelAllOrders");
        return requestResult;
    }
    STDMETHODIMP GetMyOrders(IZxMyOrdersSink* sink, LONG onlyActive, BSTR portfolio) override
    {
        // The flag comes before the portfolio, as in the signature: "GetMyOrders 1 P".
        return Request("GetMyOrders " + std::to_string(onlyActive) + " " + Text(portfolio), ordersSink, sink);
    }
    STDMETHODIMP GetMyTrades(IZxMyTradesSink* sink, BSTR portfolio) override
    {
        return Request("GetMyTrades " + Text(portfolio), myTradesSink, sink);
    }
    STDMETHODIMP GetMyClosePos(IZxMyClosePosSink* sink, BSTR portfolio) override
    {
        return Request("GetMyClosePos " + Text(portfolio), closePosSink, sink);
    }
    STDMETHODIMP GetMyOpenPos(IZxMyOpenPosSink* sink, BSTR portfolio) override
    {
        return Request("GetMyOpenPos " + Text(portfolio), openPosSink, sink);
    }

private:
    // Also makes the table keys, so a null symbol is filed under "(null)" instead of crashing the
    // fake.
    static std::string Text(BSTR text) { return text ? comkit::Bstr::Copy(text).ToNarrow() : "(null)"; }
    // The %g format keeps six significant digits: 41000.5 is logged in full, but 41000.123 becomes
    // "41000.1". Choose test values that survive this.
    static std::string Number(double value)
    {
        char text[32];
        snprintf(text, sizeof text, "%g", value);
        return text;
    }
    // Keeps the sink of a one-shot request (a refused one is not kept).
    template <class I>
    HRESULT Request(const std::string& call, comkit::ComPtr<I>& kept, I* sink)
    {
        // Logged before the result is looked at, so refused requests are visible too.
        calls.push_back(call);
        if (SUCCEEDED(requestResult)) {
            // Replaces the sink of the previous request of this kind and lets go of it. It must
            // come before the hook, which answers through this very member.
            kept = sink;
            if (duringRequest)
                duringRequest();
        }
        return requestResult;
    }
    // Two gates in a row: a failing orderResult ends the call here, otherwise requestResult
    // decides inside Request. Each path logs the call exactly once, because Request does its own
    // logging.
    template <class I>
    HRESULT OrderRequest(const std::string& call, comkit::ComPtr<I>& kept, I* sink)
    {
        if (FAILED(orderResult)) {
            calls.push_back(call);
            return orderResult;
        }
        return Request(call, kept, sink);
    }
    HRESULT Note(const std::string& call)
    {
        calls.push_back(call);
        return S_OK;
    }
    // Refused without a connection, as the server program does.
    template <class I>
    HRESULT AddMarket(const char* name, std::map<std::string, std::vector<comkit::ComPtr<I>>>& table, I* sink,
                      BSTR symbol)
    {
        // Logged before the connection check, so a registration that was refused and then repeated
        // leaves two entries.
        calls.push_back(std::string(name) + " " + Text(symbol));
        if (!connected)
            return E_FAIL;
        // Kept before the hook runs, so that a push made from duringAdd already reaches the new
        // sink.
        table[Text(symbol)].push_back(sink);
        if (duringAdd)
            duringAdd();
        return S_OK;
    }
    template <class I>
    HRESULT RemoveMarket(const char* name, std::map<std::string, std::vector<comkit::ComPtr<I>>>& table, I* sink,
                         BSTR symbol)
    {
        // Logged even if the sink turns out to be unknown.
        calls.push_back(std::string(name) + " " + Text(symbol));
        // Runs while the sink is still registered. The list has to be looked up after it, because
        // the hook may call Down, which clears the table and would leave an earlier reference
        // dangling.
        if (duringRemove)
            duringRemove();
        auto& list = table[Text(symbol)];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() == sink) {
                // Takes out one registration and returns at once, since the iterator is no longer
                // valid.
                list.erase(it);
                return S_OK;
            }
        }
        return E_FAIL;
    }
};

// The fake registered as both classes' local server for the life of this
// object; the test reaches the fake through server.
class FakeServerRegistration {
public:
    // COM must be initialised on this thread before the object is made. The creation context is
    // set first and stays set after the destructor, so a later test in the same process still
    // creates in-process only.
    FakeServerRegistration()
    {
        zxcln::ZxDataSourceProxy::serverContext = CLSCTX_INPROC_SERVER;
        comkit::MakeObject(object_);
        // A borrowed pointer: object_ owns the fake, so server must not be used once the
        // registration is gone.
        server = object_.get();
        comkit::MakeObject(factory_);
        // The factory stores a plain pointer and takes no reference; object_ keeps the fake alive
        // for it.
        factory_->object = object_->GetUnknown();
        // One factory answers for both classes, each under its own cookie. REGCLS_MULTIPLEUSE lets
        // the same registration serve any number of creations.
        CoRegisterClassObject(CLSID_ServerControl, factory_.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &cookies_[0]);
        CoRegisterClassObject(CLSID_ZxDataSource, factory_.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &cookies_[1]);
    }
    // COM holds the factory until its registrations are revoked, so both are revoked here, before
    // the members go.
    ~FakeServerRegistration()
    {
        CoRevokeClassObject(cookies_[0]);
        CoRevokeClassObject(cookies_[1]);
    }
    FakeServer* server = nullptr;

private:
    class Factory : public comkit::implements<Factory, IClassFactory> {
    public:
        // Each creation, of either class, hands out another interface of the one fake, so both
        // classes share one log and one connection state. Aggregation is refused because the
        // object already exists when it is asked for.
        STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
        {
            if (outer)
                return CLASS_E_NOAGGREGATION;
            return object->QueryInterface(iid, out);
        }
        // Lock counts have no effect; the lifetime is that of the registration object.
        STDMETHODIMP LockServer(BOOL) override { return S_OK; }
        IUnknown* object = nullptr;
    };
    // Declared before factory_, so it is destroyed after it and the factory's plain pointer never
    // outlives the fake.
    comkit::ComPtr<comkit::NoLockObject<FakeServer>> object_;
    comkit::ComPtr<comkit::NoLockObject<Factory>> factory_;
    DWORD cookies_[2] = {};
};

}  // namespace clienttest

#endif
