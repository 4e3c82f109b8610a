// CZxDataSource's market-data subscriptions in one process: the record
// conversions field by field, then the whole road from a sink's Add… to the
// data manager's "ADD" line at the simulated trading server, the pushed
// records back through the data manager's parsers into the sinks, and the
// "REMOVE" line; with sinks that fail, remove themselves or others, end the
// session or subscribe during their call.
#include "sim_fixture.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>

#include "com_ptr.h"
#include "com_test_support.h"
#include "data_source.h"
#include "data_source_market.h"
#include "data_source_session.h"
#include "market_records.h"
#include "market_support.h"
#include "securities_cache.h"

namespace {

using servertest::ExpectError;

using market::Call;
using zxsim::Stream;

const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new servertest::ComApartment);

using SinkPtr = comkit::ComPtr<comkit::NoLockObject<market::Sink>>;
using Lines = std::vector<std::string>;

SinkPtr MakeSink(int* destroyed = nullptr)
{
    SinkPtr sink;
    EXPECT_EQ(S_OK, comkit::MakeObject(sink));
    sink->destroyed = destroyed;
    return sink;
}

bool IsNoValue(double value)
{
    unsigned long long bits;
    memcpy(&bits, &value, sizeof bits);
    return bits == 0x7FFFFFFFFFFFFFFFull;
}

// ---------------------------------------------------------------------------
// Conversions.

TEST(MarketConversion, TradesAreReversedIntoOldestFirstWithEveryField)
{
    zx_dm_trade trades[3];
    for (int i = 0; i < 3; ++i) {
        const ZxTick want = market::TickNo(3 - i);  // the data manager's order: newest first
        trades[i].time = market::PackedAt((3 - i) % 30);
        trades[i].price = want.price;
        trades[i].volume = want.volume;
        trades[i].tradeno = want.tradeno;
        trades[i].open_int = want.open_int;
        trades[i].action = want.action;
    }
    // The memory the record is built in holds other bytes first: the
    // padding must not pass them on.
    ZxTick ticks[3];
    memset(ticks, 0xCC, sizeof ticks);
    ConvertTrades(trades, 3, ticks);
    for (int i = 0; i < 3; ++i)
        market::ExpectTick(market::TickNo(i + 1), ticks[i], "tick " + std::to_string(i));
    // 2012-02-14 18:16:27 exactly.
    EXPECT_DOUBLE_EQ(40953.76142361111, market::DateAt(0));
}

// Every quote field by name: the data manager's record holds a value of its
// own in each field, the sink records must show the same-named ones.
TEST(MarketConversion, QuoteFieldsAreTakenByName)
{
    zx_dm_quote quote;
    memset(&quote, 0, sizeof quote);
    double* doubles[] = {&quote.open,     &quote.high,       &quote.low,     &quote.close,          &quote.last,
                         &quote.size,     &quote.volume,     &quote.bid,     &quote.ask,            &quote.bidsize,
                         &quote.asksize,  &quote.extra1,     &quote.extra2,  &quote.extra3,         &quote.open_int,
                         &quote.extra4,   &quote.extra5,     &quote.volat,   &quote.theor_price,    &quote.go_buy,
                         &quote.go_sell,  &quote.go_base_backed, &quote.go_base, &quote.low_limit, &quote.high_limit,
                         &quote.extra6};
    for (size_t i = 0; i < sizeof doubles / sizeof doubles[0]; ++i)
        *doubles[i] = 100.5 + static_cast<double>(i);
    quote.time = market::PackedAt(5);
    quote.trading_status = -17;
    quote.extra_int1 = 1;
    quote.extra_time1 = market::PackedAt(9);

    struct Field {
        const char* name;
        double zx_dm_quote::*from;
        size_t offset;  // in ZxQuote2 (and ZxQuote for the first seventeen)
    };
#define ZX_FIELD(name) {#name, &zx_dm_quote::name, offsetof(ZxQuote2, name)}
    const Field fields[] = {
        ZX_FIELD(open),     ZX_FIELD(high),    ZX_FIELD(low),     ZX_FIELD(close),       ZX_FIELD(last),
        ZX_FIELD(volume),   ZX_FIELD(size),    ZX_FIELD(bid),     ZX_FIELD(ask),         ZX_FIELD(bidsize),
        ZX_FIELD(asksize),  ZX_FIELD(open_int), ZX_FIELD(go_buy), ZX_FIELD(go_sell),     ZX_FIELD(go_base),
        ZX_FIELD(go_base_backed), ZX_FIELD(high_limit), ZX_FIELD(low_limit), ZX_FIELD(volat), ZX_FIELD(theor_price),
    };
#undef ZX_FIELD
    ZxQuote2 long2;
    ZxQuote short1;
    memset(&long2, 0xCC, sizeof long2);
    memset(&short1, 0xCC, sizeof short1);
    ConvertQuote2(quote, &long2);
    ConvertQuote(quote, &short1);
    for (const Field& field : fields) {
        double got2, got1;
        memcpy(&got2, reinterpret_cast<const char*>(&long2) + field.offset, sizeof got2);
        EXPECT_EQ(quote.*field.from, got2) << field.name;
        if (field.offset < sizeof(ZxQuote)) {
            memcpy(&got1, reinterpret_cast<const char*>(&short1) + field.offset, sizeof got1);
            EXPECT_EQ(quote.*field.from, got1) << field.name << " (short form)";
        }
    }
    EXPECT_EQ(market::DateAt(5), long2.datetime);
    EXPECT_EQ(market::DateAt(5), short1.datetime);
    EXPECT_EQ(-17, long2.trading_status);
    EXPECT_EQ("00000000", market::PaddingOf(long2));
}

