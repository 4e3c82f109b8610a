// C++ exceptions where outside code calls the server program, in one
// process: a COM method answers E_OUTOFMEMORY (std::bad_alloc) or E_FAIL
// (anything else) with an ERROR line naming it; a data-manager callback
// drops what it was delivering with an ERROR line and returns normally.
// Memory runs out through the test's own operator new (allocation_failure.h):
// the first allocation of the call fails, as a string or container sees it.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "../utils/test_support.h"
#include "allocation_failure.h"
#include "bstr.h"
#include "com_ptr.h"
#include "data_source.h"
#include "data_source_market.h"
#include "data_source_orders.h"
#include "data_source_portfolio.h"
#include "exception_boundary.h"
#include "logger.h"
#include "market_support.h"
#include "order_support.h"
#include "securities_cache.h"
#include "server_control.h"
#include "server_test_support.h"

namespace {

using servertest::FailNextAllocations;
using servertest::FailedAllocations;

struct ComApartment : ::testing::Environment {
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        InstallExceptionBoundaries();  // as the program's entry does
    }
    void TearDown() override { CoUninitialize(); }
};
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

int theFakeSession;
zx_dm_connection* const kSession = reinterpret_cast<zx_dm_connection*>(&theFakeSession);

// A connection listener that runs onConnected inside Connected.
class ConnectionSink : public comkit::implements<ConnectionSink, IZxConnection> {
public:
    STDMETHODIMP Connected() override
    {
        if (onConnected)
            onConnected();
        return S_OK;
    }
    STDMETHODIMP Disconnected(BSTR) override { return S_OK; }
    std::function<void()> onConnected;
};

class ExceptionBoundaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, comkit::MakeObject(control));
        ASSERT_EQ(S_OK, comkit::MakeObject(source));
        ASSERT_EQ(S_OK, comkit::MakeObject(sink));
        ASSERT_EQ(S_OK, comkit::MakeObject(listener));
        ASSERT_EQ(S_OK, comkit::MakeObject(result));
        ASSERT_EQ(S_OK, comkit::MakeObject(holder));
        // The control object opened a log of its own; the test reads this one.
        folder = zxtest::MakeTempFolder("boundary");
        Utils::CloseLogger();
        Utils::InitLogger(5, folder.c_str(), "zarnocom2.log");
        SetErrorInfo(0, nullptr);
    }
    void TearDown() override
    {
        FailNextAllocations(0);
        theConnection = nullptr;
        listener.Reset();
        result.Reset();
        holder.Reset();
        sink.Reset();
        ForgetAllPortfolioListeners();
        source.Reset();
        control.Reset();
        Utils::CloseLogger();
    }
    std::string Log() { return zxtest::ReadFile(folder + "\\zarnocom2.log"); }

public:  // for the tables' calls
    comkit::ComPtr<comkit::NoLockObject<CServerControl>> control;
    comkit::ComPtr<comkit::NoLockObject<CZxDataSource>> source;
    comkit::ComPtr<comkit::NoLockObject<market::Sink>> sink;
    comkit::ComPtr<comkit::NoLockObject<ConnectionSink>> listener;
    comkit::ComPtr<comkit::NoLockObject<orders::ResultSink>> result;
    comkit::ComPtr<comkit::NoLockObject<orders::PortfolioSink>> holder;
    comkit::Bstr symbol{L"SBER"};
    // Longer than a string's own room: its narrow copy allocates.
    comkit::Bstr portfolio{L"PORTFOLIO-WITH-A-LONG-NAME"};
    std::string folder;
};

struct MethodCall {
    const char* method;  // as the ERROR line names it
    std::function<HRESULT(ExceptionBoundaryTest&)> call;
};

