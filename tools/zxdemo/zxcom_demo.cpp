// zxcom_demo.exe HOST PORT LOGIN PASSWORD [SECONDS]: a small COM client of
// the server program. Creates ServerControl and ZxDataSource (COM starts
// ZarnoCom2.exe), prints the server's version and every connection event,
// connects, listens to the quotes, trades and order book of one symbol
// while the session runs, asks for a bar history of that symbol and prints
// the bars as they arrive, listens to the portfolio DEMO03, places an order
// in it, moves it and cancels it, then buys at the market, printing each
// result and the portfolio's records as they arrive, and disconnects after
// SECONDS (default 5).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bstr.h"
#include "com_ptr.h"
#include "object.h"
#include "zarnocom2.h"

namespace {

// Drives one session with the COM server from a single thread: wmain starts COM, Run creates the
// server's objects and registers listeners, and DemoBars and DemoOrders make the requests. The
// listeners print what they are given and leave marks (the two flags and the counters) that the
// waiting code reads. Waiting goes through Pump, because the server's calls reach this thread only
// while it handles messages or is inside a COM call. Listeners are therefore registered before the
// requests whose answers they print.
const wchar_t kSymbol[] = L"SBER";
// A portfolio of RTS_FUT: orders are moved on that exchange only.
const wchar_t kPortfolio[] = L"DEMO03";

// Both flags are set by ConnectionSink and not cleared again, so a run covers one session. They
// need no lock, since the callbacks run on the thread that reads them.
bool theConnected;
bool theDisconnected;

std::string Narrow(BSTR text)
{
    // A null text prints as "(null)", which tells it apart from an empty one.
    return text ? comkit::Bstr::Copy(text).ToNarrow() : std::string("(null)");
}

// OLE date as "YYYY-MM-DD HH:MM:SS".
std::string DateText(DATE date)
{
    SYSTEMTIME time;
    // A date outside the range the system can convert prints as "?".
    if (!VariantTimeToSystemTime(date, &time))
        return "?";
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
             time.wMinute, time.wSecond);
    return text;
}

// Either event ends Run's wait for the session. A disconnection also cuts short Run's later waits
// and the one in DemoBars.
class ConnectionSink : public comkit::implements<ConnectionSink, IZxConnection> {
public:
    STDMETHODIMP Connected() override
    {
        std::printf("event: Connected\n");
        // Output to a pipe or file is buffered in blocks; flushing shows each event when it
        // happens.
        std::fflush(stdout);
        theConnected = true;
        return S_OK;
    }
    STDMETHODIMP Disconnected(BSTR reason) override
    {
        std::printf("event: Disconnected (reason: \"%s\")\n", Narrow(reason).c_str());
        std::fflush(stdout);
        theDisconnected = true;
        return S_OK;
    }
};

// One object implements three interfaces, so Run registers the same pointer for quotes, trades and
// the book. The arrays are read during the call and no pointer to them is kept.
class MarketSink : public comkit::implements<MarketSink, IZxQuotes, IZxTicks, IZxBids> {
public:
    // The whole book at each change: its best levels.
    STDMETHODIMP SetBids(BSTR symbol, ZxBidAsk* bids, LONG nbids, ZxBidAsk* asks, LONG nasks) override
    {
        std::printf("book   %s %ld bids, %ld asks", Narrow(symbol).c_str(), static_cast<long>(nbids),
                    static_cast<long>(nasks));
        // A side without levels prints its count alone; element 0 is read only when it exists.
        if (bids && nbids > 0)
            std::printf("; best bid %.2f x %.0f", bids[0].price, bids[0].volume);
        if (asks && nasks > 0)
            std::printf("; best ask %.2f x %.0f", asks[0].price, asks[0].volume);
        std::printf("\n");
        std::fflush(stdout);
        return S_OK;
    }
    STDMETHODIMP SetQuote(BSTR symbol, ZxQuote* quote) override
    {
        if (quote)
            std::printf("quote  %s last %.2f bid %.2f ask %.2f volume %.0f\n", Narrow(symbol).c_str(), quote->last,
                        quote->bid, quote->ask, quote->volume);
        std::fflush(stdout);
        return S_OK;
    }
    STDMETHODIMP AddTrades(BSTR symbol, ZxTick* ticks, LONG count) override
    {
        // The null test sits in the loop condition, so a null array or a count of zero prints
        // nothing.
        for (LONG i = 0; ticks && i < count; ++i)
            std::printf("trade  %s #%lld %s price %.2f volume %.0f\n", Narrow(symbol).c_str(),
                        static_cast<long long>(ticks[i].tradeno), DateText(ticks[i].datetime).c_str(),
                        ticks[i].price, ticks[i].volume);
        std::fflush(stdout);
        return S_OK;
    }
};

