// The quotes channel parser: the short form of 17 items, the long form of
// 30 items with up to three optional ones, and the defaults each form
// leaves.
#include "parse_support.h"

#include <cmath>
#include <cstddef>

namespace {

// Feeds encoded quote messages to the parser and checks the resulting fields against values worked
// out from each item's place on the wire, so a field read from the wrong position shows up as a
// wrong number. quote() builds the bytes from a kind table, the stream parses them, and QuoteLog
// copies what its listener is handed. kDoubles then tells which position belongs to which field in
// each form. Tests of malformed input use separate streams and look at the returned error instead.
enum Kind { D, T, I };

// Item kinds on the wire, by position.
const std::vector<Kind> kShort = {D, D, D, D, D, D, D, T, D, D, D, D, D, D, D, D, D};
// The table includes the three optional items at 31 to 33; the count given to quote() decides how
// many of them are sent.
const std::vector<Kind> kLong = {D, D, D, D, T, D, D, D, D, D, D, D, D, D, D, D, D, D, D, I,
                                 T, T, D, D, D, D, D, I, D, D, I, D, I};

// The value sent at a 1-based position: decimals p + 0.5, integers 10 p,
// times 2012-02-14 10:00:pp.
std::string item_text(int position) { return std::to_string(position) + ".5"; }
// Halves are exact in binary, so the tests can compare with EXPECT_EQ: position 7 goes out as the
// text "7.5" and must come back as exactly 7.5.
double decimal_at(int position) { return position + 0.5; }
int32_t integer_at(int position) { return 10 * position; }
zx_dm_time time_at(int position) { return packed_time(20120214100000ull + position); }

// The first `count` items of a form as one quote message for `id`, with
// `extra` written after them.
std::string quote(int id, const std::vector<Kind> &form, size_t count,
                  const std::function<void(zbin::RecordWriter &)> &extra = nullptr)
{
    return id_record(id) + records([&](zbin::RecordWriter &w) {
        for (size_t i = 0; i < count; i++) {
            int p = (int)i + 1;
            // Positions past the end of the table are sent as decimals, so a large count never
            // indexes outside it.
            Kind k = i < form.size() ? form[i] : D;
            if (k == D)
                w.decimal(item_text(p));
            else if (k == I)
                w.integer(integer_at(p));
            else
                w.timestamp(time_at(p));
        }
        // Runs before end(), so the added items belong to the same record as the numbered ones.
        if (extra)
            extra(w);
        w.end();
    });
}

struct QuoteLog {
    std::vector<zx_dm_quote> quotes;
    std::vector<std::string> keys;
    // Registered through a void pointer, so the compiler cannot check this signature against the
    // one the parser calls.
    static void callback(void *user, zx_dm_connection *dm, int status, const char *exchange,
                         const char *security, const zx_dm_quote *quote)
    {
        QuoteLog *log = (QuoteLog *)user;
        EXPECT_EQ(dm, fake_dm());
        EXPECT_EQ(status, 0);
        log->keys.push_back(std::string(exchange) + "/" + security);
        log->quotes.push_back(*quote);
    }
};

// Position of each double field in each form (0: not carried).
struct DoubleField {
    const char *name;
    double zx_dm_quote::*field;
    int long_pos, short_pos;
};
// extra6 is left out because its default is 0.0 and not no value. bid shows why two positions are
// needed: it is item 1 of the short form, 1.5, but item 9 of the long one, 9.5.
const DoubleField kDoubles[] = {
    {"open", &zx_dm_quote::open, 1, 3},
    {"high", &zx_dm_quote::high, 2, 4},
    {"low", &zx_dm_quote::low, 3, 5},
    {"close", &zx_dm_quote::close, 4, 9},
    {"last", &zx_dm_quote::last, 6, 6},
    {"size", &zx_dm_quote::size, 7, 16},
    {"volume", &zx_dm_quote::volume, 8, 7},
    {"bid", &zx_dm_quote::bid, 9, 1},
    {"ask", &zx_dm_quote::ask, 10, 2},
    {"bidsize", &zx_dm_quote::bidsize, 11, 10},
    {"asksize", &zx_dm_quote::asksize, 12, 11},
    {"extra1", &zx_dm_quote::extra1, 13, 12},
    {"extra2", &zx_dm_quote::extra2, 14, 13},
    {"extra3", &zx_dm_quote::extra3, 15, 14},
    {"open_int", &zx_dm_quote::open_int, 16, 15},
    {"extra4", &zx_dm_quote::extra4, 19, 0},
    {"extra5", &zx_dm_quote::extra5, 17, 17},
    {"volat", &zx_dm_quote::volat, 18, 0},
    {"theor_price", &zx_dm_quote::theor_price, 23, 0},
    {"go_buy", &zx_dm_quote::go_buy, 24, 0},
    {"go_sell", &zx_dm_quote::go_sell, 25, 0},
    {"go_base_backed", &zx_dm_quote::go_base_backed, 26, 0},
    {"go_base", &zx_dm_quote::go_base, 27, 0},
    {"low_limit", &zx_dm_quote::low_limit, 29, 0},
    {"high_limit", &zx_dm_quote::high_limit, 30, 0},
};

class DmParseQuotes : public ::testing::Test {
protected:
    TestStream stream{dm_parse_quotes};
    QuoteLog log;
    dm_subscription *sub = nullptr;
    void SetUp() override
    {
        sub = stream.subscribe("MICEX", "LKOH", 2);
        ASSERT_EQ(dm_subscription_add_listener(sub, (void *)QuoteLog::callback, &log), 0);
    }
};

TEST_F(DmParseQuotes, ShortFormFillsItsFieldsAndDefaultsTheRest)
{
    stream.feed(quote(2, kShort, 17));
    ASSERT_EQ(log.quotes.size(), 1u);
    EXPECT_EQ(log.keys[0], "MICEX/LKOH");
    const zx_dm_quote &q = log.quotes[0];
    for (const DoubleField &f : kDoubles) {
        if (f.short_pos)
            EXPECT_EQ(q.*f.field, decimal_at(f.short_pos)) << f.name;
        else
            EXPECT_TRUE(zx_dm_is_no_value(q.*f.field)) << f.name;
    }
    EXPECT_EQ(q.time, time_at(8));
    // Integers and times that the short form lacks become zero, while the missing doubles in
    // kDoubles become no value.
    EXPECT_EQ(q.extra_int1, 0);
    EXPECT_EQ(q.extra_time1, 0u);
    EXPECT_EQ(q.extra_time2, 0u);
    EXPECT_EQ(q.trading_status, 0);
    EXPECT_EQ(q.extra_int2, 0);
    EXPECT_EQ(q.extra6, 0.0);
    EXPECT_FALSE(zx_dm_is_no_value(q.extra6));
    EXPECT_EQ(q.extra_int3, 0);
    ASSERT_EQ(sub->cached_count, 1);
    EXPECT_EQ(((zx_dm_quote *)sub->cache)->bid, decimal_at(1));
}

TEST_F(DmParseQuotes, LongFormWithZeroToThreeOptionalItems)
{
    for (size_t count = 30; count <= 33; count++) {
        // One stream serves all four passes; without this, quotes[0] would still be the quote of
        // the first pass.
        log.quotes.clear();
        stream.feed(quote(2, kLong, count));
        ASSERT_EQ(log.quotes.size(), 1u) << count;
        const zx_dm_quote &q = log.quotes[0];
        for (const DoubleField &f : kDoubles)
            EXPECT_EQ(q.*f.field, decimal_at(f.long_pos)) << f.name << " of " << count;
        EXPECT_EQ(q.time, time_at(5));
        EXPECT_EQ(q.extra_int1, integer_at(20));
        EXPECT_EQ(q.extra_time1, time_at(21));
        EXPECT_EQ(q.extra_time2, time_at(22));
        EXPECT_EQ(q.trading_status, integer_at(28));
        // With 31 items, for example, extra_int2 is 310 while extra6 and extra_int3 keep their
        // zero defaults.
        EXPECT_EQ(q.extra_int2, count >= 31 ? integer_at(31) : 0) << count;
        EXPECT_EQ(q.extra6, count >= 32 ? decimal_at(32) : 0.0) << count;
        EXPECT_EQ(q.extra_int3, count >= 33 ? integer_at(33) : 0) << count;
    }
}

TEST_F(DmParseQuotes, ItemsBeyondTheLongFormAreSkipped)
{
    stream.feed(quote(2, kLong, 33, [](zbin::RecordWriter &w) {
        w.string("more").integer(1).no_value();
    }));
    ASSERT_EQ(log.quotes.size(), 1u);
    EXPECT_EQ(log.quotes[0].extra_int3, integer_at(33));
}

TEST_F(DmParseQuotes, NoValueItemsArriveAsNoValue)
{
    stream.feed(id_record(2) + records([](zbin::RecordWriter &w) {
        w.no_value().decimal("101.5");
        for (int i = 3; i <= 7; i++)
            w.no_value();
        w.timestamp(packed_time(20120214101530));
        // A NaN handed to the writer must read back as no value too: extra5, item 17, checks this
        // way and bid, item 1, the explicit one.
        for (int i = 9; i <= 17; i++)
            w.decimal(std::nan(""));
        w.end();
    }));
    ASSERT_EQ(log.quotes.size(), 1u);
    EXPECT_TRUE(zx_dm_is_no_value(log.quotes[0].bid));
    EXPECT_EQ(log.quotes[0].ask, 101.5);
    EXPECT_TRUE(zx_dm_is_no_value(log.quotes[0].extra5));
    EXPECT_EQ(log.quotes[0].time, packed_time(20120214101530));
}

TEST_F(DmParseQuotes, QuotesInNeitherFormAreMalformed)
{
    // The counts sit at the edges of both forms: 16 and 18 around the only short length, 29 just
    // below the shortest long one.
    for (size_t count : {0, 16, 18, 19, 29}) {
        TestStream fresh(dm_parse_quotes);
        // Nobody subscribed to id 0 on this stream, so the item count is checked even for a quote
        // that would be dropped.
        std::string pending = quote(0, count <= 17 ? kShort : kLong, count);
        EXPECT_EQ(ZX_DM_ERROR_CODE(fresh.offer(pending)), ZX_DM_E_PROTOCOL) << count << " items";
    }
    TestStream fresh(dm_parse_quotes);
    std::string pending = records([](zbin::RecordWriter &w) { w.integer(2).integer(3).end(); });
    EXPECT_EQ(ZX_DM_ERROR_CODE(fresh.offer(pending)), ZX_DM_E_PROTOCOL) << "id without end";
}

TEST_F(DmParseQuotes, PartialQuotesWaitAndUnknownIdsAreDropped)
{
    // The quote for id 9 has no subscription, yet its items must be consumed for the next two to
    // parse. The bids tell those apart: 1.5 from the short form, then 9.5 from the long one.
    std::string wire = quote(9, kLong, 31) + quote(2, kShort, 17) + quote(2, kLong, 30);
    stream.feed_in_pieces(wire, 1);
    ASSERT_EQ(log.quotes.size(), 2u);
    EXPECT_EQ(log.quotes[0].bid, decimal_at(1));
    EXPECT_EQ(log.quotes[1].bid, decimal_at(9));
}

}  // namespace
