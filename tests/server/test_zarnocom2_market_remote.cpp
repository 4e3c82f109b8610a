// The quote road through the real server program: ZarnoCom2.exe started by
// COM, connected to the simulated trading server of this test, its
// securities cache loaded from the simulator's directory; this process and
// a client helper process subscribe through COM, and the records the
// simulator pushes reach both, field by field, with the program's log
// lines; the removal of a symbol's last listener sends "REMOVE". Orders
// placed, moved and cancelled through the program reach the simulated order
// book and their results come back, and the portfolio's records (money,
// orders, trades, positions) reach a listener of this process. The one-shot
// requests of a client process get their answers converted, with the array
// rules for no records.
#include <gtest/gtest.h>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_bars.h"
#include "zxsim_login.h"
#include "zxsim_portfolio.h"
#include "zxsim_streams.h"

#include <tlhelp32.h>

#include "market_records.h"
#include "market_support.h"
#include "order_support.h"
#include "request_support.h"
#include "server_test_support.h"
#include "sim_directory.h"
#include "sim_history.h"

using namespace servertest;

namespace {

using market::Call;
using zxsim::Stream;
using SinkPtr = comkit::ComPtr<comkit::Object<market::Sink>>;

DWORD RunServer(const std::wstring& arguments)
{
    std::wstring line = L"\"" + WindowsPath(ZX_SERVER_EXE) + L"\" " + arguments;
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError();
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xDEAD);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

class ZarnoCom2MarketRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        theSetup = EnsureProxyStub(ZX_MAIN_PROXY_DLL);
        if (SUCCEEDED(theSetup))
            theSetup = static_cast<HRESULT>(RunServer(L"/RegServer"));
    }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override
    {
        ASSERT_EQ(S_OK, theSetup);
        logFolder = MakeTempFolder(L"zxmkt");
        ASSERT_GT(sim.start(0), 0);
        // DEMO03 trades on RTS_FUT, the exchange that moves orders.
        zxsim::LoginConfig login;
        login.portfolios.push_back("RTS_FUT\tDEMO03\t1");
        zxsim::add_login(sim, login);
        book.add("DEMO01", 1e6);
        book.add("DEMO03", 1e6);
        RouteGuide(sim);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ServerControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IServerControl,
                                         control.put_void()));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZxDataSource, nullptr, CLSCTX_LOCAL_SERVER, IID_IZxDataSource,
                                         source.put_void()));
        ASSERT_EQ(S_OK, source.As(source2));
        ASSERT_EQ(S_OK, comkit::MakeObject(listener));
        ASSERT_EQ(S_OK, source->AddConnectionListener(listener.get()));
        comkit::Bstr settings((L"logFilePath=" + logFolder + L";logLevel=5;pingTimeout=60").c_str());
        ASSERT_EQ(S_OK, control->ConfigureServer(settings.get()));
        comkit::Bstr host(L"127.0.0.1"), user(L"demo"), secret(L"demo");
        ASSERT_EQ(S_OK, control->connect(host.get(), static_cast<SHORT>(sim.port()), user.get(), secret.get()));
        ASSERT_TRUE(PumpUntil([&] { return !listener->events.empty(); }, 8000));
        ASSERT_EQ((Events{"C"}), listener->Take());
    }

    void TearDown() override
    {
        if (helper) {
            TerminateProcess(helper, 1);
            CloseHandle(helper);
        }
        if (helperDone)
            CloseHandle(helperDone);
        if (source && listener)
            source->RemoveConnectionListener(listener.get());
        listener.Reset();
        source2.Reset();
        source.Reset();
        control.Reset();
        // The program stays up for good: this test started it, this test ends it
        // (through its message loop: see EndServerProcesses).
        EndServerProcesses();
        sim.stop();
        DeleteFileW(helperFile.c_str());
        RemoveFolder(logFolder);
    }

    bool WaitCommand(Stream stream, const std::string& line)
    {
        return PumpUntil([&] {
            for (const std::string& command : streams.commands(stream))
                if (command == line)
                    return true;
            return false;
        });
    }

    // A client process subscribed to SBER for kinds; set helperDone after
    // `expected` calls.
    void StartHelper(const wchar_t* kinds, int expected)
    {
        const std::wstring tag = std::to_wstring(GetCurrentProcessId());
        const std::wstring readyName = L"ZxSrvMarketReady-" + tag, doneName = L"ZxSrvMarketDone-" + tag;
        helperFile = logFolder + L"-helper.txt";
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        helperDone = CreateEventW(nullptr, TRUE, FALSE, doneName.c_str());
        std::wstring line = L"\"" + BesideThisExe(L"zx_market_client_helper.exe") + L"\" " + readyName + L" " +
                            doneName + L" SBER " + kinds + L" \"" + helperFile + L"\" " + std::to_wstring(expected);
        STARTUPINFOW startup = {sizeof startup};
        PROCESS_INFORMATION process;
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        CloseHandle(process.hThread);
        helper = process.hProcess;
        HANDLE waits[2] = {ready, helper};
        DWORD index = 9;
        EXPECT_EQ(S_OK, CoWaitForMultipleHandles(0, 10000, 2, waits, &index));
        EXPECT_EQ(0u, index) << "the helper could not subscribe";
        CloseHandle(ready);
    }

    std::vector<std::string> HelperLines()
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileText(helperFile));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::vector<Call> HelperCalls()
    {
        std::vector<Call> calls;
        std::istringstream in(ReadFileText(helperFile));
        for (std::string line; std::getline(in, line);) {
            Call call;
            EXPECT_TRUE(market::DecodeCall(line, &call)) << line;
            calls.push_back(call);
        }
        return calls;
    }

    static HRESULT theSetup;
    zxsim::Server sim;
    zxsim::Streams streams{sim};
    zxsim::Portfolios book{sim};
    comkit::ComPtr<IServerControl> control;
    comkit::ComPtr<IZxDataSource> source;
    comkit::ComPtr<IZxDataSource2> source2;
    ListenerPtr listener;
    std::wstring logFolder, helperFile;
    HANDLE helper = nullptr, helperDone = nullptr;
};
HRESULT ZarnoCom2MarketRemote::theSetup = S_OK;

