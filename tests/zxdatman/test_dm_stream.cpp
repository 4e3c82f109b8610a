// Stream channels and subscriptions: ids, the "ADD"/"REMOVE" lines,
// listeners, caches and replays, refused keys and states, checked in
// process on a context whose channels only queue their lines; then end to
// end against the simulated trading server's stream channels.
#include "sim_fixture.h"

#include <cstdlib>
#include <cstring>

#include "zbin_record_writer.h"
#include "zxsim_streams.h"

namespace {

using zxsim::packed_time;

// ---------------------------------------------------------------------------
// Listener recorders: every call with its keys and records, and an optional
// action run inside the call.

struct Keys {
    // For the messages stream, which has a single key, key2 is recorded as an empty string.
    std::string key1, key2;
    bool operator==(const Keys &o) const { return key1 == o.key1 && key2 == o.key2; }
};

// The address of a log is the `user` pointer of its listener, and the tests pass the same callback
// and address pair again to remove it. A log must therefore stay alive and unmoved for as long as
// data can still be delivered to it.
struct TradesLog {
    std::vector<Keys> keys;
    std::vector<std::vector<zx_dm_trade>> calls;
    // Runs inside the listener call with the calling connection, so a test can add or remove
    // listeners while the parser is still walking them. An empty function means no action.
    std::function<void(zx_dm_connection *)> during;
    static void cb(void *user, zx_dm_connection *dm, int status, const char *k1, const char *k2,
                   const zx_dm_trade *t, int n)
    {
        TradesLog *log = (TradesLog *)user;
        EXPECT_EQ(status, 0);
        log->keys.push_back({k1, k2});
        // Copies the n records into a vector of their own. One entry per call lets a test tell one
        // group of three trades from three groups of one; n of 0 gives an empty entry.
        log->calls.emplace_back(t, t + n);
        // Recorded first, acted on second: whatever the action triggers finds this call already in
        // the log, and nested calls are logged behind it.
        if (log->during)
            log->during(dm);
    }
};

// Keeps one vector of rows per call, so the size of an entry is the number of rows the listener
// was handed at once. It has no action hook, since the book tests that act inside a call use
// MarkLog.
struct BookLog {
    std::vector<Keys> keys;
    std::vector<std::vector<zx_dm_book_row>> calls;
    static void cb(void *user, zx_dm_connection *, int status, const char *k1, const char *k2,
                   const zx_dm_book_row *r, int n)
    {
        BookLog *log = (BookLog *)user;
        EXPECT_EQ(status, 0);
        log->keys.push_back({k1, k2});
        log->calls.emplace_back(r, r + n);
    }
};

struct QuoteLog {
    std::vector<Keys> keys;
    std::vector<zx_dm_quote> quotes;
    std::function<void(zx_dm_connection *)> during;
    static void cb(void *user, zx_dm_connection *dm, int status, const char *k1, const char *k2,
                   const zx_dm_quote *q)
    {
        QuoteLog *log = (QuoteLog *)user;
        EXPECT_EQ(status, 0);
        log->keys.push_back({k1, k2});
        // Stores the whole structure rather than the pointer, so a test can later compare a
        // replayed quote with the delivered one byte for byte.
        log->quotes.push_back(*q);
        if (log->during)
            log->during(dm);
    }
};

struct NoticeLog {
    std::vector<Keys> keys;
    std::vector<zx_dm_message_notice> notices;
    static void cb(void *user, zx_dm_connection *, int status, const char *k1, const char *k2,
                   const zx_dm_message_notice *m)
    {
        NoticeLog *log = (NoticeLog *)user;
        EXPECT_EQ(status, 0);
        log->keys.push_back({k1, k2});
        log->notices.push_back(*m);
    }
};

// ---------------------------------------------------------------------------
// In process: a logged-in context whose four channels are request objects
// without sockets, so the lines they are given stay in their send queues.

class DmStream : public ::testing::Test {
protected:
    // Allocated zeroed in SetUp and freed in TearDown. The four streams are members of this
    // structure, so a pointer to a stream is valid just as long as the context is.
    zx_dm_connection *dm = nullptr;
    // The casts only satisfy the non-const type of the login data. The strings are literals and
    // must be neither written nor freed, which is why TearDown releases nothing of the exchange
    // list.
    char *exchange_codes[2] = {(char *)"MICEX", (char *)"FORTS"};