TEST(MarketConversion, BookRowsAreOrderedBidsDownAsksUpEqualPricesInArrivalOrder)
{
    CZxDataSource::BidSymbol book;
    const zx_dm_book_row rows[] = {
        {'B', 10.0, 1}, {'B', 10.5, 2}, {'A', 11.0, 3}, {'B', 10.5, 4}, {'A', 10.8, 5},
    };
    ASSERT_EQ(S_OK, FillBook(&book, rows, 5));
    market::ExpectLevels({{10.5, 2}, {10.5, 4}, {10.0, 1}}, std::vector<ZxBidAsk>(book.bids, book.bids + book.nbids));
    market::ExpectLevels({{10.8, 5}, {11.0, 3}}, std::vector<ZxBidAsk>(book.asks, book.asks + book.nasks));

    // Levels without a price (NaN) stay behind all priced levels, in the
    // order they came.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const zx_dm_book_row odd[] = {{'B', 10.0, 1}, {'B', nan, 2}, {'B', 11.0, 3}, {'B', nan, 4}, {'B', 9.0, 5},
                                  {'A', nan, 6},  {'A', 9.0, 7}, {'A', 8.0, 8}};
    ASSERT_EQ(S_OK, FillBook(&book, odd, 8));
    ASSERT_EQ(5, book.nbids);
    EXPECT_EQ(11.0, book.bids[0].price);
    EXPECT_EQ(10.0, book.bids[1].price);
    EXPECT_EQ(9.0, book.bids[2].price);
    EXPECT_TRUE(std::isnan(book.bids[3].price));
    EXPECT_EQ(2.0, book.bids[3].volume);
    EXPECT_EQ(4.0, book.bids[4].volume);
    ASSERT_EQ(3, book.nasks);
    EXPECT_EQ(8.0, book.asks[0].price);
    EXPECT_EQ(9.0, book.asks[1].price);
    EXPECT_TRUE(std::isnan(book.asks[2].price));
    delete[] book.bids;
    delete[] book.asks;
}

// How books were first built: each row in the order received, put in front
// of the first level it goes before (a bid before a lower price, an ask
// before a higher one, any priced row before a level without a price). Its
// cost grows with the square of the rows; kept as the reference whose order
// the book must have, ties and levels without a price included.
std::vector<ZxBidAsk> InsertOneByOne(const std::vector<zx_dm_book_row>& rows, bool bids)
{
    std::vector<ZxBidAsk> levels;
    for (const zx_dm_book_row& row : rows) {
        if ((row.side == 'B') != bids)
            continue;
        const double price = row.price;
        size_t at = 0;
        while (at < levels.size()) {
            const double level = levels[at].price;
            const bool before = bids ? level < price || (level != level && price == price)
                                     : level > price || (level != level && price == price);
            if (before)
                break;
            ++at;
        }
        levels.insert(levels.begin() + at, {row.price, row.volume});
    }
    return levels;
}

// Compared as bytes: 0.0 and -0.0 tie in price but are told apart here, and
// the volumes (the row's number) show where each row went.
void ExpectSameLevels(const std::vector<ZxBidAsk>& want, const ZxBidAsk* got, LONG count, const char* side)
{
    ASSERT_EQ(static_cast<LONG>(want.size()), count) << side;
    for (LONG i = 0; i < count; ++i)
        ASSERT_EQ(0, memcmp(&want[i], &got[i], sizeof got[i]))
            << side << " level " << i << ": want " << want[i].price << " (row " << want[i].volume << "), got "
            << got[i].price << " (row " << got[i].volume << ")";
}

// Random books, small ones with few prices (many ties), large ones with
// many; signed zeros, infinities and levels without a price among them; and
// sides other than 'B' and 'A' (asks).
TEST(MarketConversion, BookOrderIsThatOfInsertingRowByRow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {nan, 0.0, -0.0, inf, -inf};
    const char sides[] = {'B', 'A', 'B', 'A', 'S', 0};
    std::mt19937 random(20120214);
    CZxDataSource::BidSymbol book;
    for (int round = 0; round < 300; ++round) {
        const int count = round < 250 ? static_cast<int>(random() % 40) : static_cast<int>(random() % 3000);
        const unsigned prices = round % 3 == 0 ? 3 : round % 3 == 1 ? 20 : 100000;
        std::vector<zx_dm_book_row> rows(count);
        for (int i = 0; i < count; ++i) {
            rows[i].side = sides[random() % sizeof sides];
            rows[i].price = random() % 8 == 0 ? odd[random() % 5] : 100.0 + 0.25 * (random() % prices);
            rows[i].volume = i;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " rows");
        ASSERT_EQ(S_OK, FillBook(&book, rows.data(), count));
        ExpectSameLevels(InsertOneByOne(rows, true), book.bids, book.nbids, "bids");
        ExpectSameLevels(InsertOneByOne(rows, false), book.asks, book.nasks, "asks");
    }
    delete[] book.bids;
    delete[] book.asks;
}

