// The trades channel parser: groups of trades, ping answers between and
// inside groups, malformed and over-long records, and listeners that remove
// listeners or their whole subscription while they are called.
#include "parse_support.h"
#include "dm_parse.h"

#include <cstring>

namespace {

// Drives the trades parser with encoded bytes and checks what listeners receive, what the
// subscription caches and how much input is taken. group() puts trade records between an id record
// and a group end; the parser collects them and calls the listeners when the group ends. Ping
// answers take another path: they go straight to dm_ping_answer, which here only records them in
// this vector. The vector outlives a test, so the fixture clears it before each one. Tests use
// offer() where they need the return value or the bytes left over.
std::vector<zx_dm_time> g_ping_answers;

}  // namespace

// The parsers' way to the ping machinery, recorded here.
extern "C" void dm_ping_answer(zx_dm_connection *dm, zx_dm_time server_time)
{
    EXPECT_EQ(dm, fake_dm());
    g_ping_answers.push_back(server_time);
}

namespace {

struct Trade {
    uint64_t time;  // YYYYMMDDHHMMSS
    const char *price;
    const char *volume;
    int64_t tradeno;
    const char *open_int;  // NULL: not sent
    int action;            // sent only with open_int; -1: not sent
};

std::string trade_record(const Trade &t)
{
    return records([&](zbin::RecordWriter &w) {
        w.timestamp(packed_time(t.time)).decimal(t.price).decimal(t.volume).integer(t.tradeno);
        // Items are told apart by position, so an action sent without open interest would be read
        // as the open interest. That is why its test is nested here.
        if (t.open_int) {
            w.decimal(t.open_int);
            if (t.action >= 0)
                w.integer(t.action);
        }
        w.end();
    });
}

// The trades are written in the order given, and an empty vector yields an id record directly
// followed by the group end.
std::string group(int id, const std::vector<Trade> &trades)
{
    std::string out = id_record(id);
    for (const Trade &t : trades)
        out += trade_record(t);
    return out + group_end();
}

// The leading header sets a ping answer apart from group and trade records. The tests vary its
// type between 0, 5 and 15, and each must be accepted.
std::string ping_answer(uint64_t server_time, int type = 0)
{
    return records([&](zbin::RecordWriter &w) {
        w.header(type).integer(1).timestamp(packed_time(server_time)).end();
    });
}

// Records every call of a trades listener; `during` runs inside the call.
struct TradesLog {
    struct Call {
        std::string exchange, security;
        std::vector<zx_dm_trade> trades;
    };
    std::vector<Call> calls;
    std::function<void()> during;