    void SetUp() override
    {
        dm = (zx_dm_connection *)calloc(1, sizeof *dm);
        dm_context_init(dm);
        // Has to follow dm_context_init: the streams live inside *dm. With a channel already in
        // place, an added listener queues its line on it.
        for (dm_stream *s : streams())
            s->channel = dm_http_create(1);
        // Adds are checked against this list, so MICEX and FORTS are the two exchanges a test can
        // subscribe to. Without it every keyed add would fail with ZX_DM_E_UNKNOWN_NAME.
        dm->login_data.exchanges = exchange_codes;
        dm->login_data.exchange_count = 2;
        // Set by hand in place of a login exchange. In another state an add is refused with
        // ZX_DM_E_NOT_CONNECTED unless its pair has cached data.
        dm->state = ZX_DM_STATE_LOGGED_IN;
    }
    void TearDown() override
    {
        // The streams have to be closed before the context holding them is freed. Several tests
        // have already dropped a channel by now, so this also runs on streams whose channel is
        // NULL.
        for (dm_stream *s : streams())
            dm_stream_close(s);
        free(dm);
    }
    // Returns pointers into the current context, for loops that treat the four streams alike. They
    // are rebuilt on each call and must not be kept beyond TearDown.
    std::vector<dm_stream *> streams()
    {
        return {&dm->trades, &dm->orders, &dm->quotes, &dm->messages};
    }
    // The lines queued on a stream's channel so far; each must be held until
    // the reply header has ended.
    std::vector<std::string> sent(dm_stream &s)
    {
        // The result is cumulative, because nothing takes lines off the queue: a test sees every
        // line since the channel was created. A closed channel gives an empty list, so the REMOVE
        // line that came with a close cannot be read here.
        std::vector<std::string> out;
        if (!s.channel)
            return out;
        // The queue is a circular intrusive list whose head is no message. The walk starts behind
        // the head and stops on coming back to it, so an empty queue yields nothing.
        for (list_node *n = s.channel->send_queue.next; n != &s.channel->send_queue; n = n->next) {
            dm_message *m = list_entry(n, dm_message, link);
            EXPECT_TRUE(m->flags & DM_MESSAGE_HOLD);
            // Built from the stored length, so the text is compared whole, with its closing line
            // end.
            out.emplace_back(m->text, (size_t)m->length);
        }
        return out;
    }
    // The channel's data callback, as the transport calls it; all taken.
    void deliver(dm_stream &s, const std::string &decoded)
    {
        std::string pending = decoded;
        // One call may take just a part of the input, so the rest is offered again until nothing
        // is left. Callers must pass complete groups: a call that takes nothing would otherwise
        // loop forever, and the assertion ends the loop instead. A failed ASSERT leaves this
        // helper, not the test that called it.
        while (!pending.empty()) {
            int taken = dm_stream_data(dm, &s, pending.data(), (int)pending.size());
            ASSERT_GT(taken, 0);
            pending.erase(0, (size_t)taken);
        }
    }
    // Counts the linked subscriptions, one per pair however many listeners it has, including those
    // kept without any listener.
    size_t subscriptions(dm_stream &s)
    {
        size_t n = 0;
        for (list_node *p = s.subscriptions.next; p != &s.subscriptions; p = p->next)
            n++;
        return n;
    }
};

// The fields are time, price, volume, trade number, open interest and action. packed_time turns
// decimal digits into hex digits with two zero digits behind them: 20120214101532 becomes
// 0x2012021410153200.
const zxsim::SimTrade kNewest = {packed_time(20120214101532), "123.45", "10", 30, "5000", 2};
// Covers the unset case: the empty open interest is read back as 0.0 and the action of -1 as 0.
const zxsim::SimTrade kOlder = {packed_time(20120214101531), "123.4", "3", 29, "", -1};

// Gives each field a different value, so a parser that swaps two fields or shifts by one fails on
// the comparison instead of passing by chance. Keep the values distinct when adding a field.
zxsim::SimQuote sample_quote()
{
    zxsim::SimQuote q;
    q.bid = "101.5";
    q.ask = "101.75";
    q.open = "100";
    q.high = "102";
    q.low = "99.5";
    q.last = "101.6";
    q.volume = "123456";
    q.time = packed_time(20120214101530);
    q.close = "100.5";
    q.bidsize = "10";
    q.asksize = "20";
    q.extra1 = "1";
    q.extra2 = "2";
    q.extra3 = "3";
    q.open_int = "777";
    q.size = "5";
    q.extra5 = "55.5";
    // The fields set above are expected from both the short and the long form of a quote. From
    // here on values are expected from the long form alone; the end-to-end test checks what a
    // short quote shows in their place.
    q.extra4 = "44";
    q.extra_int1 = 11;
    q.extra_time1 = packed_time(20120214000000);
    q.volat = "25.5";
    q.extra_time2 = packed_time(20120215000000);
    q.theor_price = "101.55";
    q.go_buy = "1500";
    q.go_sell = "1400";
    q.go_base_backed = "1300";
    q.go_base = "1200";
    q.trading_status = 17;
    q.low_limit = "90";
    q.high_limit = "110";
    q.extra_int2 = 22;
    q.extra6 = "66.25";
    q.extra_int3 = 33;
    return q;
}

TEST_F(DmStream, IdsCountPerStreamAndEachNewPairSendsOneAddLine)
{
    TradesLog t;
    QuoteLog q;
    BookLog b;
    NoticeLog m;
    EXPECT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &t), 0);
    EXPECT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "GAZP", TradesLog::cb, &t), 0);
    EXPECT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    EXPECT_EQ(zx_dm_add_orders_listener(dm, "FORTS", "RIH2", BookLog::cb, &b), 0);
    EXPECT_EQ(zx_dm_add_messages_listener(dm, "news", NoticeLog::cb, &m), 0);
    // A second listener of a subscribed pair sends nothing.
    EXPECT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &q), 0);

    // Ids are handed out per stream in the order of new pairs: SBER gets 0 and GAZP 1 on trades,
    // while quotes, orders and messages each start at 0 again.
    EXPECT_EQ(sent(dm->trades), (std::vector<std::string>{"ADD 0 MICEX SBER\n", "ADD 1 MICEX GAZP\n"}));
    EXPECT_EQ(sent(dm->quotes), std::vector<std::string>{"ADD 0 MICEX SBER\n"});
    EXPECT_EQ(sent(dm->orders), std::vector<std::string>{"ADD 0 FORTS RIH2\n"});
    // A message subscription has one key and the line has two places, so the second stays empty
    // and a blank remains before the line end.
    EXPECT_EQ(sent(dm->messages), std::vector<std::string>{"ADD 0 news \n"});
    // Three adds but two pairs: the repeated MICEX SBER shares the existing subscription and uses
    // up no id.
    EXPECT_EQ(dm->trades.next_id, 2);
    // Pairs are case-sensitive.
    EXPECT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "sber", TradesLog::cb, &t), 0);
    EXPECT_EQ(sent(dm->trades).back(), "ADD 2 MICEX sber\n");
    // Nothing was cached, so nothing was replayed.
    EXPECT_TRUE(t.calls.empty());
    EXPECT_TRUE(q.quotes.empty());
}

TEST_F(DmStream, NewListenerOfASubscribedPairGetsTheCacheDuringTheAdd)
{
    TradesLog t1, t2;
    BookLog b1, b2;
    QuoteLog q1, q2;
    NoticeLog m1, m2;
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &t1), 0);
    ASSERT_EQ(zx_dm_add_orders_listener(dm, "MICEX", "SBER", BookLog::cb, &b1), 0);
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q1), 0);
    ASSERT_EQ(zx_dm_add_messages_listener(dm, "news", NoticeLog::cb, &m1), 0);
    // The first argument of each group is the subscription id from the ADD line. It is 0 on all
    // four streams, as each has just its first pair.
    deliver(dm->trades, zxsim::trades_group(0, {kNewest, kOlder}));
    // Rows are side, price and volume. Side 1 reaches the listener as 'B' and side 2 as 'A', in
    // the order sent rather than sorted by price.
    deliver(dm->orders, zxsim::book_group(0, {{1, "100", "5"}, {2, "101", "6"}, {1, "99", "7"}}));
    deliver(dm->quotes, zxsim::quote_short(0, sample_quote()));
    deliver(dm->messages, zxsim::message_notice(0, 4242, true, 3));
    ASSERT_EQ(t1.calls.size(), 1u);
    ASSERT_EQ(b1.calls.size(), 1u);
    ASSERT_EQ(q1.quotes.size(), 1u);
    ASSERT_EQ(m1.notices.size(), 1u);
    // The number of lines queued before the second listeners join. The same sum after the four
    // replays must be unchanged, which proves that the data came from the cache and not from a new
    // request.
    size_t lines = sent(dm->trades).size() + sent(dm->orders).size() + sent(dm->quotes).size() +
                   sent(dm->messages).size();

    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &t2), 0);
    // Checked right after the add with no delivery in between: the replay is a call made before
    // the add returns.
    ASSERT_EQ(t2.calls.size(), 1u);
    ASSERT_EQ(t2.calls[0].size(), 1u); // the newest trade alone
    EXPECT_EQ(t2.calls[0][0].tradeno, 30);
    EXPECT_DOUBLE_EQ(t2.calls[0][0].open_int, 5000.0);
    EXPECT_EQ(t2.keys[0], (Keys{"MICEX", "SBER"}));

    ASSERT_EQ(zx_dm_add_orders_listener(dm, "MICEX", "SBER", BookLog::cb, &b2), 0);
    ASSERT_EQ(b2.calls.size(), 1u);
    ASSERT_EQ(b2.calls[0].size(), 3u); // the whole book
    EXPECT_EQ(b2.calls[0][1].side, 'A');
    EXPECT_DOUBLE_EQ(b2.calls[0][2].volume, 7.0);

    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q2), 0);
    ASSERT_EQ(q2.quotes.size(), 1u);
    // Comparing the bytes covers every field at once, including those a short quote leaves without
    // a value.
    EXPECT_EQ(memcmp(&q2.quotes[0], &q1.quotes[0], sizeof(zx_dm_quote)), 0);

    ASSERT_EQ(zx_dm_add_messages_listener(dm, "news", NoticeLog::cb, &m2), 0);
    ASSERT_EQ(m2.notices.size(), 1u);
    EXPECT_EQ(m2.notices[0].msgno, 4242);
    EXPECT_EQ(m2.keys[0], (Keys{"news", ""}));

    EXPECT_EQ(sent(dm->trades).size() + sent(dm->orders).size() + sent(dm->quotes).size() +
                  sent(dm->messages).size(),
              lines);
    // The earlier listeners heard nothing of the replays.
    EXPECT_EQ(t1.calls.size(), 1u);
    EXPECT_EQ(q1.quotes.size(), 1u);

    // An empty book leaves nothing to replay.
    deliver(dm->orders, zxsim::book_group(0, {}));
    // The empty group has replaced the three cached rows. The add still succeeds, but the listener
    // is not called with zero rows.
    BookLog b3;
    ASSERT_EQ(zx_dm_add_orders_listener(dm, "MICEX", "SBER", BookLog::cb, &b3), 0);
    EXPECT_TRUE(b3.calls.empty());
}

