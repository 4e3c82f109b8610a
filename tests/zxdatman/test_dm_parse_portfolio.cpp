// The portfolio channel's record parser and revaluers, in process: the
// first-data fold, the tables, positions and their profit, the quote
// listeners records hold, malformed records, and listeners that end the
// channel while they are called.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dm_portfolio.h"
#include "parse_support.h"

namespace {

// What the quote-listener hooks were asked, in order: "+EX SEC" for a
// start and "-EX SEC" for a stop, with "o" or "p" for the revaluer.
std::vector<std::string> g_watch_log;

// The callback is what tells the two kinds of listener apart: dm_revalue_orders gives "o" and any
// other function gives "p". A start for an order in GAZP reads "+o MICEX GAZP".
std::string watch_entry(char sign, const char *e, const char *s, zx_dm_quote_callback cb)
{
    return std::string(1, sign) + (cb == dm_revalue_orders ? "o " : "p ") + e + " " + s;
}

}  // namespace

// Defined here with C linkage, so the channel's requests for quotes end up in the log and a test
// can compare their exact order.
extern "C" int dm_portfolio_watch(zx_dm_connection *, dm_portfolio_channel *, const char *e,
                                  const char *s, zx_dm_quote_callback cb)
{
    g_watch_log.push_back(watch_entry('+', e, s, cb));
    return 1;
}

extern "C" void dm_portfolio_unwatch(zx_dm_connection *, dm_portfolio_channel *, const char *e,
                                     const char *s, zx_dm_quote_callback cb, int)
{
    g_watch_log.push_back(watch_entry('-', e, s, cb));
}

namespace {

// The texts are copied beside the record, so a test reads them from these strings and does not
// depend on pointers that were meant for the duration of the call.
struct Order {
    std::string exchange, security, text;
    zx_dm_order record;
};

// Every listener call: its slot name and count, and copies of the records.
struct Calls {
    std::vector<std::string> names;
    std::vector<int> counts;
    std::vector<zx_dm_money> money;
    std::vector<Order> orders;
    std::vector<zx_dm_position> positions;
    std::vector<zx_dm_trailing_order> trailing;
    std::vector<zx_dm_portfolio_kind8> kind8;
    // Optional hook that runs inside a listener call. Tests use it to end the channel while the
    // parser or a revaluer is still in the middle of its work.
    std::function<void(const std::string &)> during;

