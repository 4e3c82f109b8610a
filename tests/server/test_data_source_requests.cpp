// CZxDataSource's one-shot requests in one process: the record conversions,
// then symbol names, the directory, the portfolio list, trade history and
// bar history through the real data manager against the simulated trading
// server; refusals, cancellations and the end of a session with requests
// still waiting.
#include "sim_fixture.h"

#include <climits>
#include <cstddef>

#include "com_ptr.h"
#include "com_test_support.h"
#include "data_source.h"
#include "data_source_market.h"
#include "data_source_requests.h"
#include "data_source_session.h"
#include "request_support.h"
#include "securities_cache.h"
#include "sim_directory.h"
#include "sim_history.h"
#include "zxsim_bars.h"
#include "zxsim_queries.h"

namespace {

using servertest::ExpectError;

using requests::Answer;
using requests::DateOn14th;
using requests::Packed;
using servertest::StoreMinuteBars;

// Registered during static initialisation, before the tests run. The pointer exists just to make
// that call happen; the test framework owns and deletes the environment.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new servertest::ComApartment);

using SinkPtr = comkit::ComPtr<comkit::NoLockObject<requests::Sink>>;

// With a counter given, the sink reports its destruction there, which shows whether anyone still
// holds a reference. The counter must outlive the sink, so tests declare it first.
SinkPtr MakeSink(int* destroyed = nullptr)
{
    SinkPtr sink;
    EXPECT_EQ(S_OK, comkit::MakeObject(sink));
    sink->destroyed = destroyed;
    return sink;
}

// GetErrorInfo answers S_FALSE when the thread has no error object. Callers clear it before the
// call under test, or an older error would be found here.
void ExpectNoError()
{
    comkit::ComPtr<IErrorInfo> info;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, info.put()));
}