// A listener of any of the four streams that notes one mark per call (the
// trade number, the first row's price, the last price, the message
// number) and runs `during` inside the call.
struct MarkLog {
    // Marks in the order of the calls. The small whole numbers used here are exact in a double, so
    // they can be compared with ==.
    std::vector<double> marks;
    std::function<void(zx_dm_connection *)> during;
    // The four callbacks all end here, which lets one test body serve every stream. The mark is
    // stored before the action runs, so marks from nested calls come behind it.
    void note(zx_dm_connection *dm, double mark)
    {
        marks.push_back(mark);
        if (during)
            during(dm);
    }
    // An empty group would be noted as -1, a value no test sends, so it cannot be mistaken for a
    // delivery. The book callback does the same.
    static void trades(void *u, zx_dm_connection *dm, int, const char *, const char *,
                       const zx_dm_trade *t, int n)
    {
        ((MarkLog *)u)->note(dm, n ? (double)t[0].tradeno : -1);
    }
    static void book(void *u, zx_dm_connection *dm, int, const char *, const char *,
                     const zx_dm_book_row *r, int n)
    {
        ((MarkLog *)u)->note(dm, n ? r[0].price : -1);
    }
    static void quote(void *u, zx_dm_connection *dm, int, const char *, const char *,
                      const zx_dm_quote *q)
    {
        ((MarkLog *)u)->note(dm, q->last);
    }
    static void notice(void *u, zx_dm_connection *dm, int, const char *, const char *,
                       const zx_dm_message_notice *m)
    {
        ((MarkLog *)u)->note(dm, (double)m->msgno);
    }
};

// Each stream with its adder for one pair and the wire of one delivery
// for it carrying a given mark.
struct MarkedStream {
    const char *name;
    // A pointer to member, because the table is static while each test has a context of its own;
    // the stream is found with dm->*stream.
    dm_stream zx_dm_connection::*stream;
    int (*add)(zx_dm_connection *dm, MarkLog *log);
    // Builds complete wire data for subscription id 0. This fits as long as the pair of `add` is
    // the first one subscribed on its stream.
    std::string (*wire)(int mark);
};

const MarkedStream kMarkedStreams[] = {
    {"trades", &zx_dm_connection::trades,
     [](zx_dm_connection *dm, MarkLog *l) { return zx_dm_add_trades_listener(dm, "MICEX", "SBER", MarkLog::trades, l); },
     [](int mark) {
         // The mark goes into the first trade of the group, the one MarkLog::trades looks at. The
         // older trade behind it keeps its number 29.
         zxsim::SimTrade t = kNewest;
         t.tradeno = mark;
         return zxsim::trades_group(0, {t, kOlder});
     }},
    {"book", &zx_dm_connection::orders,
     [](zx_dm_connection *dm, MarkLog *l) { return zx_dm_add_orders_listener(dm, "MICEX", "SBER", MarkLog::book, l); },
     [](int mark) { return zxsim::book_group(0, {{1, std::to_string(mark), "5"}, {2, "999", "6"}}); }},
    {"quotes", &zx_dm_connection::quotes,
     [](zx_dm_connection *dm, MarkLog *l) { return zx_dm_add_quote_listener(dm, "MICEX", "SBER", MarkLog::quote, l); },
     [](int mark) {
         zxsim::SimQuote q = sample_quote();
         q.last = std::to_string(mark);
         return zxsim::quote_short(0, q);
     }},
    {"messages", &zx_dm_connection::messages,
     [](zx_dm_connection *dm, MarkLog *l) { return zx_dm_add_messages_listener(dm, "news", MarkLog::notice, l); },
     [](int mark) { return zxsim::message_notice(0, mark, false); }},
};