    static void callback(void *user, zx_dm_connection *dm, int status, const char *exchange,
                         const char *security, const zx_dm_trade *trades, int count)
    {
        TradesLog *log = (TradesLog *)user;
        EXPECT_EQ(dm, fake_dm());
        EXPECT_EQ(status, 0);
        // Copies the trades, so the log does not depend on the parser's array after the call. A
        // count of 0 gives an empty vector.
        log->calls.push_back({exchange, security, std::vector<zx_dm_trade>(trades, trades + count)});
        // Comes last, so the call is already on record when the hook removes this listener or
        // drops the subscription.
        if (log->during)
            log->during();
    }
    // The callback and this address together identify the listener when it is removed, so a log
    // must not move while it is registered.
    void listen(dm_subscription *sub)
    {
        ASSERT_EQ(dm_subscription_add_listener(sub, (void *)callback, this), 0);
    }
};

class DmParseTrades : public ::testing::Test {
protected:
    TestStream stream{dm_parse_trades};
    void SetUp() override { g_ping_answers.clear(); }
};

// The three trades differ in length: this one sends all six items, kMiddle stops after the trade
// number, and kOldest adds open interest but no action. The trade numbers exceed 32 bits, so a
// parser that cut them short would be noticed.
const Trade kNewest = {20120214101532, "123.45", "10", 9000000003LL, "5000", 2};
const Trade kMiddle = {20120214101531, "123.5", "1.5", 9000000002LL, NULL, -1};
const Trade kOldest = {20120214101530, "-0.25", "7", 9000000001LL, "12.5", -1};

TEST_F(DmParseTrades, GroupReachesEveryListenerOnceInReceivedOrderAndCachesTheNewest)
{
    dm_subscription *sub = stream.subscribe("MICEX", "SBER", 4);
    TradesLog first, second;
    first.listen(sub);
    second.listen(sub);

    stream.feed(group(4, {kNewest, kMiddle, kOldest}));

    for (TradesLog *log : {&first, &second}) {
        ASSERT_EQ(log->calls.size(), 1u);
        const TradesLog::Call &call = log->calls[0];
        EXPECT_EQ(call.exchange, "MICEX");
        EXPECT_EQ(call.security, "SBER");
        ASSERT_EQ(call.trades.size(), 3u);
        const zx_dm_trade &t = call.trades[0];
        EXPECT_EQ(t.time, packed_time(20120214101532));
        // Pins the packed form itself: each decimal digit becomes one hex digit, with two zeros
        // after the seconds. The check above uses packed_time on both sides and would pass with
        // another encoding.
        EXPECT_EQ(t.time, 0x2012021410153200ull);
        EXPECT_DOUBLE_EQ(t.price, 123.45);
        EXPECT_DOUBLE_EQ(t.volume, 10.0);
        EXPECT_EQ(t.tradeno, 9000000003LL);
        EXPECT_DOUBLE_EQ(t.open_int, 5000.0);
        EXPECT_EQ(t.action, 2);
        EXPECT_EQ(call.trades[1].tradeno, 9000000002LL);
        EXPECT_DOUBLE_EQ(call.trades[1].volume, 1.5);
        EXPECT_EQ(call.trades[2].tradeno, 9000000001LL);
        EXPECT_DOUBLE_EQ(call.trades[2].price, -0.25);
    }
    ASSERT_EQ(sub->cached_count, 1);
    ASSERT_NE(sub->cache, nullptr);
    // The first trade received is the newest and is the one cached. Comparing bytes covers all
    // fields at once and any padding too, which suits a cache filled by copying the whole trade.
    EXPECT_EQ(memcmp(sub->cache, &first.calls[0].trades[0], sizeof(zx_dm_trade)), 0);
    // Id 0 is valid, so -1 is what marks that no group is open. The group end must restore it, or
    // the next id record would be taken for a trade.
    EXPECT_EQ(stream.s.group_id, -1);
    EXPECT_EQ(stream.s.count, 0);
}

TEST_F(DmParseTrades, EmptyGroupCallsWithCountZeroAndKeepsTheCache)
{
    dm_subscription *sub = stream.subscribe("MICEX", "SBER", 0);
    TradesLog log;
    log.listen(sub);
    stream.feed(group(0, {kNewest}));
    // Kept to show that an empty group neither clears the cache nor replaces its memory.
    void *cache = sub->cache;

    stream.feed(group(0, {}));

    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_TRUE(log.calls[1].trades.empty());
    EXPECT_EQ(sub->cached_count, 1);
    EXPECT_EQ(sub->cache, cache);
    EXPECT_EQ(((zx_dm_trade *)sub->cache)->tradeno, kNewest.tradeno);
}

TEST_F(DmParseTrades, OptionalOpenInterestAndActionDefaultToZeroAndFurtherItemsAreSkipped)
{
    dm_subscription *sub = stream.subscribe("FORTS", "RIH2", 1);
    TradesLog log;
    log.listen(sub);
    // Nine items: the four required ones, open interest and action, then three more of different
    // kinds that must be skipped up to the end.
    std::string extra = records([](zbin::RecordWriter &w) {
        w.timestamp(packed_time(20120214101533)).decimal("1").decimal("2").integer(4);
        w.decimal("3.5").integer(7).string("appended").integer(99).no_value().end();
    });
    stream.feed(id_record(1) + trade_record({20120214101530, "1", "2", 1, NULL, -1}) +
                trade_record({20120214101531, "1", "2", 2, "77", -1}) +
                trade_record({20120214101532, "1", "2", 3, "0.5", 6}) + extra + group_end());

    ASSERT_EQ(log.calls.size(), 1u);
    const std::vector<zx_dm_trade> &t = log.calls[0].trades;
    ASSERT_EQ(t.size(), 4u);
    // An absent open interest is plain zero here, unlike most doubles of a quote, which become no
    // value.
    EXPECT_EQ(t[0].open_int, 0.0);
    EXPECT_EQ(t[0].action, 0);
    EXPECT_DOUBLE_EQ(t[1].open_int, 77.0);
    EXPECT_EQ(t[1].action, 0);
    EXPECT_DOUBLE_EQ(t[2].open_int, 0.5);
    EXPECT_EQ(t[2].action, 6);
    EXPECT_EQ(t[3].tradeno, 4);
    EXPECT_DOUBLE_EQ(t[3].open_int, 3.5);
    EXPECT_EQ(t[3].action, 7);
}

TEST_F(DmParseTrades, PingAnswersBetweenAndInsideGroupsLeaveTheGroupIntact)
{
    dm_subscription *sub = stream.subscribe("MICEX", "SBER", 2);
    TradesLog log;
    log.listen(sub);
    // One answer comes before the group, one between its two trades and one after it. The middle
    // one must neither end the group nor be counted as a trade.
    std::string wire = ping_answer(20120214101500) + id_record(2) + trade_record(kNewest) +
                       ping_answer(20120214101501, 5) + trade_record(kMiddle) + group_end() +
                       ping_answer(20120214101502, 15);
    stream.feed(wire);

    EXPECT_EQ(g_ping_answers, (std::vector<zx_dm_time>{packed_time(20120214101500),
                                                       packed_time(20120214101501),
                                                       packed_time(20120214101502)}));
    ASSERT_EQ(log.calls.size(), 1u);
    ASSERT_EQ(log.calls[0].trades.size(), 2u);
    EXPECT_EQ(log.calls[0].trades[0].tradeno, kNewest.tradeno);
    EXPECT_EQ(log.calls[0].trades[1].tradeno, kMiddle.tradeno);
}

// A ping answer whose bytes arrive in two deliveries must wait for the
// rest: it is no group record, and taking it for one would abort the
// connection.
TEST_F(DmParseTrades, PingAnswerSplitAcrossDeliveriesWaitsForTheRest)
{
    dm_subscription *sub = stream.subscribe("MICEX", "SBER", 0);
    TradesLog log;
    log.listen(sub);
    const std::string ping = ping_answer(20120214101530);
    for (bool inside_group : {false, true}) {
        // Opens a group and leaves it unfinished, so the second round of splits happens in the
        // middle of it.
        if (inside_group)
            stream.feed(id_record(0) + trade_record(kNewest));
        // Runs from 1 to size - 1, so both deliveries hold at least one byte and each cut point is
        // tried.
        for (size_t split = 1; split < ping.size(); split++) {
            g_ping_answers.clear();
            std::string pending = ping.substr(0, split);
            ASSERT_EQ(stream.offer(pending), 0) << "split at " << split;
            EXPECT_EQ(pending.size(), split) << "nothing is taken from a partial answer";
            EXPECT_TRUE(g_ping_answers.empty());
            // The rest is joined to the bytes left over, because the parser takes nothing from a
            // partial record and has to see it again from its start.
            pending += ping.substr(split);
            ASSERT_EQ(stream.offer(pending), 0);
            EXPECT_TRUE(pending.empty());
            EXPECT_EQ(g_ping_answers, std::vector<zx_dm_time>{packed_time(20120214101530)});
        }
        // Ends the group opened before the splits. Two trades in a single call show that none of
        // the answers in between disturbed it.
        if (inside_group)
            stream.feed(trade_record(kMiddle) + group_end());
    }
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].trades.size(), 2u);
}