// Prints the bar history that arrives; `answers` counts the answers.
class BarsSink : public comkit::implements<BarsSink, IZxBars> {
public:
    STDMETHODIMP SetBars(BSTR symbol, LONG interval, ZxBar* bars, LONG count) override
    {
        std::printf("bars   %s interval %ld: %ld bars\n", Narrow(symbol).c_str(), static_cast<long>(interval),
                    static_cast<long>(count));
        for (LONG i = 0; bars && i < count; ++i)
            std::printf("bar    %s open %.2f high %.2f low %.2f close %.2f volume %.0f\n",
                        DateText(bars[i].datetime).c_str(), bars[i].open, bars[i].high, bars[i].low,
                        bars[i].close, bars[i].volume);
        std::fflush(stdout);
        // An answer without bars counts too, so an empty history ends the wait in DemoBars instead
        // of running into its time limit.
        ++answers;
        return S_OK;
    }
    int answers = 0;
};

// A reply text of the trading server for a UTF-8 terminal: the server
// program made it from Windows-1251 bytes read in the ANSI code page, which
// here need not be 1251; the same code page gives the bytes back.
std::string ReasonText(BSTR reason)
{
    if (!reason)
        return "(null)";
    // For example, byte 0xCF read in code page 1252 became U+00CF. Converting back gives 0xCF,
    // which 1251 reads as U+041F. This relies on both programs using the same ANSI code page.
    const std::string bytes = comkit::Bstr::Copy(reason).ToNarrow(CP_ACP);
    return comkit::Bstr::FromNarrow(bytes.c_str(), 1251).ToNarrow(CP_UTF8);
}

// Prints every order result; `results` counts them.
class ResultSink : public comkit::implements<ResultSink, IZxResult, IZxResult2> {
public:
    STDMETHODIMP SetResult(HRESULT hr, BSTR reason) override
    {
        std::printf("result %s, reason \"%s\"\n", Hex(hr).c_str(), ReasonText(reason).c_str());
        return Done();
    }
    STDMETHODIMP SetResult2(HRESULT hr, LONG cookie, BSTR orderid, BSTR reason) override
    {
        std::printf("result %s, cookie %ld, order number %s, reason \"%s\"\n", Hex(hr).c_str(),
                    static_cast<long>(cookie), Narrow(orderid).c_str(), ReasonText(reason).c_str());
        // Kept for DemoOrders, which needs the number to move and cancel the order.
        orderNumber = Narrow(orderid);
        return Done();
    }
    // These two pick the interface a call expects: results with a cookie and order number come
    // through two(), plain ones through one(). They add no reference, so the pointer is good only
    // while the object lives.
    IZxResult* one() { return this; }
    IZxResult2* two() { return this; }
    static std::string Hex(HRESULT hr)
    {
        char text[16];
        snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
        return text;
    }
    int results = 0;
    std::string orderNumber;

private:
    // Counts refusals as well as successes: the waiting code asks whether a result came, not what
    // it said.
    HRESULT Done()
    {
        std::fflush(stdout);
        ++results;
        return S_OK;
    }
};

