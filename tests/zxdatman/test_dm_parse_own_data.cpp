// The own-data reply parsers, fed with records built by the encoder's
// record writer in pieces as the transport delivers decoded data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm_own_data.h"
#include "query_feed.h"
#include "zbin_record_writer.h"

namespace {

const zx_dm_time kTime = 0x2012021410153000ULL;

// Reduces a parser's result to the bare error code, the form in which the cases below state it.
int code(int value) { return ZX_DM_ERROR_CODE(value); }

// What one callback was handed; texts copied, since they live only during
// the call.
template <class Record>
struct Seen {
    int calls = 0, status = 0;
    std::string portfolio;
    std::vector<Record> records;
    std::vector<std::string> texts;  // exchange/security[/text] per record
    bool null_records = false;

    static void cb(void *user, zx_dm_connection *, int status, const char *portfolio,
                   const Record *r, int count)
    {
        Seen *self = (Seen *)user;
        self->calls++;
        self->status = status;
        // A null name is turned into a visible text, since building a std::string from a null
        // pointer is undefined.
        self->portfolio = portfolio ? portfolio : "<null>";
        self->null_records = r == nullptr;
        // A failure report passes null with a count of 0. That is an empty range, so the records
        // are simply cleared.
        self->records.assign(r, r + count);
        for (int i = 0; i < count; i++)
            self->texts.push_back(text_of(r[i]));
    }
    // Used for the record types that have no text of their own, giving for example "MICEX/GAZP".
    template <class R>
    static std::string text_of(const R &r)
    {
        return std::string(r.exchange) + "/" + r.security;
    }
    // For an order the compiler prefers this plain function to the equally good template, so
    // orders also get their text: "MICEX/SBER/accepted".
    static std::string text_of(const zx_dm_order &o)
    {
        return std::string(o.exchange) + "/" + o.security + "/" + o.text;
    }
};

template <class Record>
struct Query {
    // Declared before feed because feed's constructor is given its address. Members are destroyed
    // in reverse order, so the log also outlives the feed that reports into it.
    Seen<Record> seen;
    Feed feed;
    explicit Query(const dm_own_data_query &q)
        : feed(q.parser, q.completion, q.failure, (void *)Seen<Record>::cb, &seen, "DEMO01",
               nullptr)
    {
    }
};

// The item that ends a reply: a header of type 14 and its end mark. Without it the records
// received so far are not reported as a success.
std::string end_of_reply()
{
    zbin::RecordWriter w;
    w.header(14).end();
    return w.text();
}

// Leaves the record open on purpose. The caller closes it with end(), first appends items, or
// leaves it unfinished to imitate a cut reply.
zbin::RecordWriter &trade(zbin::RecordWriter &w, const std::string &exchange, int64_t tradeno)
{
    return w.header(1).string(exchange).string("GAZP").integer(1).decimal(101.5).decimal(10)
        .timestamp(kTime).integer(77).integer(tradeno);
}

}  // namespace

TEST(DmParseOwnData, OnlyTheEndGivesAnEmptyPositiveReport)
{
    Query<zx_dm_portfolio_trade> q(dm_own_trades);
    ASSERT_EQ(q.feed.feed(end_of_reply()), 0);
    EXPECT_TRUE(q.feed.pending.empty());
    q.feed.close();
    ASSERT_EQ(q.seen.calls, 1);
    EXPECT_GT(q.seen.status, 0) << "an empty reply must not look like a failure";
    EXPECT_EQ(q.seen.portfolio, "DEMO01");
    EXPECT_TRUE(q.seen.records.empty());
}