    void note(const std::string &name, int count)
    {
        names.push_back(name);
        counts.push_back(count);
        // Runs after the call is logged, so the call that ends the channel is still counted.
        if (during)
            during(name);
    }
    // Gives the calls in order as one text, such as "money:1 orders:2", so a single comparison
    // checks order, number and counts.
    std::string joined() const
    {
        std::string out;
        for (size_t i = 0; i < names.size(); i++)
            out += (i ? " " : "") + names[i] + ":" + std::to_string(counts[i]);
        return out;
    }
};

void on_money(void *u, zx_dm_connection *, int, const char *, const zx_dm_money *m)
{
    ((Calls *)u)->money.push_back(*m);
    ((Calls *)u)->note("money", 1);
}
void on_orders(void *u, zx_dm_connection *, int, const char *, const zx_dm_order *o, int n)
{
    // All records are copied before note(), because the hook in it may end the channel and nothing
    // here may read o afterwards. The other listeners that keep records follow the same order.
    for (int i = 0; i < n; i++)
        ((Calls *)u)->orders.push_back({o[i].exchange, o[i].security, o[i].text, o[i]});
    ((Calls *)u)->note("orders", n);
}
void on_trailing(void *u, zx_dm_connection *, int, const char *, const zx_dm_trailing_order *t,
                 int n)
{
    ((Calls *)u)->trailing.insert(((Calls *)u)->trailing.end(), t, t + n);
    ((Calls *)u)->note("trailing", n);
}
void on_kind8(void *u, zx_dm_connection *, int, const char *, const zx_dm_portfolio_kind8 *r,
              int n)
{
    ((Calls *)u)->kind8.insert(((Calls *)u)->kind8.end(), r, r + n);
    ((Calls *)u)->note("kind8", n);
}
// Only the count matters to the tests for this kind, and likewise for trades and deals below.
void on_kind9(void *u, zx_dm_connection *, int, const char *, const zx_dm_portfolio_kind9 *, int n)
{
    ((Calls *)u)->note("kind9", n);
}
void on_trades(void *u, zx_dm_connection *, int, const char *, const zx_dm_portfolio_trade *, int n)
{
    ((Calls *)u)->note("trades", n);
}
void on_positions(void *u, zx_dm_connection *, int, const char *, const zx_dm_position *p, int n)
{
    ((Calls *)u)->positions.insert(((Calls *)u)->positions.end(), p, p + n);
    ((Calls *)u)->note("positions", n);
}
void on_deals(void *u, zx_dm_connection *, int, const char *, const zx_dm_closed_position *, int n)
{
    ((Calls *)u)->note("deals", n);
}

// Records as the server writes them.
std::string money(double leverage, double cash)
{
    // The short money form: a header of kind 0 and four decimals.
    return records([&](zbin::RecordWriter &w) {
        w.header(0).decimal(leverage).decimal(cash).decimal(0.5).decimal(cash + 1).end();
    });
}
// Every order is for MICEX with cookie 77, and its order number is the id plus 100. The state
// decides whether the order still needs quotes; the tests use 1 for a live order and 4 or 5 for a
// final one.
std::string order(const std::string &security, int64_t id, int state, const std::string &text,
                  double price = 10.5)
{
    return records([&](zbin::RecordWriter &w) {
        w.header(1).string("MICEX").string(security).integer(id).integer(1).integer(2)
            .integer(state).decimal(price).decimal(0.0).decimal(10.0).decimal(0.0).integer(0)
            .string(text).decimal(0.0).timestamp(packed_time(20120214101530)).integer(id + 100)
            .integer(1).integer(77).end();
    });
}
std::string trade(int64_t tradeno)
{
    return records([&](zbin::RecordWriter &w) {
        w.header(2).string("MICEX").string("GAZP").integer(1).decimal(10.5).decimal(3.0)
            .timestamp(packed_time(20120214101530)).integer(101).integer(tradeno).end();
    });
}
// The sign of the amount carries the direction: a negative amount is a short position, and 0 means
// that nothing is held.
std::string position(const std::string &security, double amount, double planned,
                     double avprice)
{
    return records([&](zbin::RecordWriter &w) {
        w.header(3).string("MICEX").string(security).decimal(amount).decimal(planned)
            .decimal(avprice).end();
    });
}
std::string deal(double amount, double buy, double sell)
{
    return records([&](zbin::RecordWriter &w) {
        w.header(4).string("MICEX").string("GAZP").decimal(amount).decimal(buy).decimal(sell)
            .timestamp(packed_time(20120214101530)).integer(1).integer(2).end();
    });
}
// Has the same header kind as money, but an integer follows where money has a decimal. The parser
// can tell the two apart only by that item.
std::string ping()
{
    return records([](zbin::RecordWriter &w) {
        w.header(0).integer(1).timestamp(packed_time(20120214101530)).end();
    });
}

const zx_dm_quote *quote_with_last(double last)
{
    // One static quote is reused, so the pointer is good only until the next call. A test that
    // needs to change or keep the quote copies it.
    static zx_dm_quote q;
    memset(&q, 0, sizeof q);
    q.last = last;
    q.go_buy = 1;
    q.go_sell = 2;
    q.extra5 = 3;
    q.extra6 = 4;
    return &q;
}

class PortfolioParse : public ::testing::Test {
protected:
    dm_portfolio_channel *ch = nullptr;
    Calls calls;
    bool ended = false;