TEST_F(DmParseTrades, ByteByByteDeliveryGivesTheSameResult)
{
    dm_subscription *sub = stream.subscribe("MICEX", "SBER", 3);
    TradesLog log;
    log.listen(sub);
    // The second group has a ping answer between its last trade and its end, where a partial
    // record could be mistaken for either.
    std::string wire = group(3, {kNewest, kMiddle}) + ping_answer(20120214101530) +
                       id_record(3) + trade_record(kOldest) + ping_answer(20120214101531) +
                       group_end();
    stream.feed_in_pieces(wire, 1);

    EXPECT_EQ(g_ping_answers.size(), 2u);
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0].trades.size(), 2u);
    ASSERT_EQ(log.calls[1].trades.size(), 1u);
    EXPECT_EQ(log.calls[1].trades[0].tradeno, kOldest.tradeno);
    EXPECT_DOUBLE_EQ(log.calls[1].trades[0].open_int, 12.5);
}

TEST_F(DmParseTrades, LargeGroupGrowsItsArray)
{
    dm_subscription *sub = stream.subscribe("MICEX", "SBER", 0);
    TradesLog log;
    log.listen(sub);
    std::vector<Trade> trades;
    // The numbers run from 1000 down to 901, so an entry lost, repeated or moved while the array
    // grows would show up.
    for (int i = 0; i < 100; i++)
        trades.push_back({20120214101530, "100", "1", 1000 - i, NULL, -1});
    stream.feed(group(0, trades));
    ASSERT_EQ(log.calls.size(), 1u);
    ASSERT_EQ(log.calls[0].trades.size(), 100u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(log.calls[0].trades[i].tradeno, 1000 - i);
}

// A group that never ends must not take all memory: past the bound the
// stream fails as malformed. The array is made to look full already.
TEST_F(DmParseTrades, GroupPastItsBoundFailsWithProtocolError)
{
    stream.subscribe("MICEX", "SBER", 0);
    std::string pending = id_record(0);
    ASSERT_EQ(stream.offer(pending), 0);
    // Capacity and count are set together, so the next trade would need a larger array. No array
    // of this size exists, so the parser must refuse before it writes or reallocates anything.
    stream.s.capacity = DM_GROUP_MAX_ITEMS;
    stream.s.count = DM_GROUP_MAX_ITEMS;
    // Cuts off the id record, because the group is open already and the parser expects a trade
    // next.
    std::string next = group(0, {kOldest}).substr(id_record(0).size());
    int r = stream.offer(next);
    // Takes the made-up count back before the stream is used or destroyed, since no such items
    // exist.
    stream.s.count = 0;
    EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_PROTOCOL);
}