TEST(DmParseOwnData, FortyTradesInPiecesArriveOnceEach)
{
    // The numbers start at 2^32 + 1, so a parser that kept 32 bits would show 1 to 40 instead.
    // Each record also ends with an extra text that must be skipped without disturbing the next
    // record.
    zbin::RecordWriter w;
    for (int i = 0; i < 40; i++)
        trade(w, "MICEX", 4294967297LL + i).string("newer item").end();
    w.header(14).end();
    // The first size delivers the whole reply at once, 1 cuts it at every byte, and 5 makes the
    // cuts fall at changing places within the records.
    for (size_t piece : {(size_t)1 << 20, (size_t)1, (size_t)5}) {
        SCOPED_TRACE(piece);
        Query<zx_dm_portfolio_trade> q(dm_own_trades);
        ASSERT_EQ(q.feed.feed(w.text(), piece), 0);
        EXPECT_TRUE(q.feed.pending.empty());
        // The report comes as soon as the end item is parsed, before close() is called.
        ASSERT_EQ(q.seen.calls, 1);
        ASSERT_EQ(q.seen.records.size(), 40u);
        EXPECT_EQ(q.feed.q.capacity, 64) << "grown once";
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(q.seen.records[i].tradeno, 4294967297LL + i);
        const zx_dm_portfolio_trade &t = q.seen.records[0];
        EXPECT_EQ(q.seen.texts[0], "MICEX/GAZP");
        EXPECT_EQ(t.side, 1);
        EXPECT_EQ(t.price, 101.5);
        EXPECT_EQ(t.volume, 10);
        EXPECT_EQ(t.datetime, kTime);
        EXPECT_EQ(t.orderno, 77);
        q.feed.close();
        // Closing after a complete reply must not report a second time.
        EXPECT_EQ(q.seen.calls, 1);
    }
}

TEST(DmParseOwnData, OrdersWithAndWithoutCookie)
{
    zbin::RecordWriter w;
    // Writes an order up to its validity and leaves it open, so that the caller decides whether a
    // cookie follows. Both orders go into the same writer and thus into one reply.
    auto order = [&](int64_t orderid) -> zbin::RecordWriter & {
        return w.header(1).string("MICEX").string("SBER").integer(orderid).integer(1).integer(2)
            .integer(6).decimal(99.5).decimal(0).decimal(10).decimal(3).integer(4)
            .string("accepted").decimal(1.25).timestamp(kTime).integer(555).integer(2);
    };
    // This cookie does not fit in 32 bits. The next order has none, which must read as 0 and not
    // as the cookie of the order before it.
    order(5).integer(9000000000LL).end();
    order(6).end();
    w.header(14).end();
    Query<zx_dm_order> q(dm_own_orders);
    ASSERT_EQ(q.feed.feed(w.text(), 3), 0);
    ASSERT_EQ(q.seen.calls, 1);
    ASSERT_EQ(q.seen.records.size(), 2u);
    const zx_dm_order &o = q.seen.records[0];
    EXPECT_EQ(q.seen.texts[0], "MICEX/SBER/accepted");
    EXPECT_EQ(o.orderid, 5);
    EXPECT_EQ(o.action, 1);
    EXPECT_EQ(o.type, 2);
    EXPECT_EQ(o.state, 6);
    EXPECT_EQ(o.price, 99.5);
    EXPECT_EQ(o.amount, 10);
    EXPECT_EQ(o.filled, 3);
    EXPECT_EQ(o.code4, 4);
    EXPECT_EQ(o.value5, 1.25);
    EXPECT_EQ(o.datetime, kTime);
    EXPECT_EQ(o.orderno, 555);
    EXPECT_EQ(o.validity, 2);
    EXPECT_EQ(o.cookie, 9000000000LL);
    // The reply carries none of these fields, so they have to be zero rather than whatever the
    // record's memory held.
    EXPECT_EQ(o.source, 0);
    EXPECT_EQ(o.status_mask, 0);
    EXPECT_EQ(o.quote_buy, 0);
    EXPECT_EQ(o.quote_last, 0);
    EXPECT_EQ(q.seen.records[1].cookie, 0);
}