// Each method's first allocation fails: the method answers E_OUTOFMEMORY
// with its ERROR line and no error information.
TEST_F(ExceptionBoundaryTest, MethodsAnswerOutOfMemoryForBadAlloc)
{
    using T = ExceptionBoundaryTest;
    const MethodCall calls[] = {
        {"CServerControl::connect",
         [](T& t) {
             comkit::Bstr host(L"127.0.0.1"), login(L"demo"), password(L"demo");
             return t.control->connect(host.get(), 1, login.get(), password.get());
         }},
        {"CServerControl::disconnect", [](T& t) { return t.control->disconnect(); }},
        {"CServerControl::ConfigureServer",
         [](T& t) {
             comkit::Bstr parameters(L"pingTimeout=7");
             return t.control->ConfigureServer(parameters.get());
         }},
        {"CZxDataSource::AddConnectionListener",
         [](T& t) { return t.source->AddConnectionListener(t.listener.get()); }},
        {"CZxDataSource::RemoveConnectionListener",
         [](T& t) { return t.source->RemoveConnectionListener(t.listener.get()); }},
        {"CZxDataSource::AddTradesListener",
         [](T& t) { return t.source->AddTradesListener(t.sink->ticks(), t.symbol.get()); }},
        {"CZxDataSource::RemoveTradesListener",
         [](T& t) { return t.source->RemoveTradesListener(t.sink->ticks(), t.symbol.get()); }},
        {"CZxDataSource::AddQuoteListener",
         [](T& t) { return t.source->AddQuoteListener(t.sink->quotes(), t.symbol.get()); }},
        {"CZxDataSource::AddQuoteListener (2Interface)",
         [](T& t) { return t.source->AddQuoteListener(t.sink->quotes2(), t.symbol.get()); }},
        {"CZxDataSource::RemoveQuoteListener",
         [](T& t) { return t.source->RemoveQuoteListener(t.sink->quotes2(), t.symbol.get()); }},
        {"CZxDataSource::AddBidsListener",
         [](T& t) { return t.source->AddBidsListener(t.sink->bids(), t.symbol.get()); }},
        {"CZxDataSource::RemoveBidsListener",
         [](T& t) { return t.source->RemoveBidsListener(t.sink->bids(), t.symbol.get()); }},
        {"CZxDataSource::PlaceOrder",
         [](T& t) { return t.source->PlaceOrder(t.result->one(), t.portfolio.get(), t.symbol.get(), 1, 2, 1, 1, 1, 0); }},
        {"CZxDataSource::PlaceOrder",
         [](T& t) {
             return t.source->PlaceOrder(t.result->two(), t.portfolio.get(), t.symbol.get(), 1, 2, 1, 1, 1, 0, 0);
         }},
        {"CZxDataSource::CancelOrder",
         [](T& t) { return t.source->CancelOrder(t.result->one(), t.portfolio.get(), t.symbol.get(), 1); }},
        {"CZxDataSource::MoveOrder", [](T& t) { return t.source->MoveOrder(t.result->one(), t.portfolio.get(), 1, 1, 0); }},
        {"CZxDataSource::AddPortfolioListener",
         [](T& t) { return t.source->AddPortfolioListener(t.holder.get(), t.portfolio.get()); }},
        {"CZxDataSource::RemovePortfolioListener",
         [](T& t) { return t.source->RemovePortfolioListener(t.holder.get(), t.portfolio.get()); }},
    };
    // A session, so that the market methods get as far as their first
    // allocation (none reaches the data manager).
    theConnection = kSession;
    for (const MethodCall& each : calls) {
        SCOPED_TRACE(each.method);
        FailNextAllocations(1);
        EXPECT_EQ(E_OUTOFMEMORY, each.call(*this));
        EXPECT_EQ(1, FailedAllocations());
        FailNextAllocations(0);
        const std::string line = std::string("ERROR : ") + each.method +
                                 ": C++ exception (std::bad_alloc); answered 0x8007000e \r\n";
        EXPECT_NE(Log().find(line), std::string::npos) << Log();
        EXPECT_EQ("(none)", servertest::ErrorText());
    }
}