    // Builds a channel with a listener in every slot. Tests call it again after TearDown() when
    // they need an empty channel or the other revalue setting.
    void open(int revalue)
    {
        g_watch_log.clear();
        // Assigning keeps the address of calls, which the slots below point to. That is why tests
        // can reset the log between feeds without registering again; the reset also removes the
        // hook.
        calls = Calls();
        ch = dm_portfolio_create("DEMO01", this, revalue);
        ASSERT_TRUE(ch);
        // The order must match the slot numbers, since each function casts nothing and trusts its
        // slot for the record type. A swapped pair would read one record as another.
        void *cbs[DM_PF_SLOTS] = {(void *)on_money, (void *)on_orders, (void *)on_trailing,
                                  (void *)on_kind8, (void *)on_kind9, (void *)on_trades,
                                  (void *)on_positions, (void *)on_deals};
        for (int i = 0; i < DM_PF_SLOTS; i++)
            ch->pairs[i] = {&calls, cbs[i]};
    }
    void SetUp() override { open(1); }
    void TearDown() override
    {
        // A test that has ended the channel itself leaves nothing to end here, and a second call
        // would use a channel that is already gone.
        if (!ended)
            dm_portfolio_end(fake_dm(), ch, 1);
    }
    // What the channel's listener does when its last callback goes.
    void end_channel()
    {
        dm_portfolio_end(fake_dm(), ch, 0);
        // Remembered for TearDown(), since ch keeps its old value and cannot show that the channel
        // has ended.
        ended = true;
    }
    // Offers the bytes as the transport does; 0 or the parser's error.
    int offer(const std::string &bytes)
    {
        std::string pending = bytes;
        while (!pending.empty()) {
            // A positive result is the number of bytes used, 0 means the record is incomplete, and
            // a negative one is an error. One call takes one record at most as far as the loop is
            // concerned, so it repeats until the data is used up.
            int r = dm_portfolio_parse_record(fake_dm(), ch, pending.data(), (int)pending.size());
            if (r <= 0)
                return r;
            // What is left unread at a return is lost with this local copy, so a test that sends a
            // cut record must send it again from its start.
            pending.erase(0, (size_t)r);
        }
        return 0;
    }
    void feed(const std::string &bytes) { ASSERT_EQ(offer(bytes), 0); }
    const zx_dm_order *stored_order(int i) { return (const zx_dm_order *)ch->orders.items + i; }
    const zx_dm_position *stored_position(int i)
    {
        return (const zx_dm_position *)ch->positions.items + i;
    }
};

}  // namespace

TEST_F(PortfolioParse, FirstDataIsFoldedThenEachChangeComesAlone)
{
    // Money is reported at once, while orders and trades are collected and come as one call each
    // when the data ends. The deals call with a count of 0 shows that a slot can be called in this
    // first batch without having any records.
    feed(money(2, 1000) + order("GAZP", 1, 1, "a") + order("SBER", 2, 1, "b") + trade(9));
    EXPECT_EQ(calls.joined(), "money:1 orders:2 trades:1 deals:0");
    ASSERT_EQ(calls.money.size(), 1u);
    EXPECT_EQ(calls.money[0].cash, 1000);
    EXPECT_EQ(calls.money[0].money4, 0) << "optional money absent";
    ASSERT_EQ(calls.orders.size(), 2u);
    EXPECT_EQ(calls.orders[1].security, "SBER");
    EXPECT_EQ(calls.orders[0].record.cookie, 77);
    EXPECT_EQ(calls.orders[0].record.source, 2);

    calls = Calls();
    // The first batch is over, so each record is reported on its own and in the order received.
    // The stored orders still grow, from two to three.
    feed(order("LKOH", 3, 1, "c") + trade(10) + deal(1, 1, 2));
    EXPECT_EQ(calls.joined(), "orders:1 trades:1 deals:1");
    EXPECT_EQ(ch->orders.count, 3);
}

TEST_F(PortfolioParse, FirstBatchLastsUntilARecordEndsWhereTheDataEnds)
{
    // Both orders are sent, but the last 3 bytes are held back, so the second one is incomplete.
    std::string first = order("GAZP", 1, 1, "a") + order("SBER", 2, 1, "b");
    // The first record alone is offered with the start of the second.
    std::string head = first.substr(0, first.size() - 3);
    std::string pending = head;
    // The first order is used up and the cut one gives 0. As bytes remained behind the first, the
    // batch stays open.
    ASSERT_EQ(offer(pending), 0);
    EXPECT_TRUE(calls.names.empty()) << "data went on behind the first record";
    // The second order is sent whole, because offer() dropped its unread part. It ends exactly
    // where the data ends, which closes the batch and reports both orders together.
    feed(first.substr(order("GAZP", 1, 1, "a").size()));
    EXPECT_EQ(calls.joined(), "orders:2 trades:0 deals:0");
}