TEST_F(ZarnoCom2MarketRemote, QuotesBooksAndTradesReachEveryClientThroughTheProgram)
{
    comkit::Bstr sber(L"SBER");
    SinkPtr own;
    ASSERT_EQ(S_OK, comkit::MakeObject(own));
    ASSERT_EQ(S_OK, source2->AddQuoteListener(own->quotes2(), sber.get()));
    ASSERT_EQ(S_OK, source->AddBidsListener(own->bids(), sber.get()));
    ASSERT_EQ(S_OK, source->AddTradesListener(own->ticks(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(WaitCommand(Stream::Orders, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(WaitCommand(Stream::Trades, "ADD 0 MICEX SBER"));

    // A symbol outside the loaded directory is refused.
    comkit::Bstr unknown(L"NOSUCH");
    EXPECT_EQ(E_FAIL, source2->AddQuoteListener(own->quotes2(), unknown.get()));

    ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(1))));
    ASSERT_TRUE(streams.push(Stream::Orders, zxsim::book_group(0, market::SimBookNo(1))));
    ASSERT_TRUE(PumpUntil([&] { return own->calls.size() == 2; }));
    // The second client joins: the cached quote and book at once, then the
    // next updates.
    StartHelper(L"2B", 4);
    ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(2))));
    ASSERT_TRUE(streams.push(Stream::Orders, zxsim::book_group(0, market::SimBookNo(2))));
    ASSERT_TRUE(streams.push(Stream::Trades, market::TradesGroup(0, 1, 3)));
    ASSERT_TRUE(PumpUntil([&] { return own->calls.size() == 5; }));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helperDone, 5000));

    std::vector<Call> quotes, books, trades;
    for (const Call& call : own->calls)
        (call.kind == '2' ? quotes : call.kind == 'B' ? books : trades).push_back(call);
    ASSERT_EQ(2u, quotes.size());
    ASSERT_EQ(2u, books.size());
    ASSERT_EQ(1u, trades.size());
    for (int n = 1; n <= 2; ++n) {
        market::ExpectQuote2(market::Quote2No(n), quotes[n - 1].quote2);
        market::ExpectLevels(market::BidsNo(n), books[n - 1].bids);
        market::ExpectLevels(market::AsksNo(n), books[n - 1].asks);
    }
    market::ExpectTicks({market::TickNo(1), market::TickNo(2), market::TickNo(3)}, trades[0].ticks);

    const std::vector<Call> helperCalls = HelperCalls();
    std::vector<Call> helperQuotes, helperBooks;
    for (const Call& call : helperCalls)
        (call.kind == '2' ? helperQuotes : helperBooks).push_back(call);
    ASSERT_EQ(2u, helperQuotes.size());
    ASSERT_EQ(2u, helperBooks.size());
    for (int n = 1; n <= 2; ++n) {
        market::ExpectQuote2(market::Quote2No(n), helperQuotes[n - 1].quote2);
        market::ExpectLevels(market::BidsNo(n), helperBooks[n - 1].bids);
    }

    // The program logged the fan-out.
    const std::string log = ReadFileText(logFolder + L"\\zarnocom2.log");
    EXPECT_NE(std::string::npos, log.find("CZxDataSource::AddQuoteListener2  "));
    EXPECT_NE(std::string::npos, log.find("CZxDataSource::QuoteSymbol::SetQuote2..  "));
    EXPECT_NE(std::string::npos, log.find("CZxDataSource::BidSymbol::SetBids [MICEX, SBER] done."));
    EXPECT_NE(std::string::npos, log.find("::add_trades [0 / 3][ MICEX|SBER|"));

    // This client leaves. Trades had no other listener: "REMOVE"; quotes
    // and books keep their subscriptions for the helper. (Dead clients are
    // covered against the test server: killing ZarnoCom2.exe after it has
    // called a dead client leaves Wine's class registration of the program
    // stale for the tests that follow.)
    ASSERT_EQ(S_OK, source2->RemoveQuoteListener(own->quotes2(), sber.get()));
    ASSERT_EQ(S_OK, source->RemoveBidsListener(own->bids(), sber.get()));
    ASSERT_EQ(S_OK, source->RemoveTradesListener(own->ticks(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Trades, "REMOVE 0 MICEX SBER"));
    PumpFor(100);
    EXPECT_EQ(std::vector<std::string>{"ADD 0 MICEX SBER"}, streams.commands(Stream::Quotes));
    EXPECT_EQ(std::vector<std::string>{"ADD 0 MICEX SBER"}, streams.commands(Stream::Orders));
}