TEST_F(DmParseTrades, GroupOfAnUnknownIdIsConsumedWithoutCalls)
{
    dm_subscription *sub = stream.subscribe("MICEX", "SBER", 0);
    TradesLog log;
    log.listen(sub);
    // Both trades of the unknown group must be consumed up to its end, or the group for id 0
    // behind it would be misread.
    stream.feed(group(7, {kNewest, kMiddle}) + group(0, {kOldest}));
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].trades[0].tradeno, kOldest.tradeno);
}

TEST_F(DmParseTrades, MalformedRecordsFailWithProtocolError)
{
    struct Case {
        const char *what;
        std::string wire;
    };
    // Each of these records is complete, so a parser that merely waited for more bytes would
    // return 0 and fail the test.
    const std::vector<Case> cases = {
        {"negative group id", id_record(-1)},
        {"group header without end", records([](zbin::RecordWriter &w) { w.integer(1).integer(2).end(); })},
        {"string where a trade starts", id_record(0) + records([](zbin::RecordWriter &w) { w.string("x").end(); })},
        {"trade without trade number", id_record(0) + records([](zbin::RecordWriter &w) {
             w.timestamp(packed_time(20120214101530)).decimal("1").decimal("2").end();
         })},
        {"ping answer without time", records([](zbin::RecordWriter &w) { w.header(0).integer(1).end(); })},
        {"ping answer with an appended item", records([](zbin::RecordWriter &w) {
             // Trades and long quotes tolerate appended items, but a ping answer must end right
             // after its time.
             w.header(0).integer(1).timestamp(packed_time(20120214101530)).integer(5).end();
         })},
        {"record header where a trade starts", id_record(0) + records([](zbin::RecordWriter &w) {
             w.header(1).string("x").end();
         })},
    };
    for (const Case &c : cases) {
        // A failed parse can leave a group open, so each case starts on its own stream.
        TestStream fresh(dm_parse_trades);
        fresh.subscribe("MICEX", "SBER", 0);
        std::string pending = c.wire;
        int r = fresh.offer(pending);
        EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_PROTOCOL) << c.what;
        EXPECT_LT(r, 0) << c.what;
    }
}