// The size of book seen to hold every client for seconds when rows were
// inserted one by one (the cost grew with the square of the rows). Sorted,
// it takes milliseconds; the bound only catches that growth, with a wide
// margin for a loaded machine.
TEST(MarketConversion, AQuarterMillionRowBookIsOrderedWithoutHoldingTheClients)
{
    const int count = 1 << 18;
    std::vector<zx_dm_book_row> rows(count);
    for (int i = 0; i < count; ++i) {
        const double step = 0.01 * (i / 2 / 4);  // four rows per price, in book order
        rows[i] = i % 2 == 0 ? zx_dm_book_row{'B', 99.99 - step, 1.0} : zx_dm_book_row{'A', 100.01 + step, 1.0};
    }
    CZxDataSource::BidSymbol book;
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(S_OK, FillBook(&book, rows.data(), count));
    EXPECT_LT(GetTickCount64() - start, 2000u);
    ASSERT_EQ(count / 2, book.nbids);
    EXPECT_EQ(99.99, book.bids[0].price);
    EXPECT_EQ(100.01, book.asks[0].price);
    delete[] book.bids;
    delete[] book.asks;
}

// Each array has room for the row count of the message that last grew it;
// it is replaced only by a message with more rows, and never shrunk.
TEST(MarketConversion, BookArraysGrowOnlyForMoreRowsThanTheyHold)
{
    CZxDataSource::BidSymbol book;
    std::vector<zx_dm_book_row> rows;
    auto fill = [&](int count) {
        rows.clear();
        for (int i = 0; i < count; ++i)
            rows.push_back({i % 2 ? 'A' : 'B', 10.0 + i, 1.0});
        return FillBook(&book, rows.data(), count);
    };
    ASSERT_EQ(S_OK, fill(4));
    EXPECT_EQ(4, book.bidsCapacity);
    EXPECT_EQ(4, book.asksCapacity);
    const ZxBidAsk* bids = book.bids;
    const ZxBidAsk* asks = book.asks;
    ASSERT_EQ(S_OK, fill(3));  // fewer rows: both reused
    EXPECT_EQ(bids, book.bids);
    EXPECT_EQ(asks, book.asks);
    ASSERT_EQ(S_OK, fill(4));
    EXPECT_EQ(bids, book.bids);
    ASSERT_EQ(S_OK, fill(9));  // more rows: both replaced
    EXPECT_EQ(9, book.bidsCapacity);
    EXPECT_EQ(5, book.nbids);
    EXPECT_EQ(4, book.nasks);
    bids = book.bids;
    ASSERT_EQ(S_OK, fill(0));  // empty: kept, counts 0
    EXPECT_EQ(bids, book.bids);
    EXPECT_EQ(0, book.nbids);
    EXPECT_EQ(0, book.nasks);
    EXPECT_EQ(9, book.asksCapacity);
    delete[] book.bids;
    delete[] book.asks;
}

// ---------------------------------------------------------------------------
// The road through the data manager and the simulator.

// The directory the tests look symbols up in: "NYSE" is not an exchange of
// the simulator's login, so the data manager refuses its subscriptions.
void InstallSecurities()
{
    if (theSecuritiesCache)
        return;
    auto* cache = new SecuritiesCache;
    struct Entry {
        const char* symbol;
        const char* exchange;
    };
    const Entry entries[] = {{"SBER", "MICEX"}, {"GAZP", "MICEX"}, {"RIH2", "FORTS"}, {"IBM", "NYSE"}};
    for (const Entry& entry : entries) {
        zx_dm_security security = {};
        char empty[] = "";
        security.exchange = const_cast<char*>(entry.exchange);
        security.code2 = empty;
        security.sectype = empty;
        security.symbol = const_cast<char*>(entry.symbol);
        security.short_name = const_cast<char*>(entry.symbol);
        security.long_name = empty;
        security.extra_text = empty;
        cache->AddSecurity(security);
    }
    theSecuritiesCache = cache;
}

class MarketTest : public DataSourceSession {
protected:
    zxsim::Streams streams{sim};
    comkit::Bstr sber{L"SBER"};

    void SetUp() override
    {
        SimTest::SetUp();
        InstallSecurities();
        ASSERT_NO_FATAL_FAILURE(StartSession());
    }

    bool WaitCommand(Stream stream, const std::string& line)
    {
        return pump_until([&] {
            for (const std::string& command : streams.commands(stream))
                if (command == line)
                    return true;
            return false;
        });
    }
    // Pushes records and pumps until sink has at least calls calls.
    bool PushAndWait(Stream stream, const std::string& records, const SinkPtr& sink, size_t calls)
    {
        if (!streams.push(stream, records))
            return false;
        return pump_until([&] { return sink->calls.size() >= calls; });
    }
    static int Symbols(list_node* list)
    {
        int count = 0;
        for (list_node* node = list->next; node != list; node = node->next)
            ++count;
        return count;
    }
};