// Any other exception answers E_FAIL, with the ERROR line and, as every
// E_FAIL of the data source, error information naming the method.
TEST_F(ExceptionBoundaryTest, OtherExceptionsAnswerFailWithErrorInformation)
{
    theConnection = kSession;  // so the new listener is told Connected at once
    listener->onConnected = [] { throw std::runtime_error("thrown by the sink"); };
    EXPECT_EQ(E_FAIL, source->AddConnectionListener(listener.get()));
    EXPECT_NE(Log().find("ERROR : CZxDataSource::AddConnectionListener: C++ exception (thrown by the sink); "
                         "answered 0x80004005 \r\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ("CZxDataSource::AddConnectionListener: thrown by the sink", servertest::ErrorText());
}

// Callbacks the data manager makes: the first allocation fails, the callback
// returns to it normally after its ERROR line, and what it was building is
// not used (a directory or accounts load fails and still ends).
TEST_F(ExceptionBoundaryTest, DataManagerCallbacksDropTheUpdateAndReturn)
{
    CZxDataSource::TradeSymbol trades;
    CZxDataSource::QuoteSymbol quotes(CZxDataSource::kQuoteSymbol);
    CZxDataSource::QuoteSymbol quotes2(CZxDataSource::kQuote2Symbol);
    CZxDataSource::BidSymbol book;
    SecuritiesCache guideCache, accountsCache;
    const zx_dm_trade trade = {};
    const zx_dm_quote quote = {};
    const zx_dm_book_row row = {'B', 10.0, 1.0};
    char text[] = "SBER";
    zx_dm_security security = {};
    security.symbol = text;
    zx_dm_guide guide = {};
    guide.securities = &security;
    guide.count = 1;
    zx_dm_account account = {text, text, text, text, 0};
    zx_dm_info info = {};
    // A portfolio listener as AddPortfolioListener makes it.
    auto* listener = new CZxDataSource::PortfolioListener{};
    listener->sink = holder.get();
    holder->AddRef();
    listener->portfolio = "DEMO01";
    listener->listed = true;
    list_add_tail(&listener->link, &source->portfolioListeners);
    const zx_dm_money money = {};
    zx_dm_order order = {};
    order.security = text;
    zx_dm_portfolio_trade portfolioTrade = {};
    portfolioTrade.security = text;
    zx_dm_position position = {};
    position.security = text;
    // Room for the row already, so that the book's first allocation is the
    // fan-out's (a failed room would be answered without an exception).
    ASSERT_EQ(S_OK, FillBook(&book, &row, 1));

    struct Callback {
        const char* name;
        std::function<void()> call;
        const char* consequence;
    };
    const Callback callbacks[] = {
        {"CServerControl::dm_status_callback",
         [&] { CServerControl::dm_status_callback(control.get(), nullptr, ZX_DM_STATE_RESOLVING, 0); },
         "rest of the status report skipped"},
        {"CServerControl::dm_ping_listener", [&] { CServerControl::dm_ping_listener(control.get(), nullptr, 0, &info); },
         "ping report dropped"},
        {"::add_trades", [&] { add_trades(&trades, nullptr, 0, "MICEX", "SBER", &trade, 1); }, "trades dropped"},
        {"::set_quote", [&] { set_quote(&quotes, nullptr, 0, "MICEX", "SBER", &quote); }, "quote dropped"},
        {"::set_quote2", [&] { set_quote2(&quotes2, nullptr, 0, "MICEX", "SBER", &quote); }, "quote dropped"},
        // An empty book: sorting rows first asks for a buffer without
        // throwing (and sorts without one when refused).
        {"::set_bids", [&] { set_bids(&book, nullptr, 0, "MICEX", "SBER", &row, 0); }, "book dropped"},
        {"load_guide", [&] { load_guide(&guideCache, nullptr, 0, &guide); }, "symbol directory not loaded"},
        {"load_accounts", [&] { load_accounts(&accountsCache, nullptr, 0, &account, 1); }, "accounts not loaded"},
        {"set_portfolio", [&] { set_portfolio(listener, nullptr, 0, "DEMO01", &money); },
         "the portfolio's money is not delivered"},
        {"set_portfolio_orders", [&] { set_portfolio_orders(listener, nullptr, 0, "DEMO01", &order, 1); },
         "the portfolio's orders are not delivered"},
        {"set_portfolio_trades", [&] { set_portfolio_trades(listener, nullptr, 0, "DEMO01", &portfolioTrade, 1); },
         "the portfolio's trades are not delivered"},
        {"set_portfolio_opos", [&] { set_portfolio_opos(listener, nullptr, 0, "DEMO01", &position, 1); },
         "the portfolio's positions are not delivered"},
        // The sink's reference, given to the command, is released uncalled.
        {"set_result2",
         [&] {
             result->two()->AddRef();
             set_result2(result->two(), nullptr, 0, "DEMO01", "MICEX", "SBER", 1000001, "done", 7);
         },
         "the command's result is not delivered"},
    };
    for (const Callback& each : callbacks) {
        SCOPED_TRACE(each.name);
        FailNextAllocations(1);
        EXPECT_NO_THROW(each.call());
        EXPECT_EQ(1, FailedAllocations());
        FailNextAllocations(0);
        const std::string line = std::string("ERROR : ") + each.name + ": C++ exception (std::bad_alloc); " +
                                 each.consequence + " \r\n";
        EXPECT_NE(Log().find(line), std::string::npos) << Log();
    }
    // Neither cache is published; the loader waiting for the directory is
    // released all the same.
    EXPECT_EQ(nullptr, theSecuritiesCache);
    EXPECT_EQ(-1, guideCache.loadStatus);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(guideCache.directoryArrived, 0));
    EXPECT_EQ(-1, accountsCache.loadStatus);
    EXPECT_TRUE(accountsCache.accounts.empty());
    EXPECT_TRUE(result->calls.empty());
    EXPECT_TRUE(holder->calls.empty());
    int destroyed = 0;
    result->destroyed = &destroyed;
    result.Reset();
    EXPECT_EQ(1, destroyed);
    delete[] book.bids;
    delete[] book.asks;
}

}  // namespace