TEST_F(PortfolioParse, OrderUpdateKeepsItsTextsAndRevaluation)
{
    feed(order("GAZP", 1, 1, "first"));
    // Puts a last price of 50 into the stored order, so the update below has something that it
    // could wrongly wipe out.
    dm_revalue_orders(ch, fake_dm(), 0, "MICEX", "GAZP", quote_with_last(50));
    calls = Calls();
    feed(order("GAZP", 1, 1, "second", 11.5));
    ASSERT_EQ(calls.orders.size(), 1u);
    // The update replaces the numbers, such as the price, but the stored text stays the one that
    // came first.
    EXPECT_EQ(calls.orders[0].text, "first");
    EXPECT_EQ(calls.orders[0].record.price, 11.5);
    EXPECT_EQ(calls.orders[0].record.quote_last, 50) << "revaluation fields are kept";
    EXPECT_EQ(ch->orders.count, 1);
    // An order id of 0 is shown but not stored.
    feed(order("GAZP", 0, 1, "x"));
    EXPECT_EQ(ch->orders.count, 1);
    EXPECT_EQ(calls.orders.size(), 2u);
}

TEST_F(PortfolioParse, RepeatedFinalRecordStopsOnlyItsOwnQuoteListener)
{
    // Each live order starts its own listener, even for the same security, so GAZP is started
    // twice.
    feed(order("GAZP", 1, 1, "a") + order("GAZP", 2, 1, "b"));
    // State 5 is final and gives up one listener. The repeat finds the order already final and
    // must stop nothing, or it would take away the one that order 2 depends on.
    feed(order("GAZP", 1, 5, "a"));
    feed(order("GAZP", 1, 5, "a"));  // the server repeats the final record
    std::vector<std::string> expected = {"+o MICEX GAZP", "+o MICEX GAZP", "-o MICEX GAZP"};
    EXPECT_EQ(g_watch_log, expected) << "order 2 still needs its listener";
    // State 4 is final as well, so the second listener goes now and starts and stops balance.
    feed(order("GAZP", 2, 4, "b"));
    expected.push_back("-o MICEX GAZP");
    EXPECT_EQ(g_watch_log, expected);
    // A quote no longer reaches final orders.
    calls = Calls();
    dm_revalue_orders(ch, fake_dm(), 0, "MICEX", "GAZP", quote_with_last(50));
    EXPECT_TRUE(calls.names.empty());
}

TEST_F(PortfolioParse, RevaluationReportsOnlyChangedQuotes)
{
    feed(order("GAZP", 1, 1, "a") + order("SBER", 2, 1, "b"));
    calls = Calls();
    // Copied because the helper's quote is shared and a field is changed next.
    zx_dm_quote q = *quote_with_last(50);
    q.go_buy = zx_dm_no_value();  // a missing value compares equal to itself
    // Only the GAZP order matches and is reported. The second call brings the same values, so it
    // has to stay silent; with two listeners on one security each quote would otherwise be
    // reported twice.
    dm_revalue_orders(ch, fake_dm(), 0, "MICEX", "GAZP", &q);
    dm_revalue_orders(ch, fake_dm(), 0, "MICEX", "GAZP", &q);  // a second listener entry
    EXPECT_EQ(calls.joined(), "orders:1");
    EXPECT_EQ(calls.orders[0].record.quote_last, 50);
    // This field is filled from the quote's extra6, which the helper sets to 4.
    EXPECT_EQ(calls.orders[0].record.quote_extra, 4);
}

TEST_F(PortfolioParse, PositionsHaveASideAndASoundProfit)
{
    // Profit is the signed amount times the price change: -5 * (90 - 100) = 50 for the short and 5
    // * (90 - 100) = -50 for the long. In the last case the same sum would give -500 from a price
    // of 0, so 0 is expected instead.
    struct Case {
        double amount, avprice, last;
        int side;
        double profit;
    } cases[] = {
        {-5, 100, 90, 2, 50},   // a short gains when the price falls
        {5, 100, 90, 1, -50},
        {-5, 100, 110, 2, -50},
        {5, 100, 0, 1, 0},      // no price known yet: no profit claimed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amount);
        // Each case needs an empty channel; otherwise the position would update the one from the
        // case before and keep its price.
        TearDown();
        open(1);
        feed(position("GAZP", c.amount, 2, c.avprice));
        ASSERT_EQ(calls.positions.size(), 1u);
        EXPECT_EQ(calls.positions[0].side, c.side);
        // The direction moves into side, 1 for long and 2 for short, and the amount itself becomes
        // positive.
        EXPECT_EQ(calls.positions[0].amount, 5);
        // The planned amount is turned to the same point of view: 2 planned on a short position is
        // shown as -2, since it works against the side.
        EXPECT_EQ(calls.positions[0].planned, c.amount < 0 ? -2 : 2);
        EXPECT_EQ(calls.positions[0].profit, 0) << "before the first quote";
        // Quote fields start as "no value" and not as 0, so a missing quote differs from a real
        // zero. Profit is a plain 0 at this stage.
        EXPECT_TRUE(zx_dm_is_no_value(calls.positions[0].quote_buy));
        dm_revalue_positions(ch, fake_dm(), 0, "MICEX", "GAZP", quote_with_last(c.last));
        ASSERT_EQ(calls.positions.size(), 2u);
        EXPECT_EQ(calls.positions[1].last, c.last);
        EXPECT_EQ(calls.positions[1].profit, c.profit);
        EXPECT_EQ(calls.positions[1].quote_extra5, 3);
        // The next position record keeps the price and its profit.
        feed(position("GAZP", c.amount, 2, c.avprice));
        EXPECT_EQ(calls.positions[2].profit, c.profit);
    }
}