// A listener added from inside a call of its pair gets the data being
// handed out, once: by the walk, behind the listeners before it (even when
// the one that added it was the last), after the replay of what was cached
// before. Nothing is lost and nothing comes twice.
TEST_F(DmStream, ListenerAddedDuringADeliveryGetsThatDeliveryOnce)
{
    // All four passes use one context, but each works on a stream of its own, so ids and caches do
    // not mix. The logs end with their pass while their listeners stay registered, so nothing may
    // be delivered on a stream after its pass.
    for (const MarkedStream &kind : kMarkedStreams) {
        SCOPED_TRACE(kind.name);
        dm_stream &stream = dm->*kind.stream;
        MarkLog first, second, third;
        ASSERT_EQ(kind.add(dm, &first), 0);
        // Nothing cached yet, and the adder is the only listener.
        first.during = [&](zx_dm_connection *c) {
            // The action runs on every delivery, and this condition keeps it to a single add.
            // `second` has no mark until the walk reaches it, after this call has returned.
            if (second.marks.empty()) {
                EXPECT_EQ(kind.add(c, &second), 0);
            }
        };
        // `first` notes 1 and adds `second`. Nothing is cached at that moment, so there is no
        // replay, and the walk then goes on to the new end of the list and hands `second` the same
        // 1.
        deliver(stream, kind.wire(1));
        EXPECT_EQ(first.marks, std::vector<double>{1});
        EXPECT_EQ(second.marks, std::vector<double>{1});
        // With data cached: the replay hands the previous data, the walk
        // this delivery.
        first.during = [&](zx_dm_connection *c) {
            if (third.marks.empty()) {
                EXPECT_EQ(kind.add(c, &third), 0);
                // During delivery 2 the cache still holds delivery 1, and the add replays that
                // before it returns. Were the cache renewed before the walk, `third` would get 2
                // from the replay and 2 again from the walk.
                EXPECT_EQ(third.marks, std::vector<double>{1}) << "the replay";
            }
        };
        deliver(stream, kind.wire(2));
        // The 1 came from the replay inside the add, the 2 from the walk that was under way.
        EXPECT_EQ(third.marks, (std::vector<double>{1, 2}));
        first.during = nullptr;
        deliver(stream, kind.wire(3));
        EXPECT_EQ(first.marks, (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(second.marks, (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(third.marks, (std::vector<double>{1, 2, 3}));
        // A later listener is replayed the newest data.
        MarkLog fourth;
        ASSERT_EQ(kind.add(dm, &fourth), 0);
        EXPECT_EQ(fourth.marks, std::vector<double>{3});
    }
}

TEST_F(DmStream, RemoveLineGoesOutWithTheLastListenerAndTwiceAddedNeedsTwoRemovals)
{
    TradesLog a, b;
    // GAZP takes id 0 here, so SBER is id 1 in the lines and groups below. SBER then has three
    // listener entries: `a` twice and `b` once.
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "GAZP", TradesLog::cb, &a), 0);
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &a), 0);
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &a), 0);
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &b), 0);

    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &b), 0);
    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &a), 0);
    // Still the two ADD lines. One entry of `a` is left on SBER, so no REMOVE may go out yet.
    EXPECT_EQ(sent(dm->trades).size(), 2u);
    // Unknown pairs and listeners are ignored.
    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "LKOH", TradesLog::cb, &a), 0);
    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &b), 0);
    // A NULL callback matches no entry, even with the right `user` pointer; the delivery below
    // shows that `a` is still there.
    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "SBER", NULL, &a), 0);
    EXPECT_EQ(sent(dm->trades).size(), 2u);

    deliver(dm->trades, zxsim::trades_group(1, {kNewest}));
    // Exactly one call proves that a removal takes away a single entry. If it dropped every match,
    // `a` would have heard nothing; if it dropped none, it would have been called twice.
    EXPECT_EQ(a.calls.size(), 1u); // still listening once
    EXPECT_EQ(b.calls.size(), 0u);

    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &a), 0);
    EXPECT_EQ(sent(dm->trades).back(), "REMOVE 1 MICEX SBER\n");
    EXPECT_EQ(subscriptions(dm->trades), 1u);
    // The trades channel stays open without subscriptions (it carries the
    // ping); ids go on counting.
    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "GAZP", TradesLog::cb, &a), 0);
    EXPECT_EQ(sent(dm->trades).back(), "REMOVE 0 MICEX GAZP\n");
    EXPECT_NE(dm->trades.channel, nullptr);
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &a), 0);
    // The pair had id 1 before. A fresh id keeps data still on its way for the old subscription
    // from being taken for the new one.
    EXPECT_EQ(sent(dm->trades).back(), "ADD 2 MICEX SBER\n");
}

TEST_F(DmStream, LastSubscriptionOfAnOtherStreamClosesItsChannel)
{
    QuoteLog q;
    BookLog b;
    NoticeLog m;
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "GAZP", QuoteLog::cb, &q), 0);
    ASSERT_EQ(zx_dm_add_orders_listener(dm, "MICEX", "SBER", BookLog::cb, &b), 0);
    ASSERT_EQ(zx_dm_add_messages_listener(dm, "news", NoticeLog::cb, &m), 0);

    ASSERT_EQ(zx_dm_remove_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    EXPECT_EQ(sent(dm->quotes).back(), "REMOVE 0 MICEX SBER\n");
    EXPECT_NE(dm->quotes.channel, nullptr);
    ASSERT_EQ(zx_dm_remove_quote_listener(dm, "MICEX", "GAZP", QuoteLog::cb, &q), 0);
    // Unlike trades, this stream gives up its channel with the last pair. The queue goes with it,
    // so the last REMOVE line is not checked here; the end-to-end test sees it arrive at the
    // server.
    EXPECT_EQ(dm->quotes.channel, nullptr);
    EXPECT_EQ(dm->quotes.next_id, 2); // a new channel continues the ids
    ASSERT_EQ(zx_dm_remove_orders_listener(dm, "MICEX", "SBER", BookLog::cb, &b), 0);
    EXPECT_EQ(dm->orders.channel, nullptr);
    ASSERT_EQ(zx_dm_remove_messages_listener(dm, "news", NoticeLog::cb, &m), 0);
    EXPECT_EQ(dm->messages.channel, nullptr);
    // The trades stream had no subscription at any time in this test and keeps its channel all the
    // same.
    EXPECT_NE(dm->trades.channel, nullptr);
}

TEST_F(DmStream, UnknownExchangeIsRefusedAndSubscribesNothing)
{
    TradesLog t;
    QuoteLog q;
    BookLog b;
    // Three ways to miss the list: an exchange that is not in it, one that differs in case alone,
    // and an empty name.
    int results[] = {zx_dm_add_trades_listener(dm, "LSE", "VOD", TradesLog::cb, &t),
                     zx_dm_add_orders_listener(dm, "micex", "SBER", BookLog::cb, &b),
                     zx_dm_add_quote_listener(dm, "", "SBER", QuoteLog::cb, &q)};
    for (int r : results) {
        EXPECT_LT(r, 0);
        EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_UNKNOWN_NAME);
    }
    for (dm_stream *s : streams()) {
        EXPECT_TRUE(sent(*s).empty());
        EXPECT_EQ(subscriptions(*s), 0u);
        // A refused add must not use up an id either, or the next valid pair would not start at 0.
        EXPECT_EQ(s->next_id, 0);
    }
}