// Prints the portfolio's records: money, orders, trades and positions.
class PortfolioPrinter : public comkit::implements<PortfolioPrinter, IZxPortfolio> {
public:
    STDMETHODIMP SetPortfolio(BSTR portfolio, DOUBLE cash, DOUBLE leverage, DOUBLE comission, DOUBLE saldo) override
    {
        return Print("  portfolio %s: money cash %.2f, leverage %.2f, comission %.2f, saldo %.2f\n",
                     Narrow(portfolio).c_str(), cash, leverage, comission, saldo);
    }
    STDMETHODIMP SetPortfolioOrder(BSTR portfolio, BSTR symbol, ZxOrder* order) override
    {
        return Print("  portfolio %s: order %lld %s state %ld action %ld type %ld price %.2f amount %.0f filled %.0f"
                     " cookie %ld\n",
                     Narrow(portfolio).c_str(), static_cast<long long>(order->orderno), Narrow(symbol).c_str(),
                     static_cast<long>(order->state), static_cast<long>(order->action),
                     static_cast<long>(order->type), order->price, order->amount, order->filled,
                     static_cast<long>(order->cookie));
    }
    // The trade's time is not printed, so its parameter has no name.
    STDMETHODIMP SetPortfolioTrade(BSTR portfolio, BSTR symbol, LONGLONG orderid, DOUBLE price, DOUBLE amount, DATE,
                                   LONGLONG tradeno) override
    {
        return Print("  portfolio %s: trade %lld of order %lld %s %.0f at %.2f\n", Narrow(portfolio).c_str(),
                     static_cast<long long>(tradeno), static_cast<long long>(orderid), Narrow(symbol).c_str(), amount,
                     price);
    }
    STDMETHODIMP SetPortfolioOpenPos(BSTR portfolio, BSTR symbol, DOUBLE avprice, DOUBLE amount,
                                     DOUBLE planned) override
    {
        return Print("  portfolio %s: position %s %.0f at %.2f, planned %.0f\n", Narrow(portfolio).c_str(),
                     Narrow(symbol).c_str(), amount, avprice, planned);
    }

private:
    // The format is not a literal here, so match it to the arguments by hand when changing either.
    // The c_str() pointers passed in stay valid, because the temporary strings behind them live
    // until the caller's full expression ends.
    template <class... Values>
    static HRESULT Print(const char* format, Values... values)
    {
        std::printf(format, values...);
        std::fflush(stdout);
        return S_OK;
    }
};