// Gives two lower-case digits per byte in memory order: the bytes 0A FF become "0aff".
std::string Hex(const void* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // Unsigned, since a byte of 0x80 or more in a signed char would shift to a negative index
        // into kDigits.
        const unsigned char byte = static_cast<const unsigned char*>(data)[i];
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------
// Conversions.

TEST(RequestConversion, SecurityFieldsAreTakenByNameWithoutExpiryAsZero)
{
    // The texts differ from field to field, so a conversion that mixes up two fields shows at
    // once. They are arrays because the record takes pointers to writable characters.
    char exchange[] = "MICEX", code2[] = "RU0009029540", type[] = "S", symbol[] = "SBER", shortName[] = "Sberbank",
         longName[] = "Sberbank ao", extra[] = "x";
    zx_dm_security security = {exchange, code2, type, symbol, shortName, longName, extra, 'A', 'M', 2, 10, 7,
                               Packed(20120315184500ull), 3.5, 0.25, 0.01};
    ZxSymbol out;
    // Filled with a pattern so that a field the conversion leaves out is not zero by luck; this
    // gives the null check of sec_ext_id its meaning.
    memset(&out, 0xCC, sizeof out);
    ASSERT_EQ(S_OK, ConvertSecurity(security, &out));
    EXPECT_EQ("SBER", requests::Narrow(out.symbol));
    EXPECT_EQ("Sberbank", requests::Narrow(out.short_name));
    EXPECT_EQ("Sberbank ao", requests::Narrow(out.long_name));
    EXPECT_EQ("S", requests::Narrow(out.type));
    EXPECT_EQ("MICEX", requests::Narrow(out.sec_exch_name));
    // The source record does have a code2, but it is not passed on as the external id.
    EXPECT_EQ(nullptr, out.sec_ext_id);
    // Dates are days since 30 December 1899 with the time as a fraction: 15 March 2012 is 40983,
    // and 18:45 is 67500 of 86400 seconds, so 40983.78125 is expected.
    EXPECT_DOUBLE_EQ(40983.0 + (18 * 3600 + 45 * 60) / 86400.0, out.expiry_date);
    EXPECT_EQ(2, out.decimals);
    EXPECT_EQ(10, out.lot_size);
    EXPECT_EQ(3.5, out.strike);
    EXPECT_EQ(0.25, out.punkt);
    EXPECT_EQ(0.01, out.step);
    // Frees the texts of this conversion before out is filled again; the second conversion has its
    // own call below.
    FreeSymbolTexts(&out);

    security.expiry = 0;
    ASSERT_EQ(S_OK, ConvertSecurity(security, &out));
    EXPECT_EQ(0.0, out.expiry_date);
    FreeSymbolTexts(&out);
}

// Trade history keeps the order of the reply (the stream's trades are
// reversed); bars too. Every record is zeroed first: padding carries
// nothing of the memory it was built in.
TEST(RequestConversion, TradesAndBarsKeepTheReplyOrderWithEveryField)
{
    // The newer trade comes first, as in a reply. The trade numbers need more than 32 bits, so a
    // narrowed copy would show.
    const zx_dm_trade trades[2] = {{Packed(20120214101000ull), 10.5, 3, 0x300000001LL, 0, 0},
                                   {Packed(20120214100959ull), 10.25, 4, 0x300000000LL, 77.5, 2}};
    ZxTick ticks[2];
    memset(ticks, 0xCC, sizeof ticks);
    ConvertTradeHistory(trades, 2, ticks);
    EXPECT_DOUBLE_EQ(DateOn14th(10, 10, 0), ticks[0].datetime);
    EXPECT_EQ(10.5, ticks[0].price);
    EXPECT_EQ(0x300000001LL, ticks[0].tradeno);
    EXPECT_EQ(0, ticks[0].action);
    EXPECT_DOUBLE_EQ(DateOn14th(10, 9, 59), ticks[1].datetime);
    EXPECT_EQ(4.0, ticks[1].volume);
    EXPECT_EQ(77.5, ticks[1].open_int);
    EXPECT_EQ(2, ticks[1].action);
    // Looks at the four bytes after action, which belong to no field. They held CC before the
    // conversion and must be zero after it.
    for (const ZxTick& tick : ticks)
        EXPECT_EQ("00000000", Hex(reinterpret_cast<const char*>(&tick) + offsetof(ZxTick, action) + 4, 4));

    // The two bars are exactly one day apart, which is 1.0 in the converted dates.
    const zx_dm_bar bars[2] = {{Packed(20120214235959ull), 1, 4, 0.5, 2, 100, 7},
                               {Packed(20120213235959ull), 5, 6, 4.5, 5.5, 200, 8}};
    ZxBar out[2];
    ConvertBars(bars, 2, out);
    EXPECT_DOUBLE_EQ(DateOn14th(23, 59, 59), out[0].datetime);
    // One string checks six fields. low is compared by itself because int(0.5) would print as 0
    // and hide a wrong value.
    EXPECT_EQ("1 4 0.5 2 100 7", std::to_string(int(out[0].open)) + " " + std::to_string(int(out[0].high)) + " " +
                                     (out[0].low == 0.5 ? "0.5" : "?") + " " + std::to_string(int(out[0].close)) +
                                     " " + std::to_string(int(out[0].volume)) + " " +
                                     std::to_string(int(out[0].open_int)));
    EXPECT_DOUBLE_EQ(DateOn14th(23, 59, 59) - 1.0, out[1].datetime);
    EXPECT_EQ(5.5, out[1].close);
}

// ---------------------------------------------------------------------------
// The road through the data manager and the simulator.

// The directory the tests look symbols up in: "NYSE" is not an exchange of
// the simulator's login, so the data manager refuses its requests.
void InstallDirectory()
{
    // The directory is global to the process: the first test installs it and later ones keep it.
    if (theSecuritiesCache)
        return;
    auto* cache = new SecuritiesCache;
    struct Entry {
        const char* symbol;
        const char* exchange;
        const char* shortName;
    };
    const Entry entries[] = {{"SBER", "MICEX", "Sberbank"}, {"IBM", "NYSE", "IBM"}};
    for (const Entry& entry : entries) {
        zx_dm_security security = {};
        // Texts without a value point to an empty string, not to null; the numbers stay zero.
        char empty[] = "";
        security.exchange = const_cast<char*>(entry.exchange);
        security.code2 = security.sectype = security.long_name = security.extra_text = empty;
        security.symbol = const_cast<char*>(entry.symbol);
        security.short_name = const_cast<char*>(entry.shortName);
        cache->AddSecurity(security);
    }
    // Set after the loop, so the global never points to a half-filled directory.
    theSecuritiesCache = cache;
}

const char kTradesPath[] = "/zx2/get-trades-zbin.php";

// Runs a session against the simulator with the directory in place. Tests set the simulator's
// replies first, then make a request, pump until the sink has its answer, and look at the source's
// pending lists to see that nothing stays behind.
class RequestTest : public DataSourceSession {
protected:
    comkit::Bstr sber{L"SBER"};

    void SetUp() override
    {
        // Calls the simulator's setup directly and then does its own steps, so that the directory
        // is there and the streams are quiet before the session starts.
        SimTest::SetUp();
        InstallDirectory();
        QuietStreams();
        // A fatal failure inside StartSession leaves only that function; the macro ends SetUp as
        // well, so no test body runs without a session.
        ASSERT_NO_FATAL_FAILURE(StartSession());
    }
    // Runs the message loop until enough answers are in, or returns false after the time limit.
    // More answers than asked for also end the wait, so tests that need an exact number check it
    // themselves.
    bool WaitAnswers(const SinkPtr& sink, size_t count, DWORD milliseconds = 10000)
    {
        return pump_until([&] { return sink->answers.size() >= count; }, milliseconds);
    }
    // The request targets the simulator saw for a path.
    std::vector<std::string> Targets(const std::string& path)
    {
        std::vector<std::string> targets;
        for (const zxsim::Request& request : sim.requests())
            if (request.path == path)
                targets.push_back(request.target);
        return targets;
    }
    // The list is a ring closed by its head, which is not counted. An empty one has a head that
    // points to itself and gives 0.
    static int Count(list_node* list)
    {
        int count = 0;
        for (list_node* node = list->next; node != list; node = node->next)
            ++count;
        return count;
    }
};

TEST_F(RequestTest, SymbolNameIsTheShortNameOrTheSymbolItselfAlsoWithoutSession)
{
    // The session has to come first: the loop ends it in the second round, and nothing starts it
    // again. The names must stay the same, since they come from the directory and not from the
    // server.
    for (bool session : {true, false}) {
        SCOPED_TRACE(session ? "in a session" : "without a session");
        if (!session)
            CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
        comkit::Bstr name;
        ASSERT_EQ(S_OK, source->GetSymbolName(sber.get(), name.put()));
        EXPECT_EQ("Sberbank", name.ToNarrow());
        comkit::Bstr unknown(L"sber");  // case counts
        ASSERT_EQ(S_OK, source->GetSymbolName(unknown.get(), name.put()));
        EXPECT_EQ("sber", name.ToNarrow());
    }
    comkit::Bstr name;
    EXPECT_EQ(E_POINTER, source->GetSymbolName(nullptr, name.put()));
    ExpectError("CZxDataSource::GetSymbolName", "Symbol is null ptr bstr..");
    // A refused call leaves the output untouched or null, never with a text.
    EXPECT_TRUE(name.IsNull());
    EXPECT_EQ(E_POINTER, source->GetSymbolName(sber.get(), nullptr));
}

TEST_F(RequestTest, DirectoryArrivesOnceInTheGuidesOrderAndTheSinkIsLetGo)
{
    servertest::RouteGuide(sim);
    // Declared before the sink, which writes to it when it is destroyed.
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    ASSERT_EQ(S_OK, source->GetSymbols(sink->symbols()));
    ASSERT_TRUE(WaitAnswers(sink, 1));
    const Answer& answer = sink->answers[0];
    ASSERT_EQ('S', answer.kind);
    ASSERT_EQ(3, answer.count);
    // The same symbol appears on two exchanges: the entries must not be merged, and the exchange
    // tells them apart.
    const char* symbols[] = {"GAZP", "SBER", "GAZP"};
    const char* exchanges[] = {"MICEX", "MICEX", "FORTS"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(symbols[i], answer.symbols[i].symbol);
        EXPECT_EQ(exchanges[i], answer.symbols[i].sec_exch_name);
        EXPECT_TRUE(answer.symbols[i].extIdNull);
        EXPECT_EQ(0.0, answer.symbols[i].record.expiry_date);
    }
    EXPECT_EQ("Sberbank", answer.symbols[1].short_name);
    EXPECT_EQ("Sberbank ao", answer.symbols[1].long_name);
    EXPECT_EQ("F", answer.symbols[2].type);
    // The request leaves the pending list once it is answered.
    EXPECT_EQ(0, Count(&source->pendingSymbols));
    sink.Reset();
    // The test's reference was the last one, so the source kept none after its answer.
    EXPECT_EQ(1, destroyed);
}

TEST_F(RequestTest, PortfolioListArrivesDuringTheCallAndNotWithoutSession)
{
    SinkPtr sink = MakeSink();
    ASSERT_EQ(S_OK, source->GetPortfolioList(sink->portfolios()));
    // Checked without pumping: this answer has to be there when the call returns.
    ASSERT_EQ(1u, sink->answers.size());
    const Answer& answer = sink->answers[0];
    ASSERT_EQ(2, answer.count);
    EXPECT_EQ("DEMO01", answer.portfolios[0].first);
    EXPECT_EQ("MICEX", answer.portfolios[0].second);
    EXPECT_EQ(2, answer.entries[0].status);
    EXPECT_EQ("DEMO02", answer.portfolios[1].first);
    EXPECT_EQ(1, answer.entries[1].status);
    // The status is one byte; the three after it are zero.
    EXPECT_EQ("000000", Hex(reinterpret_cast<const char*>(&answer.entries[0].status) + 1, 3));

    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    EXPECT_EQ(E_FAIL, source->GetPortfolioList(sink->portfolios()));
    ExpectError("CZxDataSource::GetPortfolioList", "Oops, data manager call failed..(zx_dm_get_user_accounts)");
    EXPECT_EQ(E_FAIL, source->GetSymbols(sink->symbols()));
    ExpectError("CZxDataSource::GetSymbols", "Oops, data manager call failed..(zx_dm_get_guide)");
    // Gives a wrong late answer time to arrive. The count must still be the 1 from the session.
    pump_for(30);
    EXPECT_EQ(1u, sink->answers.size());
}

TEST_F(RequestTest, TradeHistoryAsksBackwardsAndKeepsTheReplyOrder)
{
    // The reply has to be in place before the request goes out. Its trades run from newer to
    // older, numbers 12 and 11, and must reach the sink in that order.
    zxsim::add_query(sim, kTradesPath,
                     zxsim::zbin_reply(zxsim::trade_records({{Packed(20120214101000ull), 10.5, 3, 12, 0, 1},
                                                              {Packed(20120214100959ull), 10.25, 4, 11, 5.5, 0}})));
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    // The time 10:15:30 becomes the request's "from", and the count of 100 is sent as -100, which
    // asks for trades backwards from that moment.
    ASSERT_EQ(S_OK, source->GetTrades(sink->trades(), sber.get(), DateOn14th(10, 15, 30), 100));
    // CancelTrades cancels nothing: the answer still comes.
    ASSERT_EQ(S_OK, source->CancelTrades(sink->trades(), sber.get()));
    ASSERT_TRUE(WaitAnswers(sink, 1));
    const Answer& answer = sink->answers[0];
    EXPECT_EQ("SBER", answer.symbol);
    ASSERT_EQ(2, answer.count);
    EXPECT_EQ(12, answer.ticks[0].tradeno);
    EXPECT_DOUBLE_EQ(DateOn14th(10, 10, 0), answer.ticks[0].datetime);
    EXPECT_EQ(1, answer.ticks[0].action);
    EXPECT_EQ(11, answer.ticks[1].tradeno);
    EXPECT_EQ(5.5, answer.ticks[1].open_int);
    const std::vector<std::string> targets = Targets(kTradesPath);
    // One call makes one request; the cancel adds none.
    ASSERT_EQ(1u, targets.size());
    const std::string from = std::to_string(static_cast<long long>(Packed(20120214101530ull)));
    EXPECT_NE(std::string::npos, targets[0].find("exchange=MICEX&security=SBER&from=" + from + "&count=-100"))
        << targets[0];
    EXPECT_EQ(0, Count(&source->pendingTrades));
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

// No trades: a valid pointer to no record. No bars: a null pointer.
TEST_F(RequestTest, EmptyRepliesCarryTheirArrayRules)
{
    // A reply with no records is still an answer: the sink must be called with a count of 0, not
    // left waiting.
    zxsim::add_query(sim, kTradesPath, zxsim::zbin_reply(zxsim::trade_records({})));
    zxsim::BarStore store(sim);
    SinkPtr sink = MakeSink();
    ASSERT_EQ(S_OK, source->GetTrades(sink->trades(), sber.get(), DateOn14th(10, 0, 0), 5));
    ASSERT_EQ(S_OK, source->GetBars(sink->bars(), sber.get(), ZxBarInterval_1Min, DateOn14th(10, 0, 0), 5));
    // The two answers may come in either order, so the loop below goes by their kind.
    ASSERT_TRUE(WaitAnswers(sink, 2, 30000));
    for (const Answer& answer : sink->answers) {
        SCOPED_TRACE(answer.kind);
        EXPECT_EQ("SBER", answer.symbol);
        EXPECT_EQ(0, answer.count);
        // True for bars and false for trades: the null flag has to match the kind of answer.
        EXPECT_EQ(answer.kind == 'B', answer.null);
        if (answer.kind == 'B') {
            EXPECT_EQ(ZxBarInterval_1Min, answer.interval);
        }
    }
}

TEST_F(RequestTest, BarHistoryArrivesNewestFirstWithTheAskedInterval)
{
    zxsim::BarStore store(sim);
    StoreMinuteBars(store);
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    // The moment asked for is 10:09:30, and the first of the three bars is stamped 10:10:00; the
    // others are 10:09:00 and 10:08:00.
    ASSERT_EQ(S_OK, source->GetBars(sink->bars(), sber.get(), ZxBarInterval_1Min, DateOn14th(10, 9, 30), 3));
    ASSERT_TRUE(WaitAnswers(sink, 1, 30000));
    const Answer& answer = sink->answers[0];
    EXPECT_EQ("SBER", answer.symbol);
    EXPECT_EQ(ZxBarInterval_1Min, answer.interval);
    ASSERT_EQ(3, answer.count);
    ASSERT_FALSE(answer.null);
    for (int i = 0; i < 3; ++i) {
        // The stored values follow from the minute n, so a bar in the wrong place fails. For n =
        // 10: open 10, high 11, low 9, close 10.5, volume 100, open interest 110.
        const int n = 10 - i;
        SCOPED_TRACE(n);
        EXPECT_DOUBLE_EQ(DateOn14th(10, n, 0), answer.bars[i].datetime);
        EXPECT_EQ(double(n), answer.bars[i].open);
        EXPECT_EQ(n + 1.0, answer.bars[i].high);
        EXPECT_EQ(n - 1.0, answer.bars[i].low);
        EXPECT_EQ(n + 0.5, answer.bars[i].close);
        EXPECT_EQ(10.0 * n, answer.bars[i].volume);
        EXPECT_EQ(100.0 + n, answer.bars[i].open_int);
    }
    EXPECT_EQ(0, Count(&source->pendingBars));
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

// A cancel matches symbol, sink and interval: another interval cancels
// nothing; the same values cancel the first such request only.
TEST_F(RequestTest, CancelBarsDropsTheFirstMatchingRequestOnly)
{
    zxsim::BarStore store(sim);
    StoreMinuteBars(store);
    int destroyed = 0;
    SinkPtr kept = MakeSink(), cancelled = MakeSink(&destroyed);
    const double since = DateOn14th(10, 9, 30);
    ASSERT_EQ(S_OK, source->GetBars(kept->bars(), sber.get(), ZxBarInterval_1Min, since, 2));
    // Same sink and symbol but another interval, so the request of kept stays.
    ASSERT_EQ(S_OK, source->CancelBars(kept->bars(), sber.get(), ZxBarInterval_5Min));
    ASSERT_EQ(S_OK, source->GetBars(cancelled->bars(), sber.get(), ZxBarInterval_1Min, since, 2));
    ASSERT_EQ(S_OK, source->GetBars(cancelled->bars(), sber.get(), ZxBarInterval_5Min, since, 1));
    // Of the three requests waiting, two are for one minute. The sink tells them apart: the one of
    // cancelled goes, the one of kept stays, and so does the five-minute one.
    ASSERT_EQ(S_OK, source->CancelBars(cancelled->bars(), sber.get(), ZxBarInterval_1Min));
    // Nothing matches: still S_OK.
    comkit::Bstr other(L"GAZP");
    ASSERT_EQ(S_OK, source->CancelBars(cancelled->bars(), other.get(), ZxBarInterval_5Min));
    ASSERT_TRUE(WaitAnswers(kept, 1, 30000));
    ASSERT_TRUE(WaitAnswers(cancelled, 1, 30000));
    // Time for an answer to the cancelled request to arrive, if it was not really dropped; the
    // count of 1 below would then fail.
    pump_for(200);
    EXPECT_EQ(2, kept->answers[0].count);
    ASSERT_EQ(1u, cancelled->answers.size());
    EXPECT_EQ(ZxBarInterval_5Min, cancelled->answers[0].interval);
    // The cancelled request has left the list too, not just the answered ones.
    EXPECT_EQ(0, Count(&source->pendingBars));
    cancelled.Reset();
    EXPECT_EQ(1, destroyed);
}

// Every refusal of the two history requests, each with its error
// information (or none, for E_INVALIDARG); nothing reaches the server and
// no request stays.
TEST_F(RequestTest, HistoryRefusalsComeWithTheirErrorInformation)
{
    SinkPtr sink = MakeSink();
    // One row for GetTrades and one for GetBars, so both go through the same refusals. The rows
    // differ in the error's source and in the text for a refusal by the data manager.
    struct Method {
        const char* source;
        const char* refused;
        std::function<HRESULT(CZxDataSource*, requests::Sink*, BSTR, LONG)> call;
    };
    const Method methods[] = {
        {"CZxDataSource::GetTrades", "Oops, data manager call failed (zx_dm_get_trades)",
         [](CZxDataSource* s, requests::Sink* k, BSTR y, LONG n) {
             // A null sink becomes a null interface pointer here, since trades() cannot be asked
             // of a sink that does not exist.
             return s->GetTrades(k ? k->trades() : nullptr, y, DateOn14th(10, 0, 0), n);
         }},
        {"CZxDataSource::GetBars", "Oops, dataManager call failed (zx_dm_get_prices)",
         [](CZxDataSource* s, requests::Sink* k, BSTR y, LONG n) {
             return s->GetBars(k ? k->bars() : nullptr, y, ZxBarInterval_Day, DateOn14th(10, 0, 0), n);
         }},
    };
    // These fail at different stages: "sber" is not in the directory, as case counts, while "IBM"
    // is found there and then refused by the data manager.
    comkit::Bstr unknown(L"sber"), refused(L"IBM");
    comkit::Bstr nul;
    // Six characters with a null in the middle. Read as a C string this would be the known symbol
    // "SBER", so the check has to use the BSTR's length.
    nul.Attach(SysAllocStringLen(L"SBER\0x", 6));
    for (const Method& method : methods) {
        SCOPED_TRACE(method.source);
        EXPECT_EQ(E_POINTER, method.call(source.get(), nullptr, sber.get(), 10));
        ExpectError(method.source, "Input sink is null ptr..");
        EXPECT_EQ(E_POINTER, method.call(source.get(), sink.get(), nullptr, 10));
        ExpectError(method.source, "Symbol is null ptr bstr.. put this a valid bstring!");
        // A count of 0 or below would be sent negated: none, forward, or
        // an overflow.
        for (LONG count : {0L, -1L, -100L, static_cast<LONG>(INT_MIN)}) {
            // The call before left error information on this thread; without the reset
            // ExpectNoError would find that one.
            SetErrorInfo(0, nullptr);
            EXPECT_EQ(E_INVALIDARG, method.call(source.get(), sink.get(), sber.get(), count)) << count;
            ExpectNoError();
        }
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(E_INVALIDARG, method.call(source.get(), sink.get(), nul.get(), 10));
        ExpectNoError();
        EXPECT_EQ(E_FAIL, method.call(source.get(), sink.get(), unknown.get(), 10));
        ExpectError(method.source, "Securities code not found..");
        EXPECT_EQ(E_FAIL, method.call(source.get(), sink.get(), refused.get(), 10));
        ExpectError(method.source, method.refused);
    }
    // The requests for "IBM" got as far as the data manager, so this also shows that a refusal
    // there leaves no entry behind.
    EXPECT_EQ(0, Count(&source->pendingTrades));
    EXPECT_EQ(0, Count(&source->pendingBars));

    // Ends the session. The arguments below are good ones, so the missing data manager is the only
    // reason left to refuse.
    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    for (const Method& method : methods) {
        SCOPED_TRACE(method.source);
        EXPECT_EQ(E_FAIL, method.call(source.get(), sink.get(), sber.get(), 10));
        ExpectError(method.source, "dm is null pointer, data manager not connected yet..");
    }
    // The cancels need no session; their null tests are those of the table.
    EXPECT_EQ(S_OK, source->CancelTrades(sink->trades(), sber.get()));
    EXPECT_EQ(S_OK, source->CancelBars(sink->bars(), sber.get(), ZxBarInterval_Day));
    EXPECT_EQ(E_POINTER, source->CancelTrades(nullptr, sber.get()));
    ExpectError("CZxDataSource::CancelTrades", "Input sink is null ptr..");
    EXPECT_EQ(E_POINTER, source->CancelBars(sink->bars(), nullptr, ZxBarInterval_Day));
    ExpectError("CZxDataSource::CancelBars", "Symbol is null ptr bstr.. put this a valid bstring!");
    // The cancels check the symbol as the requests do: a null character inside it is refused here
    // too.
    EXPECT_EQ(E_INVALIDARG, source->CancelBars(sink->bars(), nul.get(), ZxBarInterval_Day));
    pump_for(30);
    // The refusals were made before anything was sent: the simulator saw no request for trades.
    EXPECT_TRUE(Targets(kTradesPath).empty());
    EXPECT_TRUE(sink->answers.empty());
}

// Replies that never come: the end of the session lets go of the sinks
// waiting for them; the connection's own end later answers nobody.
TEST_F(RequestTest, SessionEndReleasesTheSinksOfUnansweredRequests)
{
    // The simulator takes these requests but sends no answer, so they are still waiting when the
    // session ends.
    sim.route("GET", kTradesPath, serve_silent_stream);
    sim.route("GET", servertest::kGuidePath, serve_silent_stream);
    int destroyed = 0;
    SinkPtr trades = MakeSink(&destroyed), symbols = MakeSink(&destroyed);
    ASSERT_EQ(S_OK, source->GetTrades(trades->trades(), sber.get(), DateOn14th(10, 0, 0), 10));
    ASSERT_EQ(S_OK, source->GetSymbols(symbols->symbols()));
    // Makes sure the trades request has reached the simulator, so the session ends with a query
    // under way and not with one still to be sent.
    ASSERT_TRUE(pump_until([&] { return !Targets(kTradesPath).empty(); }));
    trades.Reset();
    symbols.Reset();
    // The test has given up its references, so the waiting requests alone keep the two sinks
    // alive.
    EXPECT_EQ(0, destroyed);
    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    // Both sinks go during the call that ends the session, with no pumping in between and before
    // the connection is closed.
    EXPECT_EQ(2, destroyed);
    // The closing connection answers its queries; the requests go then.
    zx_dm_close(dm);
    // Cleared together with the close, so nothing later uses the closed connection through it.
    dm = nullptr;
    pump_for(30);
    // The requests outlived their sinks until the connection answered its queries. Those answers
    // must find no sink to call and still remove the entries.
    EXPECT_EQ(0, Count(&source->pendingTrades));
    EXPECT_EQ(0, Count(&source->pendingSymbols));
}

}  // namespace