// What the four kinds of subscription do alike, run for each.
struct Kind {
    const char* name;
    Stream stream;
    char call;
    HRESULT (*add)(CZxDataSource*, market::Sink*, BSTR);
    HRESULT (*remove)(CZxDataSource*, market::Sink*, BSTR);
    std::string (*update)(int id, int n);  // the simulator's records of update n
    list_node CZxDataSource::*list;
};

const Kind kKinds[] = {
    {"Trades", Stream::Trades, 'T',
     [](CZxDataSource* s, market::Sink* k, BSTR y) { return s->AddTradesListener(k ? k->ticks() : nullptr, y); },
     [](CZxDataSource* s, market::Sink* k, BSTR y) { return s->RemoveTradesListener(k ? k->ticks() : nullptr, y); },
     [](int id, int n) { return market::TradesGroup(id, 10 * n, 10 * n + 2); }, &CZxDataSource::tradeSymbols},
    {"Quotes", Stream::Quotes, 'Q',
     [](CZxDataSource* s, market::Sink* k, BSTR y) { return s->AddQuoteListener(k ? k->quotes() : nullptr, y); },
     [](CZxDataSource* s, market::Sink* k, BSTR y) {
         return s->RemoveQuoteListener(k ? k->quotes() : nullptr, y);
     },
     [](int id, int n) { return zxsim::quote_long(id, market::SimQuoteNo(n)); }, &CZxDataSource::quoteSymbols},
    {"Quotes2", Stream::Quotes, '2',
     [](CZxDataSource* s, market::Sink* k, BSTR y) { return s->AddQuoteListener(k ? k->quotes2() : nullptr, y); },
     [](CZxDataSource* s, market::Sink* k, BSTR y) {
         return s->RemoveQuoteListener(k ? k->quotes2() : nullptr, y);
     },
     [](int id, int n) { return zxsim::quote_long(id, market::SimQuoteNo(n)); }, &CZxDataSource::quote2Symbols},
    {"Bids", Stream::Orders, 'B',
     [](CZxDataSource* s, market::Sink* k, BSTR y) { return s->AddBidsListener(k ? k->bids() : nullptr, y); },
     [](CZxDataSource* s, market::Sink* k, BSTR y) { return s->RemoveBidsListener(k ? k->bids() : nullptr, y); },
     [](int id, int n) { return zxsim::book_group(id, market::SimBookNo(n)); }, &CZxDataSource::bidSymbols},
};