TEST(DmParseOwnData, ClosedAndRealPositions)
{
    zbin::RecordWriter w;
    w.header(1).string("FORTS").string("RIH2").decimal(2).decimal(10).decimal(12)
        .timestamp(kTime).integer(11).integer(12).end();
    w.header(14).end();
    Query<zx_dm_closed_position> closed(dm_own_closed_positions);
    ASSERT_EQ(closed.feed.feed(w.text()), 0);
    ASSERT_EQ(closed.seen.records.size(), 1u);
    EXPECT_EQ(closed.seen.texts[0], "FORTS/RIH2");
    // The two values of 12 come from different places: this one is the third decimal, while
    // order_close is the last integer.
    EXPECT_EQ(closed.seen.records[0].price_sell, 12);
    EXPECT_EQ(closed.seen.records[0].postime, kTime);
    EXPECT_EQ(closed.seen.records[0].order_close, 12);

    // The writer is emptied first, otherwise the closed position would be parsed again as a real
    // one.
    w.clear();
    w.header(1).string("MICEX").string("GAZP").decimal(-5).end();
    w.header(1).string("MICEX").string("SBER").decimal(7.5).end();
    w.header(14).end();
    Query<zx_dm_real_position> real(dm_own_real_positions);
    ASSERT_EQ(real.feed.feed(w.text(), 2), 0);
    ASSERT_EQ(real.seen.calls, 1);
    ASSERT_EQ(real.seen.records.size(), 2u);
    EXPECT_EQ(real.seen.texts[1], "MICEX/SBER");
    // The amount keeps its sign here; a short position is simply negative.
    EXPECT_EQ(real.seen.records[0].amount, -5);
    EXPECT_EQ(real.seen.records[1].amount, 7.5);
}

// Malformed replies fail the request with a protocol error; the transport
// then reports the failure (negative status, no records).
TEST(DmParseOwnData, MalformedRepliesFail)
{
    // These lie on both sides of the limit: 29 characters are accepted, while 30 fail the whole
    // reply instead of being shortened.
    const std::string ok29(29, 'X'), long30(30, 'X');
    struct Case {
        const char *what;
        std::string data;
        int result;  // 0 accepted, else the error code
    } cases[] = {
        {"record header of type 2", [] { zbin::RecordWriter w; w.header(2).end(); return w.text(); }(), ZX_DM_E_PROTOCOL},
        {"an exchange of 29 characters", [&] { zbin::RecordWriter w; trade(w, ok29, 1).end().header(14).end(); return w.text(); }(), 0},
        {"an exchange of 30 characters", [&] { zbin::RecordWriter w; trade(w, long30, 1).end(); return w.text(); }(), ZX_DM_E_PROTOCOL},
        {"a decimal where the side is", [] { zbin::RecordWriter w; w.header(1).string("A").string("B").decimal(1.5).end(); return w.text(); }(), ZX_DM_E_PROTOCOL},
        {"the end item without its end mark", [] { zbin::RecordWriter w; w.header(14).integer(1); return w.text(); }(), ZX_DM_E_PROTOCOL},
        {"no header at all", [] { zbin::RecordWriter w; w.integer(1).end(); return w.text(); }(), ZX_DM_E_PROTOCOL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh query, so an error cannot carry over into the next one.
        Query<zx_dm_portfolio_trade> q(dm_own_trades);
        int r = q.feed.feed(c.data);
        if (c.result == 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(q.seen.calls, 1);
            EXPECT_GT(q.seen.status, 0);
        } else {
            EXPECT_EQ(code(r), c.result);
            // The parser only returns the error. It must not call the listener itself, or the
            // transport's failure report would be a second one.
            EXPECT_EQ(q.seen.calls, 0);
        }
    }
}

TEST(DmParseOwnData, AReplyCutBeforeItsEndReportsAFailure)
{
    zbin::RecordWriter w;
    trade(w, "MICEX", 1).end();
    trade(w, "MICEX", 2);  // cut inside the second record
    Query<zx_dm_portfolio_trade> q(dm_own_trades);
    // An unfinished record is no error while more data may come, so the feed succeeds and nothing
    // is reported yet.
    ASSERT_EQ(q.feed.feed(w.text()), 0);
    EXPECT_EQ(q.seen.calls, 0);
    EXPECT_EQ(q.feed.q.count, 1) << "the cut record is not counted";
    // Closing before the end item turns the wait into a failure. The complete first record is
    // withheld too, so a listener cannot take part of a reply for all of it.
    q.feed.close();
    ASSERT_EQ(q.seen.calls, 1);
    EXPECT_LT(q.seen.status, 0);
    EXPECT_TRUE(q.seen.records.empty());
    EXPECT_TRUE(q.seen.null_records);
    EXPECT_EQ(q.seen.portfolio, "DEMO01");
}