// Keys are written into "ADD %d %s %s\n" as they are: a blank, line end or
// other control character would forge stream commands.
TEST_F(DmStream, KeysThatWouldForgeStreamCommandsAreRefused)
{
    TradesLog t;
    NoticeLog m;
    // The first key shows the danger: written out unchecked it would give the line "ADD 0 MICEX
    // SBER" and, behind it, a complete "REMOVE 0 MICEX GAZP". The others cover a blank, a carriage
    // return, a tab, and control characters at both ends of the ASCII range.
    const char *bad[] = {"SBER\nREMOVE 0 MICEX GAZP", "SB ER", "SBER\r", "\tSBER", "SB\x7f", "SB\x01"};
    for (const char *key : bad) {
        int r = zx_dm_add_trades_listener(dm, "MICEX", key, TradesLog::cb, &t);
        EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_GENERAL) << key;
        r = zx_dm_add_messages_listener(dm, key, NoticeLog::cb, &m);
        EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_GENERAL) << key;
        // Removal is lenient: such a key can never have been subscribed, so it counts as an
        // unknown pair and returns 0 without a line.
        EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", key, TradesLog::cb, &t), 0);
    }
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_trades_listener(dm, "MICEX", NULL, TradesLog::cb, &t)),
              ZX_DM_E_GENERAL);
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_quote_listener(dm, NULL, "SBER", QuoteLog::cb, &t)),
              ZX_DM_E_UNKNOWN_NAME)
        << "a missing exchange is an unknown one";
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_messages_listener(dm, NULL, NoticeLog::cb, &m)),
              ZX_DM_E_GENERAL);
    EXPECT_EQ(zx_dm_remove_messages_listener(dm, NULL, NoticeLog::cb, &m), 0);
    EXPECT_TRUE(sent(dm->trades).empty());
    EXPECT_TRUE(sent(dm->messages).empty());
    EXPECT_EQ(subscriptions(dm->trades), 0u);
    // Non-ASCII bytes (code page 1251 names) are no command characters.
    EXPECT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "\xD1\xC1\xC5\xD0", TradesLog::cb, &t), 0);
    // These bytes are above 0x7F and negative where plain char is signed. A check that compared
    // them as signed values with the blank would refuse them as control characters.
    EXPECT_EQ(sent(dm->trades).back(), "ADD 0 MICEX \xD1\xC1\xC5\xD0\n");
}

TEST_F(DmStream, NotLoggedInRefusesUnlessThePairHasCachedData)
{
    QuoteLog q1, q2, q3;
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q1), 0);
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "GAZP", QuoteLog::cb, &q1), 0);
    // Data goes to id 0 alone, so SBER has a cache and GAZP has a subscription without one. The
    // checks below depend on this difference.
    deliver(dm->quotes, zxsim::quote_long(0, sample_quote(), 30));

    // What the teardown of an abort leaves: no channels, subscriptions kept.
    dm->state = ZX_DM_STATE_FAILED;
    for (dm_stream *s : streams()) {
        dm_http_destroy(s->channel);
        // Clearing the pointer matters: dm_stream_close in TearDown and the calls below would
        // otherwise work on a destroyed channel.
        s->channel = NULL;
    }
    int r = zx_dm_add_quote_listener(dm, "MICEX", "LKOH", QuoteLog::cb, &q2);
    EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_NOT_CONNECTED);
    r = zx_dm_add_quote_listener(dm, "MICEX", "GAZP", QuoteLog::cb, &q2);
    EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_NOT_CONNECTED) << "subscribed, nothing cached";
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_add_messages_listener(dm, "news", NoticeLog::cb, &q2)),
              ZX_DM_E_NOT_CONNECTED);

    EXPECT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q3), 0);
    ASSERT_EQ(q3.quotes.size(), 1u);
    // A field carried by the long form has survived, so the cache holds the complete quote.
    EXPECT_DOUBLE_EQ(q3.quotes[0].volat, 25.5);

    // With the channel closed, an emptied subscription stays with its cache.
    EXPECT_EQ(zx_dm_remove_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q1), 0);
    EXPECT_EQ(zx_dm_remove_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q3), 0);
    // SBER without listeners and GAZP with one. No REMOVE can be sent without a channel, and the
    // cached quote remains available to later listeners.
    EXPECT_EQ(subscriptions(dm->quotes), 2u);
    QuoteLog q4;
    EXPECT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q4), 0);
    EXPECT_EQ(q4.quotes.size(), 1u);

    // Before the login reply even the exchange check fails.
    dm->login_data.exchange_count = 0;
    r = zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q4);
    // SBER is still cached and was accepted a moment ago, so the exchange check must come before
    // the look at the cache.
    EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_UNKNOWN_NAME);
}

// A listener that removes the last listener of its own subscription while
// the parser calls it: the REMOVE goes out and the parser finishes on a
// subscription that is freed only afterwards.
TEST_F(DmStream, ListenerRemovingItsOwnSubscriptionDuringTheCall)
{
    TradesLog a, b;
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &a), 0);
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &b), 0);
    // `a` moves on to GAZP and is called again for it, which runs the action a second time.
    // Without the flag it would add itself to GAZP once more.
    bool done = false;
    a.during = [&](zx_dm_connection *c) {
        if (done)
            return;
        done = true;
        // `b` stands behind `a` in the walk and is removed before its turn, so it must not be
        // called even for the group being handed out.
        EXPECT_EQ(zx_dm_remove_trades_listener(c, "MICEX", "SBER", TradesLog::cb, &b), 0);
        EXPECT_EQ(zx_dm_remove_trades_listener(c, "MICEX", "SBER", TradesLog::cb, &a), 0);
        // ... and subscribes to another pair meanwhile.
        EXPECT_EQ(zx_dm_add_trades_listener(c, "MICEX", "GAZP", TradesLog::cb, &a), 0);
    };
    // Three groups in one buffer. The first reaches `a` for SBER, the second still names id 0 and
    // is taken without a call since that subscription is gone, and the third finds GAZP, which got
    // id 1 during the first.
    deliver(dm->trades, zxsim::trades_group(0, {kNewest}) + zxsim::trades_group(0, {kOlder}) +
                            zxsim::trades_group(1, {kOlder}));
    EXPECT_EQ(sent(dm->trades), (std::vector<std::string>{"ADD 0 MICEX SBER\n", "REMOVE 0 MICEX SBER\n",
                                                          "ADD 1 MICEX GAZP\n"}));
    ASSERT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(a.keys[1], (Keys{"MICEX", "GAZP"}));
    EXPECT_TRUE(b.calls.empty());
    EXPECT_EQ(subscriptions(dm->trades), 1u);

    // The same on the quotes stream, whose channel closes with its last
    // subscription inside the call.
    QuoteLog q;
    q.during = [&](zx_dm_connection *c) {
        EXPECT_EQ(zx_dm_remove_quote_listener(c, "MICEX", "SBER", QuoteLog::cb, &q), 0);
        // The channel is already gone inside the call, while the parser is still at work on data
        // received from it. The parser must not touch the channel after a listener returns without
        // looking again.
        EXPECT_EQ(c->quotes.channel, nullptr);
    };
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    deliver(dm->quotes, zxsim::quote_short(0, sample_quote()));
    EXPECT_EQ(q.quotes.size(), 1u);
    EXPECT_EQ(subscriptions(dm->quotes), 0u);
}