// Order entry from this client process: each result arrives once, with the
// order number the server gave; the simulator saw each request line as the
// data manager builds it from the client's arguments.
TEST_F(ZarnoCom2MarketRemote, AnOrderIsPlacedMovedAndCancelledThroughTheProgram)
{
    comkit::ComPtr<comkit::Object<orders::ResultSink>> sink;
    ASSERT_EQ(S_OK, comkit::MakeObject(sink));
    comkit::Bstr demo01(L"DEMO01"), demo03(L"DEMO03"), sber(L"SBER");
    comkit::ComPtr<comkit::Object<orders::PortfolioSink>> portfolio;
    ASSERT_EQ(S_OK, comkit::MakeObject(portfolio));
    ASSERT_EQ(S_OK, source->AddPortfolioListener(portfolio.get(), demo03.get()));
    ASSERT_TRUE(PumpUntil([&] { return !portfolio->calls.empty(); }));
    ASSERT_EQ(S_OK, source2->PlaceOrder(sink->two(), demo03.get(), sber.get(), 1, 2, 1, 250.5, 4, 0, 42));
    ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() == 1; }));
    ASSERT_EQ(S_OK, source2->MoveOrder(sink->one(), demo03.get(), 1000001, 251.25, 0));
    ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() == 2; }));
    ASSERT_EQ(S_OK, source->CancelOrder(sink->one(), demo03.get(), sber.get(), 1000001));
    ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() == 3; }));
    // Moving is offered for RTS_FUT portfolios only.
    EXPECT_EQ(E_NOTIMPL, source2->MoveOrder(sink->one(), demo01.get(), 1000001, 1, 0));
    // A market purchase fills at once: a trade and a position follow.
    ASSERT_EQ(S_OK, source->PlaceOrder(sink->one(), demo03.get(), sber.get(), 1, 1, 1, 0, 2, 0));
    ASSERT_TRUE(PumpUntil([&] { return sink->calls.size() == 4 && portfolio->Of('M').size() == 2; }));
    PumpFor(100);
    EXPECT_EQ((std::vector<std::string>{
                  "R2 00000000 42 1000001 " + orders::ReasonOf(orders::kDone),
                  "R 00000000 " + orders::ReasonOf(orders::kDone),
                  "R 00000000 " + orders::ReasonOf(orders::kWillCancel),
                  "R 00000000 " + orders::ReasonOf(orders::kDone),
              }),
              sink->calls);
    const std::string limit = "O DEMO03 SBER id=1000001 no=1000001 state=";
    const std::string market = "O DEMO03 SBER id=1000002 no=1000002 state=";
    const std::string marks = " mask=0 cookie=0 reserved=0 members=null";
    EXPECT_EQ((std::vector<std::string>{
                  "M DEMO03 cash=1e+06 leverage=1 comission=0 saldo=1e+06",
                  limit + "1 action=1 type=2 validity=1 price=250.5 amount=4 stop=0 filled=0 mask=0 cookie=42"
                          " reserved=0 members=null",
                  limit + "1 action=1 type=2 validity=1 price=251.25 amount=4 stop=0 filled=0 mask=0 cookie=42"
                          " reserved=0 members=null",
                  limit + "4 action=1 type=2 validity=1 price=251.25 amount=4 stop=0 filled=0 mask=0 cookie=42"
                          " reserved=0 members=null",
                  market + "1 action=1 type=1 validity=1 price=0 amount=2 stop=0 filled=0" + marks,
                  market + "5 action=1 type=1 validity=1 price=0 amount=2 stop=0 filled=2" + marks,
                  "T DEMO03 SBER order=1000002 price=100 amount=2 tradeno=5000001",
                  "P DEMO03 SBER avprice=100 amount=2 planned=0",
                  "M DEMO03 cash=999800 leverage=1 comission=0 saldo=999800",
              }),
              portfolio->calls);
    EXPECT_EQ(S_OK, source->RemovePortfolioListener(portfolio.get(), demo03.get()));
    EXPECT_TRUE(PumpUntil([&] { return !book.is_open("DEMO03"); }));
    const std::vector<zxsim::SimOrder> placed = book.orders("DEMO03");
    ASSERT_EQ(2u, placed.size());
    EXPECT_EQ(251.25, placed[0].price);
    EXPECT_EQ(zxsim::kOrderCancelled, placed[0].state);
    EXPECT_EQ(zxsim::kOrderFilled, placed[1].state);

    std::vector<std::string> lines;
    for (const zxsim::Request& request : sim.requests())
        if (request.path.find("-order") != std::string::npos)
            lines.push_back(request.method + " " + request.target + " " + request.version);
    EXPECT_EQ((std::vector<std::string>{
                  "GET /zx2/place-order.php?portfolio=DEMO03&exchange=MICEX&security=SBER&action=BUY&type=LIMIT"
                  "&validity=DAY&price=250.500000&stop_price=0.000000&amount=4&ext_order_id=42&SID=sim0001 HTTP/1.0",
                  "GET /zx2/move-order.php?portfolio=DEMO03&orderno=1000001&price=251.250000&forced=0&SID=sim0001"
                  " HTTP/1.0",
                  "GET /zx2/cancel-order.php?portfolio=DEMO03&exchange=MICEX&security=SBER&orderno=1000001"
                  "&ordertype=BASIC&SID=sim0001 HTTP/1.0",
                  "GET /zx2/place-order.php?portfolio=DEMO03&exchange=MICEX&security=SBER&action=BUY&type=MARKET"
                  "&validity=DAY&price=0.000000&stop_price=0.000000&amount=2&ext_order_id=0&SID=sim0001 HTTP/1.0",
              }),
              lines);
    const std::string log = ReadFileText(logFolder + L"\\zarnocom2.log");
    EXPECT_NE(std::string::npos,
              log.find("CZxDataSource::PlaceOrder : !DEMO03 (1|2) [N/A|SBER]=> 250.500000, 4.000000 , stop= 0.000000 , "
                       "{42} "))
        << log;
    EXPECT_NE(std::string::npos, log.find("set_portfolio_trades [DEMO03] _done.")) << log;
}