// Test names show the kind, not the bytes of its table entry.
void PrintTo(const Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

class MarketKindTest : public MarketTest, public ::testing::WithParamInterface<Kind> {
protected:
    const Kind& kind() { return GetParam(); }
    HRESULT Add(const SinkPtr& sink) { return kind().add(source.get(), sink.get(), sber.get()); }
    HRESULT Remove(const SinkPtr& sink) { return kind().remove(source.get(), sink.get(), sber.get()); }
    bool Update(int n, const SinkPtr& sink, size_t calls)
    {
        return PushAndWait(kind().stream, kind().update(0, n), sink, calls);
    }
    list_node* List() { return &(source.get()->*kind().list); }
    int Listeners()
    {
        auto* record = CZxDataSource::FindSymbolRecord(List(), sber.get());
        return record ? ListenerListCount(&record->listeners) : -1;
    }
    Lines Commands() { return streams.commands(kind().stream); }

    // The call for update n as a sink receives it from the walk (trades:
    // the whole group) or from a replay (trades: the newest alone).
    void ExpectUpdate(int n, const Call& got, bool replay)
    {
        ASSERT_EQ(kind().call, got.kind);
        EXPECT_EQ("SBER", got.symbol);
        switch (got.kind) {
        case 'T':
            if (replay)
                market::ExpectTicks({market::TickNo(10 * n + 2)}, got.ticks);
            else
                market::ExpectTicks({market::TickNo(10 * n), market::TickNo(10 * n + 1), market::TickNo(10 * n + 2)},
                                    got.ticks);
            break;
        case 'Q':
            market::ExpectQuote(market::QuoteNo(n), got.quote);
            break;
        case '2':
            market::ExpectQuote2(market::Quote2No(n), got.quote2);
            break;
        case 'B':
            market::ExpectLevels(market::BidsNo(n), got.bids);
            market::ExpectLevels(market::AsksNo(n), got.asks);
            break;
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, MarketKindTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST_P(MarketKindTest, FirstListenerSubscribesLaterOnesShareAndGetTheCacheOnce)
{
    SinkPtr a = MakeSink(), b = MakeSink();
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    EXPECT_TRUE(a->calls.empty());  // nothing cached yet: no replay

    ASSERT_TRUE(Update(1, a, 1));
    ExpectUpdate(1, a->calls[0], false);

    ASSERT_EQ(S_OK, Add(b));
    ASSERT_EQ(1u, b->calls.size());  // during the Add call
    ExpectUpdate(1, b->calls[0], true);
    EXPECT_EQ(1u, a->calls.size());

    ASSERT_TRUE(Update(2, b, 2));
    ASSERT_EQ(2u, a->calls.size());
    ExpectUpdate(2, a->calls[1], false);
    ExpectUpdate(2, b->calls[1], false);
    EXPECT_EQ(1, Symbols(List()));

    EXPECT_EQ(S_OK, Remove(a));
    pump_for(30);
    EXPECT_EQ((Lines{"ADD 0 MICEX SBER"}), Commands());
    EXPECT_EQ(S_OK, Remove(b));
    ASSERT_TRUE(WaitCommand(kind().stream, "REMOVE 0 MICEX SBER"));
    EXPECT_EQ(0, Symbols(List()));
}

TEST_P(MarketKindTest, SameSinkAddedTwiceHearsTwiceAndOneRemoveLeavesItOnce)
{
    SinkPtr a = MakeSink();
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(Update(1, a, 2));
    EXPECT_EQ(S_OK, Remove(a));
    a->Take();
    ASSERT_TRUE(Update(2, a, 1));
    pump_for(30);
    EXPECT_EQ(1u, a->calls.size());
    EXPECT_EQ(S_OK, Remove(a));
    ASSERT_TRUE(WaitCommand(kind().stream, "REMOVE 0 MICEX SBER"));
}

// A sink whose call fails (a client that died) is released and dropped;
// the others still hear and the cache is still updated.
TEST_P(MarketKindTest, FailingSinkIsDroppedWhileTheOthersHearAndTheCacheFollows)
{
    int destroyed = 0;
    SinkPtr dead = MakeSink(&destroyed), live = MakeSink();
    dead->result = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    ASSERT_EQ(S_OK, Add(dead));
    ASSERT_EQ(S_OK, Add(live));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(Update(1, live, 1));
    EXPECT_EQ(1u, dead->calls.size());
    EXPECT_EQ(1, Listeners());
    dead.Reset();
    EXPECT_EQ(1, destroyed);  // the data source let its reference go

    // The last listener fails too: the record keeps its subscription and
    // cache, and the next Add… reuses both.
    live->result = E_FAIL;
    ASSERT_TRUE(Update(2, live, 2));
    EXPECT_EQ(0, Listeners());
    SinkPtr late = MakeSink();
    ASSERT_EQ(S_OK, Add(late));
    ASSERT_EQ(1u, late->calls.size());
    ExpectUpdate(2, late->calls[0], true);
    EXPECT_EQ((Lines{"ADD 0 MICEX SBER"}), Commands());
}

TEST_P(MarketKindTest, RemoveWithAnySinkEndsARecordWhoseSinksAllFailed)
{
    SinkPtr dead = MakeSink(), stranger = MakeSink();
    dead->result = E_FAIL;
    ASSERT_EQ(S_OK, Add(dead));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(Update(1, dead, 1));
    EXPECT_EQ(0, Listeners());
    EXPECT_EQ(S_OK, Remove(stranger));
    ASSERT_TRUE(WaitCommand(kind().stream, "REMOVE 0 MICEX SBER"));
    EXPECT_EQ(0, Symbols(List()));
}

// A sink that removes itself and the next sink from inside its call; the
// next sink's last reference is the data source's, so it is freed at once.
// The walk goes on over what is left, and the record outlives it even when
// its last listener removes itself.
TEST_P(MarketKindTest, SinksRemovingThemselvesAndOthersDuringTheirCall)
{
    int destroyed = 0;
    SinkPtr a = MakeSink(), b = MakeSink(&destroyed), c = MakeSink();
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_EQ(S_OK, Add(b));
    ASSERT_EQ(S_OK, Add(c));
    market::Sink* rawB = b.get();
    b.Reset();
    a->during = [&](const Call&) {
        EXPECT_EQ(S_OK, kind().remove(source.get(), a.get(), sber.get()));
        EXPECT_EQ(S_OK, kind().remove(source.get(), rawB, sber.get()));
    };
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(Update(1, c, 1));
    EXPECT_EQ(1u, a->calls.size());
    EXPECT_EQ(1, destroyed);  // b, never called
    EXPECT_EQ(1, Listeners());

    // The last one leaves during its own call: unsubscribed at once.
    c->during = [&](const Call&) { EXPECT_EQ(S_OK, kind().remove(source.get(), c.get(), sber.get())); };
    ASSERT_TRUE(Update(2, c, 2));
    ASSERT_TRUE(WaitCommand(kind().stream, "REMOVE 0 MICEX SBER"));
    EXPECT_EQ(0, Symbols(List()));
    ExpectUpdate(2, c->calls[1], false);

    // The subscription starts afresh.
    SinkPtr d = MakeSink();
    ASSERT_EQ(S_OK, Add(d));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 1 MICEX SBER"));
    EXPECT_TRUE(d->calls.empty());
}

// Releasing a removed sink may let calls in (a proxy's release is a call
// out): one that removes the symbol's other sink ends the subscription
// while the first Remove… is still running, which then must neither touch
// the freed record nor unsubscribe a second time.
TEST_P(MarketKindTest, ReleaseOfARemovedSinkRemovingTheLastOther)
{
    SinkPtr a = MakeSink(), b = MakeSink();
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_EQ(S_OK, Add(b));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    market::Sink* rawA = a.get();
    a->onFinalRelease = [&] { EXPECT_EQ(S_OK, Remove(b)); };
    a.Reset();  // the data source holds the last reference
    EXPECT_EQ(S_OK, kind().remove(source.get(), rawA, sber.get()));
    ASSERT_TRUE(WaitCommand(kind().stream, "REMOVE 0 MICEX SBER"));
    pump_for(30);
    EXPECT_EQ((Lines{"ADD 0 MICEX SBER", "REMOVE 0 MICEX SBER"}), Commands());
    EXPECT_EQ(0, Symbols(List()));
}

// A client ending the session from inside its call: every record goes,
// the sinks after it hear nothing more of this update.
TEST_P(MarketKindTest, SessionEndingDuringTheFanOutDropsTheRecordSafely)
{
    SinkPtr a = MakeSink(), b = MakeSink();
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_EQ(S_OK, Add(b));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    a->during = [&](const Call&) { CZxDataSource::PropagateConnectionEvent(nullptr, nullptr); };
    ASSERT_TRUE(Update(1, a, 1));
    pump_for(30);
    EXPECT_TRUE(b->calls.empty());
    EXPECT_EQ(0, Symbols(List()));
    EXPECT_EQ(S_OK, Remove(a));  // nothing left, no session: nothing happens
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_FAIL, Add(a));
}

// A C++ exception below a data-manager callback (here from a sink's call)
// stops at the callback: the sinks not reached yet miss that update, and
// the data manager, its window and the record go on as before.
TEST_P(MarketKindTest, ExceptionDuringTheFanOutDropsThatUpdateOnly)
{
    SinkPtr a = MakeSink(), b = MakeSink();
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_EQ(S_OK, Add(b));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    bool thrown = false;
    a->during = [&](const Call&) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("thrown by a sink");
        }
    };
    ASSERT_TRUE(Update(1, a, 1));
    pump_for(30);
    EXPECT_TRUE(b->calls.empty());
    ASSERT_TRUE(Update(2, b, 1));
    ASSERT_EQ(2u, a->calls.size());
    ExpectUpdate(2, a->calls[1], false);
    ExpectUpdate(2, b->calls[0], false);
    EXPECT_EQ(2, Listeners());
    EXPECT_EQ(S_OK, Remove(a));
    EXPECT_EQ(S_OK, Remove(b));
    ASSERT_TRUE(WaitCommand(kind().stream, "REMOVE 0 MICEX SBER"));
}

// A sink joining during another's call gets the update being delivered as
// its replay, once, and every later update from the walk.
TEST_P(MarketKindTest, SinkJoiningDuringTheFanOutGetsThatUpdateOnce)
{
    SinkPtr a = MakeSink(), late = MakeSink();
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    bool joined = false;
    a->during = [&](const Call&) {
        if (!joined) {
            joined = true;
            EXPECT_EQ(S_OK, Add(late));
        }
    };
    ASSERT_TRUE(Update(1, a, 1));
    ASSERT_EQ(1u, late->calls.size());
    ExpectUpdate(1, late->calls[0], true);
    ASSERT_TRUE(Update(2, late, 2));
    ExpectUpdate(2, late->calls[1], false);
    EXPECT_EQ(2u, a->calls.size());
}

TEST_P(MarketKindTest, SinkRemovingItselfDuringItsReplay)
{
    SinkPtr a = MakeSink(), b = MakeSink();
    ASSERT_EQ(S_OK, Add(a));
    ASSERT_TRUE(WaitCommand(kind().stream, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(Update(1, a, 1));
    b->during = [&](const Call&) { EXPECT_EQ(S_OK, Remove(b)); };
    ASSERT_EQ(S_OK, Add(b));
    EXPECT_EQ(1u, b->calls.size());
    EXPECT_EQ(1, Listeners());
    // And the last sink doing so ends the subscription.
    EXPECT_EQ(S_OK, Remove(a));
    ASSERT_TRUE(WaitCommand(kind().stream, "REMOVE 0 MICEX SBER"));
}

// ---------------------------------------------------------------------------
// What each kind does of its own.

TEST_F(MarketTest, TradesArriveOldestFirstAndOnlyTheNewestIsCached)
{
    SinkPtr a = MakeSink(), b = MakeSink(), c = MakeSink();
    ASSERT_EQ(S_OK, source->AddTradesListener(a->ticks(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Trades, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(PushAndWait(Stream::Trades, market::TradesGroup(0, 1, 3), a, 1));
    market::ExpectTicks({market::TickNo(1), market::TickNo(2), market::TickNo(3)}, a->calls[0].ticks);

    ASSERT_EQ(S_OK, source->AddTradesListener(b->ticks(), sber.get()));
    ASSERT_EQ(1u, b->calls.size());
    market::ExpectTicks({market::TickNo(3)}, b->calls[0].ticks);

    // A group without trades: count 0 and a null pointer; the cache stays.
    ASSERT_TRUE(PushAndWait(Stream::Trades, zxsim::trades_group(0, {}), a, 2));
    EXPECT_TRUE(a->calls[1].ticksNull);
    EXPECT_TRUE(a->calls[1].ticks.empty());
    ASSERT_EQ(S_OK, source->AddTradesListener(c->ticks(), sber.get()));
    ASSERT_EQ(1u, c->calls.size());
    market::ExpectTicks({market::TickNo(3)}, c->calls[0].ticks);

    // A long message (beyond the few trades converted without allocating).
    ASSERT_TRUE(PushAndWait(Stream::Trades, market::TradesGroup(0, 100, 199), a, 3));
    std::vector<ZxTick> want;
    for (int n = 100; n <= 199; ++n)
        want.push_back(market::TickNo(n));
    market::ExpectTicks(want, a->calls[2].ticks);
    SinkPtr d = MakeSink();
    ASSERT_EQ(S_OK, source->AddTradesListener(d->ticks(), sber.get()));
    market::ExpectTicks({market::TickNo(199)}, d->calls.at(0).ticks);
}

TEST_F(MarketTest, QuotesThroughBothInterfacesAreSeparateSubscriptions)
{
    SinkPtr q = MakeSink(), q2 = MakeSink();
    ASSERT_EQ(S_OK, source->AddQuoteListener(q->quotes(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "ADD 0 MICEX SBER"));
    ASSERT_TRUE(PushAndWait(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(4)), q, 1));
    market::ExpectQuote(market::QuoteNo(4), q->calls[0].quote);

    // The long form's first listener: its record is new and empty, but the
    // data manager's subscription (shared with the short form) replays its
    // last quote into it during the subscription, and on to the sink.
    ASSERT_EQ(S_OK, source->AddQuoteListener(q2->quotes2(), sber.get()));
    ASSERT_EQ(1u, q2->calls.size());
    market::ExpectQuote2(market::Quote2No(4), q2->calls[0].quote2);
    EXPECT_EQ(1, Symbols(&source->quoteSymbols));
    EXPECT_EQ(1, Symbols(&source->quote2Symbols));
    EXPECT_EQ(1u, q->calls.size());

    // The short form leaves the long-form fields without a value.
    ASSERT_TRUE(PushAndWait(Stream::Quotes, zxsim::quote_short(0, market::SimQuoteNo(5)), q2, 2));
    const ZxQuote2& shortForm = q2->calls[1].quote2;
    EXPECT_EQ(market::QuoteNo(5).bid, shortForm.bid);
    EXPECT_TRUE(IsNoValue(shortForm.go_buy));
    EXPECT_TRUE(IsNoValue(shortForm.volat));
    EXPECT_TRUE(IsNoValue(shortForm.high_limit));
    EXPECT_EQ(0, shortForm.trading_status);

    // Removing one interface's listener leaves the other working.
    EXPECT_EQ(S_OK, source->RemoveQuoteListener(q2->quotes2(), sber.get()));
    EXPECT_EQ(0, Symbols(&source->quote2Symbols));
    ASSERT_TRUE(PushAndWait(Stream::Quotes, zxsim::quote_long(0, market::SimQuoteNo(6)), q, 3));
    market::ExpectQuote(market::QuoteNo(6), q->calls[2].quote);
    EXPECT_EQ(2u, q2->calls.size());
    EXPECT_EQ((Lines{"ADD 0 MICEX SBER"}), streams.commands(Stream::Quotes));
    EXPECT_EQ(S_OK, source->RemoveQuoteListener(q->quotes(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Quotes, "REMOVE 0 MICEX SBER"));
}

TEST_F(MarketTest, BooksAreSortedAndABookWithoutBidsIsNotReplayed)
{
    SinkPtr a = MakeSink();
    ASSERT_EQ(S_OK, source->AddBidsListener(a->bids(), sber.get()));
    ASSERT_TRUE(WaitCommand(Stream::Orders, "ADD 0 MICEX SBER"));
    const std::vector<zxsim::SimRow> rows = {
        {1, "10.0", "1"}, {1, "10.5", "2"}, {2, "11.0", "3"}, {1, "10.5", "4"}, {2, "10.8", "5"}};
    ASSERT_TRUE(PushAndWait(Stream::Orders, zxsim::book_group(0, rows), a, 1));
    market::ExpectLevels({{10.5, 2}, {10.5, 4}, {10.0, 1}}, a->calls[0].bids);
    market::ExpectLevels({{10.8, 5}, {11.0, 3}}, a->calls[0].asks);

    // Asks only: the listeners get no bids, a newcomer no replay.
    ASSERT_TRUE(PushAndWait(Stream::Orders, zxsim::book_group(0, {{2, "12.0", "7"}}), a, 2));
    EXPECT_TRUE(a->calls[1].bids.empty());
    market::ExpectLevels({{12.0, 7}}, a->calls[1].asks);
    SinkPtr late = MakeSink();
    ASSERT_EQ(S_OK, source->AddBidsListener(late->bids(), sber.get()));
    EXPECT_TRUE(late->calls.empty());

    // An empty book reaches the listeners as two empty sides.
    ASSERT_TRUE(PushAndWait(Stream::Orders, zxsim::book_group(0, {}), late, 1));
    EXPECT_TRUE(late->calls[0].bids.empty());
    EXPECT_TRUE(late->calls[0].asks.empty());
}

// Refusals of the eight methods: E_POINTER or E_FAIL with their texts.
struct Method {
    const char* source;
    const char* nullSymbol;
    bool add;
    HRESULT (*call)(CZxDataSource*, market::Sink*, BSTR);
};
const Method kMethods[] = {
    {"CZxDataSource::AddTradesListener", "Symbol is null ptr bstr..", true, kKinds[0].add},
    {"CZxDataSource::AddQuoteListener", "Symbol is null ptr bstr..", true, kKinds[1].add},
    {"CZxDataSource::AddQuoteListener (2Interface)", "Symbol is null ptr bstr..", true, kKinds[2].add},
    {"CZxDataSource::AddBidsListener", "Symbol is null ptr bstr.. put this a valid bstring!", true, kKinds[3].add},
    {"CZxDataSource::RemoveTradesListener", "Symbol is null ptr bstr..", false, kKinds[0].remove},
    {"CZxDataSource::RemoveQuoteListener", "Symbol is null ptr bstr..", false, kKinds[1].remove},
    {"CZxDataSource::RemoveQuoteListener", "Symbol is null ptr bstr..", false, kKinds[2].remove},
    {"CZxDataSource::RemoveBidsListener", "Symbol is null ptr bstr.. put this a valid bstring!", false,
     kKinds[3].remove},
};
const char* const kRefusedTexts[] = {
    "Oops, datamanager call failed (zx_dm_add_trades_listener)",
    "Oops, data manager call failed (zx_dm_add_quote_listener)",
    "Oops, data manager call failed (zx_dm_add_quote_listener)",
    "Oops, data manager call failed (zx_dm_add_orders_listener)",
};

TEST_F(MarketTest, RefusalsComeWithTheirErrorInformation)
{
    SinkPtr sink = MakeSink();
    comkit::Bstr unknown(L"sber"), refused(L"IBM"), nobody(L"GAZP");
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.source);
        EXPECT_EQ(E_POINTER, method.call(source.get(), nullptr, sber.get()));
        ExpectError(method.source, "Input sink is null ptr..");
        EXPECT_EQ(E_POINTER, method.call(source.get(), sink.get(), nullptr));
        ExpectError(method.source, method.nullSymbol);
        if (!method.add) {
            SetErrorInfo(0, nullptr);
            EXPECT_EQ(S_OK, method.call(source.get(), sink.get(), nobody.get()));
        }
    }
    for (int k = 0; k < 4; ++k) {
        const Method& method = kMethods[k];
        SCOPED_TRACE(method.source);
        // Symbols compare with their case: "sber" is not in the directory.
        EXPECT_EQ(E_FAIL, method.call(source.get(), sink.get(), unknown.get()));
        ExpectError(method.source, "Security symbol not found..");
        // Known, but the data manager refuses the exchange: no record stays.
        EXPECT_EQ(E_FAIL, method.call(source.get(), sink.get(), refused.get()));
        ExpectError(method.source, kRefusedTexts[k]);
        EXPECT_EQ(0, Symbols(&(source.get()->*kKinds[k].list)));
    }
    pump_for(30);
    for (Stream stream : {Stream::Trades, Stream::Orders, Stream::Quotes})
        EXPECT_TRUE(streams.commands(stream).empty());

    // Outside a session the Add… methods refuse, the Remove… ones answer S_OK.
    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.source);
        SetErrorInfo(0, nullptr);
        if (method.add) {
            EXPECT_EQ(E_FAIL, method.call(source.get(), sink.get(), sber.get()));
            ExpectError(method.source, "dm is null pointer, data manager not connected yet..");
        } else {
            EXPECT_EQ(S_OK, method.call(source.get(), sink.get(), sber.get()));
        }
    }
}

// A symbol whose BSTR holds a NUL before its end: looked up by its text up
// to the NUL, "SBER\0junk" would subscribe SBER and label its records with
// the whole text. Every method refuses each such symbol with E_INVALIDARG,
// sets no error information and leaves the lists and the trading server
// alone.
TEST_F(MarketTest, SymbolsHoldingANulAreRefusedByEveryMethod)
{
    SinkPtr sink = MakeSink();
    const std::wstring texts[] = {std::wstring(L"SBER\0junk", 9), std::wstring(L"SBER\0", 5),
                                  std::wstring(L"\0SBER", 5)};
    for (const std::wstring& text : texts) {
        comkit::Bstr symbol;
        symbol.Attach(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
        for (const Method& method : kMethods) {
            SCOPED_TRACE(std::string(method.source) + " with " + std::to_string(text.size()) + " characters");
            SetErrorInfo(0, nullptr);
            EXPECT_EQ(E_INVALIDARG, method.call(source.get(), sink.get(), symbol.get()));
            comkit::ComPtr<IErrorInfo> info;
            EXPECT_EQ(S_FALSE, GetErrorInfo(0, info.put()));
        }
    }
    for (const Kind& kind : kKinds)
        EXPECT_EQ(0, Symbols(&(source.get()->*kind.list))) << kind.name;
    pump_for(30);
    EXPECT_TRUE(sink->calls.empty());
    for (Stream stream : {Stream::Trades, Stream::Orders, Stream::Quotes})
        EXPECT_TRUE(streams.commands(stream).empty());
}

}  // namespace