TEST_F(PortfolioParse, PositionOfNoAmountStopsItsQuotes)
{
    // The listener follows changes between holding something and nothing: -5 starts it, the first
    // 0 stops it, the second 0 does nothing, and 3 starts it again. The row is kept at amount 0
    // and reused, so the count stays 1.
    feed(position("GAZP", -5, 0, 100));
    feed(position("GAZP", 0, 0, 0));
    feed(position("GAZP", 0, 0, 0));
    feed(position("GAZP", 3, 0, 100));
    std::vector<std::string> expected = {"+p MICEX GAZP", "-p MICEX GAZP", "+p MICEX GAZP"};
    EXPECT_EQ(g_watch_log, expected);
    EXPECT_EQ(ch->positions.count, 1);
    end_channel();
    expected.push_back("-p MICEX GAZP");
    EXPECT_EQ(g_watch_log, expected) << "ending stops what is still listening";
}

TEST_F(PortfolioParse, WithoutRevaluationNoQuoteIsListenedTo)
{
    // SetUp() has already opened a channel with revaluation on, so it is replaced by one without.
    TearDown();
    open(0);
    // The same order is made final as well, to show that no stop is requested for a listener that
    // was never started.
    feed(order("GAZP", 1, 1, "a") + position("GAZP", 5, 0, 1) + order("GAZP", 1, 5, "a"));
    EXPECT_TRUE(g_watch_log.empty());
}

TEST_F(PortfolioParse, ClosedDealsAddToRealized)
{
    // Each deal adds its amount times sell minus buy: 2 * (12 - 10) = 4, then 1 * (9 - 10) = -1,
    // which makes 3.
    feed(deal(2, 10, 12));
    feed(deal(1, 10, 9));
    EXPECT_EQ(ch->money.realized, 3);
    // The money record does not carry the realized sum. The parser must keep its own total when it
    // takes over the new figures.
    feed(money(1, 5));
    EXPECT_EQ(calls.money.back().realized, 3);
}

TEST_F(PortfolioParse, PingAnswerAndMoneyForms)
{
    feed(ping());
    EXPECT_EQ(calls.joined(), "orders:0 trades:0 deals:0") << "only the fold: the ping is no money";
    calls = Calls();
    // Optional money: three more decimals, then the last one.
    feed(records([](zbin::RecordWriter &w) {
        w.header(0).decimal(1.0).decimal(2.0).decimal(3.0).decimal(4.0).decimal(5.0)
            .decimal(6.0).decimal(7.0).decimal(21.0).end();
    }));
    ASSERT_EQ(calls.money.size(), 1u);
    // The decimals are told apart by their place: the seventh goes to money6 and the eighth to
    // money21.
    EXPECT_EQ(calls.money[0].money6, 7);
    EXPECT_EQ(calls.money[0].money21, 21);
}