// The one-shot requests of a client process (the helper's request mode:
// SBER with history, GAZP without) through the program: each answer once,
// its records field by field as converted; no trades come as an array of
// none, no bars as a null array; a cancelled bar request stays unanswered,
// a count of 0 is refused. The simulator answered one bar download at a
// time.
TEST_F(ZarnoCom2MarketRemote, OneShotRequestsOfAClientArriveConvertedWithTheirArrayRules)
{
    RouteTradeHistory(sim);
    zxsim::BarStore store(sim);
    // Slow enough that downloads asked together would overlap.
    store.set_delay(50);
    StoreMinuteBars(store);

    StartHelper(L"R", 6);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helperDone, 60000));
    PumpFor(300);

    using requests::Answer;
    using requests::DateOn14th;
    Answer trades, noTrades, bars, noBars, symbols, portfolios;
    trades.kind = noTrades.kind = 'T';
    bars.kind = noBars.kind = 'B';
    symbols.kind = 'S';
    portfolios.kind = 'P';
    trades.symbol = bars.symbol = "SBER";
    noTrades.symbol = noBars.symbol = "GAZP";
    bars.interval = noBars.interval = ZxBarInterval_1Min;
    noBars.null = true;
    trades.count = 2;
    trades.ticks = {{DateOn14th(10, 10, 0), 10.5, 3, 12, 1, 0}, {DateOn14th(10, 9, 59), 10.25, 4, 11, 0, 5.5}};
    bars.count = 3;
    for (int n = 10; n > 7; --n)
        bars.bars.push_back({DateOn14th(10, n, 0), double(n), n + 1.0, n - 1.0, n + 0.5, 10.0 * n, 100.0 + n});
    symbols.count = 3;
    const char* directory[3][5] = {{"GAZP", "Gazprom", "Gazprom ao", "S", "MICEX"},
                                   {"SBER", "Sberbank", "Sberbank ao", "S", "MICEX"},
                                   {"GAZP", "Gazprom fut", "Gazprom futures", "F", "FORTS"}};
    for (const auto& entry : directory) {
        requests::Symbol symbol = {};
        symbol.symbol = entry[0];
        symbol.short_name = entry[1];
        symbol.long_name = entry[2];
        symbol.type = entry[3];
        symbol.sec_exch_name = entry[4];
        symbol.extIdNull = true;
        symbol.record.decimals = 2;
        symbol.record.lot_size = 1;
        symbol.record.punkt = 1;
        symbols.symbols.push_back(symbol);
    }
    portfolios.count = 3;
    portfolios.portfolios = {{"DEMO01", "MICEX"}, {"DEMO02", "FORTS"}, {"DEMO03", "RTS_FUT"}};
    portfolios.entries.resize(3);
    for (int i = 0; i < 3; ++i)
        portfolios.entries[i].status = i == 0 ? 2 : 1;

    std::vector<std::string> results, answers;
    for (const std::string& line : HelperLines())
        (line.compare(0, 2, "R ") == 0 ? results : answers).push_back(line);
    EXPECT_EQ((std::vector<std::string>{
                  "R name=Sberbank 0x00000000", "R name=NOSUCH 0x00000000", "R symbols 0x00000000",
                  "R portfolios 0x00000000", "R trades 0x00000000", "R cancel-trades 0x00000000",
                  "R trades-none 0x00000000", "R bars 0x00000000", "R bars-day 0x00000000",
                  "R cancel-bars 0x00000000", "R bars-none 0x00000000", "R bars-zero 0x80070057"}),
              results);
    // The answers come in the order their replies complete.
    std::vector<std::string> expected;
    for (const Answer* answer : {&symbols, &portfolios, &trades, &noTrades, &bars, &noBars})
        expected.push_back(requests::AnswerLine(*answer));
    std::sort(expected.begin(), expected.end());
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(expected, answers);
    EXPECT_EQ(1, store.most_at_once());
}

}  // namespace