// Serves this apartment (the server's calls back) for the given time, or
// until done() holds.
template <class Done>
void Pump(DWORD milliseconds, Done done)
{
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 is still 512
    // ms.
    const DWORD start = GetTickCount();
    // done() is tested first, so a condition that already holds returns without waiting.
    while (!done() && GetTickCount() - start < milliseconds) {
        // Wakes for a message or after 50 ms at the latest, so the condition and the time are
        // checked again even when nothing arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        // Empties the queue before waiting again, since the wait wakes for new input and not for
        // messages already seen. COM delivers calls into this apartment through these messages.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

std::string Hex(HRESULT hr)
{
    return ResultSink::Hex(hr);
}

// Asks for the six 5-minute bars of the symbol up to 12:00 of 2012-02-14
// (the simulator's 1-minute bars of that day, gathered by the data manager)
// and waits for them.
void DemoBars(IZxDataSource* source)
{
    comkit::ComPtr<comkit::Object<BarsSink>> sink;
    if (FAILED(comkit::MakeObject(sink)))
        return;
    comkit::Bstr symbol(kSymbol);
    // OLE dates count days from 1899-12-30: 40953 is 2012-02-14, and the fraction .5 is noon.
    const DATE noon = 40953.5;  // 2012-02-14 12:00:00
    std::printf("bar history: six 5-minute bars of %s up to %s\n", symbol.ToNarrow().c_str(),
                DateText(noon).c_str());
    const HRESULT hr = source->GetBars(sink.get(), symbol.get(), ZxBarInterval_5Min, noon, 6);
    std::printf("  returned %s\n", Hex(hr).c_str());
    std::fflush(stdout);
    // Only an accepted request is waited for, up to ten seconds; a lost session ends the wait
    // early.
    if (SUCCEEDED(hr))
        Pump(10000, [&] { return sink->answers > 0 || theDisconnected; });
}

// Places a limit order to buy, moves it and cancels it, then buys at the
// market; each step waits for its result, and the portfolio's records that
// follow it are printed as they come.
void DemoOrders(IZxDataSource* source)
{
    comkit::ComPtr<IZxDataSource2> source2;
    comkit::ComPtr<comkit::Object<ResultSink>> sink;
    comkit::ComPtr<comkit::Object<PortfolioPrinter>> printer;
    // Orders with a cookie and moves go through the second interface. Without it the function
    // leaves before it has registered anything, so there is nothing to undo.
    if (FAILED(source->QueryInterface(IID_IZxDataSource2, source2.put_void())) || FAILED(comkit::MakeObject(sink)) ||
        FAILED(comkit::MakeObject(printer)))
        return;
    comkit::Bstr portfolio(kPortfolio), symbol(kSymbol);
    std::printf("listen to portfolio %s\n", portfolio.ToNarrow().c_str());
    std::printf("  returned %s\n", Hex(source->AddPortfolioListener(printer.get(), portfolio.get())).c_str());
    std::fflush(stdout);
    // The condition never holds, so this serves callbacks for the full half second and lets
    // records that follow the registration print before the first order.
    Pump(500, [] { return false; });
    // `results` is the running total expected after this step, since one sink counts for all four:
    // 1, 2, 3, 4. The request is made while the argument is evaluated, so a result that arrives
    // during the call is already counted. Returns false when the request is refused or no result
    // comes within five seconds, which ends the sequence.
    auto wait = [&](HRESULT hr, int results) {
        std::printf("  returned %s\n", Hex(hr).c_str());
        std::fflush(stdout);
        if (SUCCEEDED(hr))
            Pump(5000, [&] { return sink->results >= results; });
        // The portfolio's records of this step.
        Pump(300, [] { return false; });
        return SUCCEEDED(hr) && sink->results >= results;
    };
    // Removes the listener on every return below. It is declared after the printer and the
    // portfolio text, so it is destroyed before them and its borrowed pointers are still valid.
    struct Unlisten {
        IZxDataSource* source;
        IZxPortfolio* printer;
        BSTR portfolio;
        ~Unlisten() { source->RemovePortfolioListener(printer, portfolio); }
    } unlisten{source, printer.get(), portfolio.get()};
    std::printf("place order: %s buy 5 %s at 250.50, cookie 1\n", portfolio.ToNarrow().c_str(),
                symbol.ToNarrow().c_str());
    if (!wait(source2->PlaceOrder(sink->two(), portfolio.get(), symbol.get(), 1, 2, 1, 250.5, 5, 0, 1), 1))
        return;
    // The number arrives as text but is passed on as a 64-bit integer. The same number serves the
    // move and the later cancellation.
    const LONGLONG orderno = _atoi64(sink->orderNumber.c_str());
    std::printf("move order %lld to 251.00\n", static_cast<long long>(orderno));
    if (!wait(source2->MoveOrder(sink->one(), portfolio.get(), orderno, 251.0, 0), 2))
        return;
    std::printf("cancel order %lld\n", static_cast<long long>(orderno));
    if (!wait(source->CancelOrder(sink->one(), portfolio.get(), symbol.get(), orderno), 3))
        return;
    std::printf("place order: %s buy 2 %s at the market\n", portfolio.ToNarrow().c_str(), symbol.ToNarrow().c_str());
    // The last step: nothing depends on its outcome, so the return value is unused.
    wait(source->PlaceOrder(sink->one(), portfolio.get(), symbol.get(), 1, 1, 1, 0, 2, 0), 4);
}

int Run(const wchar_t* host, int port, const wchar_t* login, const wchar_t* password, int seconds)
{
    comkit::ComPtr<IServerControl> control;
    HRESULT hr = CoCreateInstance(CLSID_ServerControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IServerControl,
                                  control.put_void());
    if (FAILED(hr)) {
        std::printf("ZarnoCom2.ServerControl not created: %s (is ZarnoCom2.exe registered?)\n", Hex(hr).c_str());
        return 1;
    }
    comkit::ComPtr<IZxVersion> version;
    comkit::Bstr versionText;
    // The version is extra information; without that interface the session goes on.
    if (SUCCEEDED(control.As(version)) && SUCCEEDED(version->GetServerVersionString(versionText.put())))
        std::printf("server version %s\n", versionText.ToNarrow().c_str());
    comkit::ComPtr<IZxDataSource> source;
    hr = CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource, source.put_void());
    if (FAILED(hr)) {
        std::printf("ZarnoCom2.ZxDataSource not created: %s\n", Hex(hr).c_str());
        return 1;
    }
    comkit::Bstr settings(L"logLevel=5");
    control->ConfigureServer(settings.get());

    comkit::ComPtr<comkit::Object<ConnectionSink>> connection;
    comkit::ComPtr<comkit::Object<MarketSink>> market;
    if (FAILED(comkit::MakeObject(connection)) || FAILED(comkit::MakeObject(market)))
        return 1;
    // Registered before connecting, so that an event raised during the connect call is not missed.
    source->AddConnectionListener(connection.get());

    comkit::Bstr hostText(host), loginText(login), passwordText(password);
    std::printf("connect %s:%d as %s\n", hostText.ToNarrow().c_str(), port, loginText.ToNarrow().c_str());
    // The interface takes the port as a signed 16-bit number: 40000 is passed as -25536, with the
    // same bits.
    hr = control->connect(hostText.get(), static_cast<SHORT>(port), loginText.get(), passwordText.get());
    std::printf("connect returned %s\n", Hex(hr).c_str());
    std::fflush(stdout);
    int exitCode = 0;
    if (SUCCEEDED(hr)) {
        // A success code means only that the attempt has begun; the session itself is reported by
        // an event. If neither event comes within ten seconds, the run ends with "no session" and
        // exit code 1.
        Pump(10000, [] { return theConnected || theDisconnected; });
        if (theConnected) {
            comkit::Bstr symbol(kSymbol);
            // The listener is added while the arguments are evaluated, so this line prints after
            // the call has returned.
            std::printf("listen to quotes of %s: %s\n", symbol.ToNarrow().c_str(),
                        Hex(source->AddQuoteListener(market.get(), symbol.get())).c_str());
            std::printf("listen to trades of %s: %s\n", symbol.ToNarrow().c_str(),
                        Hex(source->AddTradesListener(market.get(), symbol.get())).c_str());
            std::printf("listen to the book of %s: %s\n", symbol.ToNarrow().c_str(),
                        Hex(source->AddBidsListener(market.get(), symbol.get())).c_str());
            std::fflush(stdout);
            // Half of SECONDS passes before the bar and order steps and half after them: 2500 ms
            // each for the default 5. The time those steps take comes on top.
            Pump(static_cast<DWORD>(seconds) * 1000 / 2, [] { return theDisconnected; });
            if (!theDisconnected)
                DemoBars(source.get());
            if (!theDisconnected)
                DemoOrders(source.get());
            Pump(static_cast<DWORD>(seconds) * 1000 / 2, [] { return theDisconnected; });
            // Removed whether or not the session still runs, while the market sink and the symbol
            // text still exist.
            source->RemoveQuoteListener(market.get(), symbol.get());
            source->RemoveTradesListener(market.get(), symbol.get());
            source->RemoveBidsListener(market.get(), symbol.get());
            if (!theDisconnected) {
                std::printf("disconnect\n");
                control->disconnect();
                // Gives the Disconnected event up to five seconds to arrive and print before its
                // listener is removed below.
                Pump(5000, [] { return theDisconnected; });
            }
        } else {
            std::printf("no session\n");
            exitCode = 1;
        }
    } else {
        exitCode = 1;
    }
    // Every path after the registration leads here; the earlier returns happen before there is a
    // listener to remove.
    source->RemoveConnectionListener(connection.get());
    return exitCode;
}

}  // namespace

// Exit codes: 2 for too few arguments, 1 when an object could not be created or no session came
// up, otherwise 0.
int wmain(int argc, wchar_t** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: zxcom_demo HOST PORT LOGIN PASSWORD [SECONDS]\n");
        return 2;
    }
    // Text that is not a number gives 0, which skips the two timed waits but not the steps between
    // them.
    const int seconds = argc > 5 ? _wtoi(argv[5]) : 5;
    // A single-threaded apartment makes the server's callbacks arrive through this thread's
    // message queue, which Pump serves.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Run's smart pointers release their interfaces when it returns, which has to happen before
    // CoUninitialize.
    const int exitCode = Run(argv[1], _wtoi(argv[2]), argv[3], argv[4], seconds);
    CoUninitialize();
    return exitCode;
}