TEST_F(PortfolioParse, OrderNoticeIsShownNotStored)
{
    // Kind 5 is laid out like an order, except that an integer stands where the text would be.
    // That integer becomes the source, here 9, and the text is left empty.
    std::string notice = records([](zbin::RecordWriter &w) {
        w.header(5).string("MICEX").string("GAZP").integer(4).integer(1).integer(2).integer(6)
            .decimal(1.0).decimal(0.0).decimal(1.0).decimal(0.0).integer(0).integer(9)
            .decimal(0.0).timestamp(0).integer(44).integer(1).end();
    });
    feed(notice + order("GAZP", 1, 1, "a"));
    // The notice is reported immediately, ahead of the collected orders. The second "orders:1" is
    // the batch with the stored order alone.
    EXPECT_EQ(calls.joined(), "orders:1 orders:1 trades:0 deals:0") << "also during the fold";
    EXPECT_EQ(calls.orders[0].record.source, 9);
    EXPECT_EQ(calls.orders[0].text, "");
    EXPECT_EQ(ch->orders.count, 1);
}

TEST_F(PortfolioParse, TrailingOrdersByType)
{
    // All types share the start and the tail of the record; only the parameters between them
    // differ, and each type reads its own member of params. Every row therefore writes just that
    // part and checks just that member.
    struct Case {
        int type;
        std::function<void(zbin::RecordWriter &)> params;
        std::function<void(const zx_dm_trailing_order &)> check;
    } cases[] = {
        {7, [](zbin::RecordWriter &w) { w.integer(1).integer(2).decimal(0.5); },
         [](const zx_dm_trailing_order &t) {
             EXPECT_EQ(t.params.price.value, 2);
             EXPECT_EQ(t.params.price.vshift, 0.5);
         }},
        {8, [](zbin::RecordWriter &w) { w.integer(6).integer(3).decimal(1.5).decimal(2.5).integer(1); },
         [](const zx_dm_trailing_order &t) {
             EXPECT_EQ(t.params.ma.target, 6);
             EXPECT_EQ(t.params.ma.hshift, 2.5);
             EXPECT_EQ(t.params.ma.sum, 1);
         }},
        {9, [](zbin::RecordWriter &w) { w.integer(99).integer(4).decimal(0.25); },
         [](const zx_dm_trailing_order &t) {
             EXPECT_EQ(t.params.parabolic.value, 4) << "the first integer is dropped";
             EXPECT_EQ(t.params.parabolic.step, 0.25);
         }},
        {10, [](zbin::RecordWriter &) {}, [](const zx_dm_trailing_order &) {}},
        {11, [](zbin::RecordWriter &w) { w.integer(1).integer(99).integer(5).integer(6); },
         [](const zx_dm_trailing_order &t) {
             // The 12 comes from the shared part of the record, not from the parameters, where 99
             // stands as a decoy.
             EXPECT_EQ(t.params.macd.N, 12) << "N is the number of intervals";
             EXPECT_EQ(t.params.macd.M, 5);
             EXPECT_EQ(t.params.macd.K, 6);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        TearDown();
        open(0);
        // The ping closes the first batch, so the trailing order and its move are each reported on
        // their own.
        feed(ping());
        feed(records([&](zbin::RecordWriter &w) {
            w.header(6).string("MICEX").string("GAZP").integer(70 + c.type).timestamp(0)
                .integer(1).integer(c.type).integer(3).integer(4).decimal(5.0).integer(1)
                .integer(2).integer(12).decimal(100.0).timestamp(0);
            // The tail comes after parameters of varying length, and type 10 has none. Reading
            // price_shift as 0.75 shows that the parser took exactly the items belonging to the
            // type.
            c.params(w);
            w.integer(2).decimal(0.75).end();
        }));
        ASSERT_EQ(calls.trailing.size(), 1u);
        // Refers into the log's vector, which may move when the next feed adds a record, so it is
        // not used after that.
        const zx_dm_trailing_order &t = calls.trailing[0];
        EXPECT_EQ(t.id, 70 + c.type);
        EXPECT_EQ(t.flags, 4);
        EXPECT_EQ(t.trail_code, 3);
        EXPECT_EQ(t.order_type, 2);
        EXPECT_EQ(t.price_shift, 0.75);
        c.check(t);
        // Its move changes the target value and the second time.
        feed(records([&](zbin::RecordWriter &w) {
            w.header(7).integer(70 + c.type).decimal(101.5).timestamp(packed_time(20120214101530)).end();
        }));
        ASSERT_EQ(calls.trailing.size(), 2u);
        EXPECT_EQ(calls.trailing[1].targetval, 101.5);
        // The move found its order by id and changed that row; it did not add one.
        EXPECT_EQ(ch->trailing.count, 1);
    }
}

TEST_F(PortfolioParse, Kind8RecordsByTheirKey)
{
    // Only the number and one value vary, so records with the same number share the whole key. The
    // value arrives as k8_int1.
    auto k8 = [](int64_t number, int value) {
        return records([&](zbin::RecordWriter &w) {
            w.header(8).string("MICEX").string("GAZP").string("t").integer(number).integer(value)
                .integer(0).integer(0).integer(0).decimal(1.0).decimal(2.0).decimal(3.0)
                .timestamp(0).end();
        });
    };
    // Being reported and being stored are separate: all three records reach the listener, but a
    // single row remains.
    feed(k8(0, 1) + k8(5, 2) + k8(5, 3));
    EXPECT_EQ(ch->kind8.count, 1) << "number 0 is not stored; the same key updates";
    ASSERT_EQ(calls.kind8.size(), 3u);
    EXPECT_EQ(calls.kind8[2].k8_int1, 3);
}

TEST_F(PortfolioParse, MalformedRecordsFail)
{
    // One text of 32 characters is too long for an exchange here, and the record is refused rather
    // than shortened.
    std::string long_exchange(32, 'X');
    // The cut record is the one case that is no error, since its rest may still arrive. A move for
    // an unknown id is refused although its form is correct, because there is no order to change.
    struct Case {
        const char *what;
        std::string bytes;
        int code;  // 0: waits for more data
    } cases[] = {
        {"kind 10", records([](zbin::RecordWriter &w) { w.header(10).integer(1).end(); }),
         ZX_DM_E_PROTOCOL},
        {"no header", records([](zbin::RecordWriter &w) { w.integer(1).end(); }), ZX_DM_E_PROTOCOL},
        {"exchange of 32", records([&](zbin::RecordWriter &w) {
             w.header(3).string(long_exchange).string("S").decimal(1.0).decimal(0.0).decimal(1.0).end();
         }),
         ZX_DM_E_PROTOCOL},
        {"move of no trailing order", records([](zbin::RecordWriter &w) {
             w.header(7).integer(5).decimal(1.0).timestamp(0).end();
         }),
         ZX_DM_E_PROTOCOL},
        {"cut short", position("GAZP", 1, 0, 1).substr(0, 6), 0},
        {"text for a number", records([](zbin::RecordWriter &w) {
             w.header(3).string("E").string("S").string("1").decimal(0.0).decimal(1.0).end();
         }),
         ZX_DM_E_PROTOCOL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The parser is called directly because offer() returns 0 both when all data is used and
        // when more is needed. All cases share one channel, so a refused record must not spoil it
        // for the next.
        int r = dm_portfolio_parse_record(fake_dm(), ch, c.bytes.data(), (int)c.bytes.size());
        if (c.code == 0)
            EXPECT_EQ(r, 0);
        else
            EXPECT_EQ(ZX_DM_ERROR_CODE(r), c.code);
    }
}

TEST_F(PortfolioParse, ListenerEndingTheChannelDuringTheFoldStopsTheCalls)
{
    // Ends the channel from inside the first of the batch's calls. The parser still has trades and
    // deals to report at that point and must notice that the channel is gone before it touches it
    // again.
    calls.during = [&](const std::string &name) {
        if (name == "orders")
            end_channel();
    };
    feed(order("GAZP", 1, 1, "a") + trade(1));
    EXPECT_EQ(calls.joined(), "orders:1");
    // The order's listener is stopped by the ending itself, although the order never became final.
    std::vector<std::string> expected = {"+o MICEX GAZP", "-o MICEX GAZP"};
    EXPECT_EQ(g_watch_log, expected);
}

TEST_F(PortfolioParse, ListenerEndingTheChannelDuringRevaluation)
{
    feed(position("GAZP", 1, 0, 1) + position("GAZP", 2, 0, 1));
    // Two live orders for one security, so a single quote changes both and the revaluer has a
    // second report to make.
    feed(order("SBER", 1, 1, "a") + order("SBER", 2, 1, "b"));
    calls = Calls();
    // Ends the channel on whatever call comes first. A further call would end it a second time, so
    // the revaluer has to leave its loop right after the first report.
    calls.during = [&](const std::string &) { end_channel(); };
    dm_revalue_orders(ch, fake_dm(), 0, "MICEX", "SBER", quote_with_last(5));
    EXPECT_EQ(calls.joined(), "orders:1") << "the second order is not reported any more";
}