// ---------------------------------------------------------------------------
// End to end: login at the simulator, then the four channels.

class DmStreamEndToEnd : public SimTest {
protected:
    zxsim::Streams streams{sim};

    void SetUp() override
    {
        // The base fixture comes first, as the login replies are registered on the simulator it
        // prepares.
        SimTest::SetUp();
        zxsim::add_login(sim, zxsim::LoginConfig());
    }
    // Returns with the trades channel open at the server, though nothing is subscribed yet. A
    // failed ASSERT leaves this helper only, so the calling test would go on and fail at its next
    // step.
    void login()
    {
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(4));
        ASSERT_TRUE(pump_until([&] { return streams.is_open(zxsim::Stream::Trades); }));
    }
    // Runs the event loop until the server has received exactly this line, without its line end.
    // The commands accumulate, so a line that came earlier satisfies the wait at once; wait for
    // one that is new.
    bool wait_command(zxsim::Stream s, const std::string &line)
    {
        return pump_until([&] {
            for (const std::string &c : streams.commands(s))
                if (c == line)
                    return true;
            return false;
        });
    }
};

TEST_F(DmStreamEndToEnd, TradesStreamWithCookieLinesAndRecordsFieldByField)
{
    login();
    EXPECT_TRUE(sim.log().contains("GET /zx2/trades-zbin?SID=sim0001 HTTP/1.0"));
    TradesLog a, b;
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &a), 0);
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "FORTS", "RIH2", TradesLog::cb, &a), 0);
    // Lines of one channel arrive in order, so seeing the second ADD means that the first has been
    // received too.
    ASSERT_TRUE(wait_command(zxsim::Stream::Trades, "ADD 1 FORTS RIH2"));

    const zxsim::SimTrade third = {packed_time(20120214101530), "123.35", "1", 28, "12", -1};
    ASSERT_TRUE(streams.push(zxsim::Stream::Trades, zxsim::trades_group(0, {kNewest, kOlder, third})));
    ASSERT_TRUE(pump_until([&] { return a.calls.size() == 1; }));
    EXPECT_EQ(a.keys[0], (Keys{"MICEX", "SBER"}));
    const std::vector<zx_dm_trade> &t = a.calls[0];
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].time, 0x2012021410153200ull);
    EXPECT_DOUBLE_EQ(t[0].price, 123.45);
    EXPECT_DOUBLE_EQ(t[0].volume, 10.0);
    EXPECT_EQ(t[0].tradeno, 30);
    EXPECT_DOUBLE_EQ(t[0].open_int, 5000.0);
    EXPECT_EQ(t[0].action, 2);
    EXPECT_EQ(t[1].time, 0x2012021410153100ull);
    EXPECT_DOUBLE_EQ(t[1].price, 123.4);
    EXPECT_EQ(t[1].tradeno, 29);
    EXPECT_EQ(t[1].open_int, 0.0);
    EXPECT_EQ(t[1].action, 0);
    EXPECT_DOUBLE_EQ(t[2].open_int, 12.0);
    EXPECT_EQ(t[2].action, 0);

    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &b), 0);
    // No pumping before this check: the replay has to come from the add itself, not from the
    // network.
    ASSERT_EQ(b.calls.size(), 1u);
    ASSERT_EQ(b.calls[0].size(), 1u);
    EXPECT_EQ(b.calls[0][0].tradeno, 30);

    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &a), 0);
    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &b), 0);
    EXPECT_EQ(zx_dm_remove_trades_listener(dm, "FORTS", "RIH2", TradesLog::cb, &a), 0);
    ASSERT_TRUE(wait_command(zxsim::Stream::Trades, "REMOVE 1 FORTS RIH2"));
    EXPECT_EQ(streams.commands(zxsim::Stream::Trades),
              (std::vector<std::string>{"ADD 0 MICEX SBER", "ADD 1 FORTS RIH2", "REMOVE 0 MICEX SBER",
                                        "REMOVE 1 FORTS RIH2"}));
    // Time for a close to show itself. The check that the channel is still open would mean little
    // if made at once.
    pump_for(50);
    EXPECT_TRUE(streams.is_open(zxsim::Stream::Trades));
    EXPECT_EQ(dm->state, 4);
}