// No record reaches 1024 bytes: one still incomplete at that size is
// malformed, one below it waits for more.
TEST_F(DmParseTrades, IncompleteRecordFailsOnceItReaches1024Bytes)
{
    stream.subscribe("MICEX", "SBER", 0);
    stream.feed(id_record(0));
    // Writes a time and then a run of digits that is never closed, so the record stays incomplete
    // at any length. Two nibbles make a byte: 2000 digits take 1000 bytes and stay below the limit
    // with the time added, while 2100 take 1050 and pass it.
    auto long_price = [](size_t digits) {
        return records([&](zbin::RecordWriter &w) {
            w.timestamp(packed_time(20120214101530)).nibble(0xA);
            for (size_t i = 0; i < digits; i++)
                w.nibble(1);
        });
    };
    std::string pending = long_price(2000);
    ASSERT_LT(pending.size(), 1024u);
    EXPECT_EQ(stream.offer(pending), 0);
    // The shorter text can simply be replaced, as the parser consumed nothing of it.
    pending = long_price(2100);
    ASSERT_GE(pending.size(), 1024u);
    int r = stream.offer(pending);
    EXPECT_EQ(ZX_DM_ERROR_CODE(r), ZX_DM_E_PROTOCOL);

    // The same for a partial ping answer.
    TestStream fresh(dm_parse_trades);
    pending = records([](zbin::RecordWriter &w) {
        w.header(0).nibble(0xA);
        for (int i = 0; i < 2100; i++)
            w.nibble(3);
    });
    EXPECT_EQ(ZX_DM_ERROR_CODE(fresh.offer(pending)), ZX_DM_E_PROTOCOL);
}

TEST_F(DmParseTrades, ListenersMayRemoveThemselvesTheirSuccessorOrTheWholeSubscription)
{
    dm_subscription *sub = stream.subscribe("MICEX", "SBER", 0);
    TradesLog a, b, c;
    a.listen(sub);
    b.listen(sub);
    c.listen(sub);
    // The order matters: b is next in the list when a removes it, and then a removes itself. A
    // walk that had fetched its next node before the call would go on to b, so the test demands
    // that b is never called while c still is.
    a.during = [&] {
        EXPECT_EQ(dm_subscription_remove_listener(sub, (void *)TradesLog::callback, &b), 1);
        EXPECT_EQ(dm_subscription_remove_listener(sub, (void *)TradesLog::callback, &a), 1);
    };
    stream.feed(group(0, {kNewest}));
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 0u);
    EXPECT_EQ(c.calls.size(), 1u);

    stream.feed(group(0, {kMiddle}));
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(c.calls.size(), 2u);
    // The cache must follow the newest group even after listeners have been removed.
    EXPECT_EQ(((zx_dm_trade *)sub->cache)->tradeno, kMiddle.tradeno);

    // A listener added by the last one during its call is still called with
    // this group, once.
    TradesLog late;
    // c is called again for later groups; without this flag it would register late a second time,
    // and late would then be called twice per group.
    bool added = false;
    c.during = [&] {
        if (!added)
            late.listen(sub);
        added = true;
    };
    stream.feed(group(0, {kOldest}));
    EXPECT_EQ(c.calls.size(), 3u);
    ASSERT_EQ(late.calls.size(), 1u);
    EXPECT_EQ(late.calls[0].trades[0].tradeno, kOldest.tradeno);
    c.during = nullptr;
    stream.feed(group(0, {kNewest}));
    EXPECT_EQ(late.calls.size(), 2u);
    // Leaves c as the only listener, which the next step needs: its own removal must empty the
    // list.
    EXPECT_EQ(dm_subscription_remove_listener(sub, (void *)TradesLog::callback, &late), 1);

    // The last listener drops the subscription during its call: the parser
    // still writes the cache, so the subscription must outlive the call.
    c.during = [&] {
        // The listener goes first and the subscription is dropped only once it has none, all while
        // the parser is still inside this callback.
        EXPECT_EQ(dm_subscription_remove_listener(sub, (void *)TradesLog::callback, &c), 1);
        EXPECT_FALSE(dm_subscription_has_listeners(sub));
        TestStream::drop(sub);
    };
    stream.feed(group(0, {kOldest}));
    EXPECT_EQ(c.calls.size(), 5u);
    // The dropped subscription must be gone once the parser returns, so from here on the test
    // looks only at the stream and no longer uses sub.
    EXPECT_EQ(dm_find_subscription(&stream.s, 0), nullptr);
    EXPECT_TRUE(list_is_empty(&stream.s.subscriptions));
    // Id 0 is now unknown, so the group is consumed without a call and c stays at five.
    stream.feed(group(0, {kNewest}));
    EXPECT_EQ(c.calls.size(), 5u);
}

}  // namespace