TEST_F(DmStreamEndToEnd, QuotesChannelClosesWithItsLastPairAndReopensWithContinuingIds)
{
    login();
    QuoteLog q;
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "GAZP", QuoteLog::cb, &q), 0);
    ASSERT_TRUE(wait_command(zxsim::Stream::Quotes, "ADD 1 MICEX GAZP"));
    EXPECT_TRUE(sim.log().contains("GET /zx2/quotes-zbin?SID=sim0001 HTTP/1.0"));

    zxsim::SimQuote sq = sample_quote();
    // The same values go out once in the short form to id 0 and once in the long form to id 1, so
    // the fields common to both can be checked in one loop.
    ASSERT_TRUE(streams.push(zxsim::Stream::Quotes, zxsim::quote_short(0, sq)));
    ASSERT_TRUE(streams.push(zxsim::Stream::Quotes, zxsim::quote_long(1, sq, 33)));
    ASSERT_TRUE(pump_until([&] { return q.quotes.size() == 2; }));
    EXPECT_EQ(q.keys[0], (Keys{"MICEX", "SBER"}));
    EXPECT_EQ(q.keys[1], (Keys{"MICEX", "GAZP"}));
    for (const zx_dm_quote &x : q.quotes) {
        EXPECT_DOUBLE_EQ(x.open, 100.0);
        EXPECT_DOUBLE_EQ(x.high, 102.0);
        EXPECT_DOUBLE_EQ(x.low, 99.5);
        EXPECT_DOUBLE_EQ(x.close, 100.5);
        EXPECT_DOUBLE_EQ(x.last, 101.6);
        EXPECT_DOUBLE_EQ(x.size, 5.0);
        EXPECT_DOUBLE_EQ(x.volume, 123456.0);
        EXPECT_EQ(x.time, 0x2012021410153000ull);
        EXPECT_DOUBLE_EQ(x.bid, 101.5);
        EXPECT_DOUBLE_EQ(x.ask, 101.75);
        EXPECT_DOUBLE_EQ(x.bidsize, 10.0);
        EXPECT_DOUBLE_EQ(x.asksize, 20.0);
        EXPECT_DOUBLE_EQ(x.extra1, 1.0);
        EXPECT_DOUBLE_EQ(x.extra2, 2.0);
        EXPECT_DOUBLE_EQ(x.extra3, 3.0);
        EXPECT_DOUBLE_EQ(x.open_int, 777.0);
        EXPECT_DOUBLE_EQ(x.extra5, 55.5);
    }
    const zx_dm_quote &s = q.quotes[0], &l = q.quotes[1];
    // Fields missing from a short quote are not all alike: prices and similar numbers read as "no
    // value", whereas trading_status, extra_time1 and extra6 read as 0. Code using them cannot
    // tell such a 0 from one that was sent.
    EXPECT_TRUE(zx_dm_is_no_value(s.extra4));
    EXPECT_TRUE(zx_dm_is_no_value(s.volat));
    EXPECT_TRUE(zx_dm_is_no_value(s.theor_price));
    EXPECT_TRUE(zx_dm_is_no_value(s.go_base));
    EXPECT_TRUE(zx_dm_is_no_value(s.high_limit));
    EXPECT_EQ(s.trading_status, 0);
    EXPECT_EQ(s.extra_time1, 0u);
    EXPECT_EQ(s.extra6, 0.0);
    EXPECT_DOUBLE_EQ(l.extra4, 44.0);
    EXPECT_EQ(l.extra_int1, 11);
    EXPECT_EQ(l.extra_time1, 0x2012021400000000ull);
    EXPECT_DOUBLE_EQ(l.volat, 25.5);
    EXPECT_EQ(l.extra_time2, 0x2012021500000000ull);
    EXPECT_DOUBLE_EQ(l.theor_price, 101.55);
    EXPECT_DOUBLE_EQ(l.go_buy, 1500.0);
    EXPECT_DOUBLE_EQ(l.go_sell, 1400.0);
    EXPECT_DOUBLE_EQ(l.go_base_backed, 1300.0);
    EXPECT_DOUBLE_EQ(l.go_base, 1200.0);
    EXPECT_EQ(l.trading_status, 17);
    EXPECT_DOUBLE_EQ(l.low_limit, 90.0);
    EXPECT_DOUBLE_EQ(l.high_limit, 110.0);
    EXPECT_EQ(l.extra_int2, 22);
    EXPECT_DOUBLE_EQ(l.extra6, 66.25);
    EXPECT_EQ(l.extra_int3, 33);

    EXPECT_EQ(zx_dm_remove_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    EXPECT_EQ(zx_dm_remove_quote_listener(dm, "MICEX", "GAZP", QuoteLog::cb, &q), 0);
    ASSERT_TRUE(pump_until([&] { return !streams.is_open(zxsim::Stream::Quotes); }));
    // The client drops its channel with the last removal, yet both REMOVE lines arrive: what was
    // queued is still sent before the connection closes.
    EXPECT_EQ(streams.commands(zxsim::Stream::Quotes),
              (std::vector<std::string>{"ADD 0 MICEX SBER", "ADD 1 MICEX GAZP", "REMOVE 0 MICEX SBER",
                                        "REMOVE 1 MICEX GAZP"}));

    ASSERT_EQ(zx_dm_add_quote_listener(dm, "FORTS", "RIH2", QuoteLog::cb, &q), 0);
    // Ids 0 and 1 belonged to the first channel. The count goes on at 2 although the server sees a
    // new request.
    ASSERT_TRUE(wait_command(zxsim::Stream::Quotes, "ADD 2 FORTS RIH2"));
    EXPECT_EQ(streams.opened(zxsim::Stream::Quotes), 2);
    EXPECT_EQ(sim.log().count("GET /zx2/quotes-zbin?SID=sim0001 HTTP/1.0"), 2u);
    EXPECT_EQ(dm->state, 4);
}

TEST_F(DmStreamEndToEnd, BooksAndMessageNotices)
{
    login();
    BookLog b;
    NoticeLog m;
    ASSERT_EQ(zx_dm_add_orders_listener(dm, "MICEX", "GAZP", BookLog::cb, &b), 0);
    ASSERT_EQ(zx_dm_add_messages_listener(dm, "news", NoticeLog::cb, &m), 0);
    ASSERT_TRUE(wait_command(zxsim::Stream::Orders, "ADD 0 MICEX GAZP"));
    // The blank at the end belongs to the line, from the empty second key, and the comparison
    // needs it.
    ASSERT_TRUE(wait_command(zxsim::Stream::Messages, "ADD 0 news "));
    EXPECT_TRUE(sim.log().contains("GET /zx2/orders-zbin?SID=sim0001 HTTP/1.0"));
    EXPECT_TRUE(sim.log().contains("GET /zx2/messages-zbin?SID=sim0001 HTTP/1.0"));

    ASSERT_TRUE(streams.push(zxsim::Stream::Orders,
                             zxsim::book_group(0, {{1, "150.5", "10"}, {2, "151", "3"}, {1, "150", "7"}})));
    // 9876543210 does not fit into 32 bits, so it shows that message numbers are carried in 64
    // bits from the wire to the listener. The second notice is sent without a value, which arrives
    // as 0.
    ASSERT_TRUE(streams.push(zxsim::Stream::Messages, zxsim::message_notice(0, 9876543210LL, true, 5) +
                                                          zxsim::message_notice(0, 11, false)));
    ASSERT_TRUE(pump_until([&] { return b.calls.size() == 1 && m.notices.size() == 2; }));
    EXPECT_EQ(b.keys[0], (Keys{"MICEX", "GAZP"}));
    ASSERT_EQ(b.calls[0].size(), 3u);
    EXPECT_EQ(b.calls[0][0].side, 'B');
    EXPECT_DOUBLE_EQ(b.calls[0][0].price, 150.5);
    EXPECT_DOUBLE_EQ(b.calls[0][0].volume, 10.0);
    EXPECT_EQ(b.calls[0][1].side, 'A');
    EXPECT_DOUBLE_EQ(b.calls[0][1].price, 151.0);
    EXPECT_EQ(b.calls[0][2].side, 'B');
    EXPECT_EQ(m.keys[0], (Keys{"news", ""}));
    EXPECT_EQ(m.notices[0].msgno, 9876543210LL);
    EXPECT_EQ(m.notices[0].value, 5);
    EXPECT_EQ(m.notices[1].msgno, 11);
    EXPECT_EQ(m.notices[1].value, 0);

    EXPECT_EQ(zx_dm_remove_messages_listener(dm, "news", NoticeLog::cb, &m), 0);
    EXPECT_EQ(zx_dm_remove_orders_listener(dm, "MICEX", "GAZP", BookLog::cb, &b), 0);
    ASSERT_TRUE(wait_command(zxsim::Stream::Messages, "REMOVE 0 news "));
    ASSERT_TRUE(wait_command(zxsim::Stream::Orders, "REMOVE 0 MICEX GAZP"));
    EXPECT_TRUE(pump_until([&] {
        return !streams.is_open(zxsim::Stream::Orders) && !streams.is_open(zxsim::Stream::Messages);
    }));
}

// The ping answer comes back in single bytes: the parser waits for all of
// it and the connection stays up.
TEST_F(DmStreamEndToEnd, PingAnswerArrivingByteByByteReachesTheInfoListeners)
{
    // Switched off before the login, so that the answers pushed below are the ones the client
    // gets.
    streams.answer_pings(false);
    login();
    struct Info {
        std::vector<zx_dm_info> calls;
        static void cb(void *user, zx_dm_connection *, int, const zx_dm_info *info)
        {
            ((Info *)user)->calls.push_back(*info);
        }
    } info;
    ASSERT_EQ(zx_dm_add_info_listener(dm, Info::cb, &info), 0);
    ASSERT_TRUE(wait_command(zxsim::Stream::Trades, "PING 1"));
    TradesLog t;
    ASSERT_EQ(zx_dm_add_trades_listener(dm, "MICEX", "SBER", TradesLog::cb, &t), 0);
    // A trade stands between two answers with different times. A parser that lost its place in the
    // first answer would also spoil what follows it.
    std::string wire = zxsim::ping_answer(packed_time(20120214101555)) +
                       zxsim::trades_group(0, {kNewest}) + zxsim::ping_answer(packed_time(20120214101556));
    ASSERT_TRUE(streams.push(zxsim::Stream::Trades, wire, 1, 2));
    // Waits for the time of the last answer. The data is parsed in order, so by then the trade and
    // the first answer have been handled as well.
    ASSERT_TRUE(pump_until([&] {
        return !info.calls.empty() && info.calls.back().server_time == 0x2012021410155600ull;
    }));
    EXPECT_EQ(t.calls.size(), 1u);
    // Searched for rather than expected at a fixed place, so further info calls do not disturb the
    // check.
    bool first_seen = false;
    for (const zx_dm_info &i : info.calls)
        first_seen |= i.server_time == 0x2012021410155500ull;
    EXPECT_TRUE(first_seen);
    EXPECT_EQ(dm->state, 4);
    EXPECT_FALSE(status.has(-1));
    // `info` is a local object and ends before the fixture is torn down, so the connection must
    // not keep its address.
    zx_dm_remove_info_listener(dm, Info::cb, &info);
}

// A quote listener removes the last quote subscription while the parser
// calls it, with a second quote already received behind the first: the
// channel closes at once, the rest is dropped and the connection stays.
TEST_F(DmStreamEndToEnd, ListenerClosingItsChannelDuringTheCallKeepsTheConnection)
{
    login();
    QuoteLog q;
    q.during = [&](zx_dm_connection *c) {
        EXPECT_EQ(zx_dm_remove_quote_listener(c, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    };
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    ASSERT_TRUE(wait_command(zxsim::Stream::Quotes, "ADD 0 MICEX SBER"));
    // Both quotes go out in one push, so the second can already be in the receive buffer when the
    // listener closes the channel during the first.
    ASSERT_TRUE(streams.push(zxsim::Stream::Quotes,
                             zxsim::quote_short(0, sample_quote()) + zxsim::quote_short(0, sample_quote())));
    ASSERT_TRUE(wait_command(zxsim::Stream::Quotes, "REMOVE 0 MICEX SBER"));
    ASSERT_TRUE(pump_until([&] { return !streams.is_open(zxsim::Stream::Quotes); }));
    pump_for(50);
    // One call, not two: the second quote belongs to a channel that no longer exists and must not
    // reach the listener.
    EXPECT_EQ(q.quotes.size(), 1u);
    EXPECT_EQ(dm->quotes.channel, nullptr);
    EXPECT_EQ(dm->state, 4);
    EXPECT_FALSE(status.has(-1));

    QuoteLog again;
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &again), 0);
    ASSERT_TRUE(wait_command(zxsim::Stream::Quotes, "ADD 1 MICEX SBER"));
    // Shows that the stream still works after the close inside the call: a new channel, the next
    // id 1, and data that arrives under it.
    ASSERT_TRUE(streams.push(zxsim::Stream::Quotes, zxsim::quote_long(1, sample_quote(), 30)));
    ASSERT_TRUE(pump_until([&] { return again.quotes.size() == 1; }));
}

// One way to break a channel, together with the error it must cause.
struct ChannelFailure {
    // Serves as the failure message and, with blanks turned into underscores, as the test name, so
    // it must be unique and consist of letters, digits and blanks.
    const char *what;
    zxsim::Stream stream;
    // The expected error, which also picks the action: ZX_DM_E_STREAM_ENDED makes the test close
    // the channel, any other code makes it push a malformed record.
    int code;
};

class DmStreamFailure : public DmStreamEndToEnd,
                        public ::testing::WithParamInterface<ChannelFailure> {
};

// The server ending a channel, or a record its parser rejects, aborts the
// whole connection.
TEST_P(DmStreamFailure, AbortsTheConnection)
{
    login();
    QuoteLog q;
    // Subscribed in every case, also when trades is the channel that fails, so that the quotes
    // channel is there to be taken down with it.
    ASSERT_EQ(zx_dm_add_quote_listener(dm, "MICEX", "SBER", QuoteLog::cb, &q), 0);
    ASSERT_TRUE(wait_command(zxsim::Stream::Quotes, "ADD 0 MICEX SBER"));
    const ChannelFailure &f = GetParam();
    if (f.code == ZX_DM_E_STREAM_ENDED) {
        ASSERT_TRUE(streams.close(f.stream));
    } else {
        zbin::RecordWriter bad;
        // A valid id followed by text that fits neither stream. On quotes id 0 is the live
        // subscription; on trades nothing is subscribed, and the record must be rejected there as
        // well.
        bad.integer(0).end().string("not a quote").end();
        ASSERT_TRUE(streams.push(f.stream, bad.text()));
    }
    ASSERT_TRUE(wait_state(-2));
    // The connection state and the reported status are separate numbers: the state settles at -2,
    // while the error code came with status -1.
    EXPECT_EQ(status.code_of(-1), f.code) << f.what;
    // Whichever channel failed, both must be gone.
    EXPECT_EQ(dm->quotes.channel, nullptr);
    EXPECT_EQ(dm->trades.channel, nullptr);
    // The subscription and its listener stay until zx_dm_close.
    EXPECT_NE(dm_find_subscription(&dm->quotes, 0), nullptr);
    EXPECT_TRUE(q.quotes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EndOrMalformed, DmStreamFailure,
    ::testing::Values(ChannelFailure{"quotes closed", zxsim::Stream::Quotes, ZX_DM_E_STREAM_ENDED},
                      ChannelFailure{"trades closed", zxsim::Stream::Trades, ZX_DM_E_STREAM_ENDED},
                      ChannelFailure{"bad quote", zxsim::Stream::Quotes, ZX_DM_E_PROTOCOL},
                      ChannelFailure{"bad trades record", zxsim::Stream::Trades, ZX_DM_E_PROTOCOL}),
    [](const ::testing::TestParamInfo<ChannelFailure> &info) {
        // Test names may hold no blanks, so "bad trades record" becomes "bad_trades_record".
        std::string name = info.param.what;
        for (char &c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

}  // namespace
