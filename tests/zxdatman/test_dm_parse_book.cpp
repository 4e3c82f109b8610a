// The orders channel parser: whole bid/ask books per subscription, the row
// array kept as the subscription's cache.
#include "parse_support.h"

namespace {

// Books are written as an id record, one record per row and a group end, then fed to a stream on
// which a subscription with the same id has been registered. The parser gathers the rows, calls
// the subscription's listeners once per finished book, and keeps the array as the subscription's
// cache. The tests compare what a listener logged with what the cache holds, and also cover
// unknown ids, malformed rows and a subscription that disappears during the call.
struct Row {
    int side_code;
    const char *price;
    const char *volume;
};

// With no rows the id record is followed directly by the group end, which is a valid, empty book
// and still reaches the listeners.
std::string book(int id, const std::vector<Row> &rows)
{
    std::string out = id_record(id);
    for (const Row &r : rows)
        out += records([&](zbin::RecordWriter &w) {
            w.integer(r.side_code).decimal(r.price).decimal(r.volume).end();
        });
    return out + group_end();
}

// Records each call with its own copy of the rows, because the parser's array passes to the cache
// and later books replace it.
struct BookLog {
    std::vector<std::vector<zx_dm_book_row>> calls;
    std::vector<std::string> keys;
    // Optional hook that runs inside the callback, after the call has been logged, so a test can
    // change subscriptions while the parser is still busy.
    std::function<void()> during;

    static void callback(void *user, zx_dm_connection *dm, int status, const char *exchange,
                         const char *security, const zx_dm_book_row *rows, int count)
    {
        BookLog *log = (BookLog *)user;
        EXPECT_EQ(dm, fake_dm());
        EXPECT_EQ(status, 0);
        log->keys.push_back(std::string(exchange) + "/" + security);
        log->calls.emplace_back(rows, rows + count);
        if (log->during)
            log->during();
    }
    void listen(dm_subscription *sub)
    {
        // A failed ASSERT only leaves this helper, not the calling test, which would go on without
        // a listener.
        ASSERT_EQ(dm_subscription_add_listener(sub, (void *)callback, this), 0);
    }
};

TEST(DmParseBook, RowsKeepTheirOrderAndSidesAndTheArrayBecomesTheCache)
{
    TestStream stream(dm_parse_book);
    dm_subscription *sub = stream.subscribe("MICEX", "GAZP", 5);
    BookLog log;
    log.listen(sub);

    // The sides alternate on purpose, to show that rows are not sorted or grouped. Code 1 becomes
    // B; both 2 and 0 become A.
    stream.feed(book(5, {{1, "150.5", "10"}, {2, "151", "3"}, {1, "150.25", "7.5"}, {0, "152", "1"}}));

    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.keys[0], "MICEX/GAZP");
    // This reference points into the log, whose storage may move when another call is added, so it
    // must not be used after the next feed.
    const std::vector<zx_dm_book_row> &rows = log.calls[0];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].side, 'B');
    EXPECT_DOUBLE_EQ(rows[0].price, 150.5);
    EXPECT_DOUBLE_EQ(rows[0].volume, 10.0);
    EXPECT_EQ(rows[1].side, 'A');
    EXPECT_DOUBLE_EQ(rows[1].price, 151.0);
    EXPECT_EQ(rows[2].side, 'B');
    EXPECT_DOUBLE_EQ(rows[2].volume, 7.5);
    EXPECT_EQ(rows[3].side, 'A');
    ASSERT_EQ(sub->cached_count, 4);
    const zx_dm_book_row *cache = (const zx_dm_book_row *)sub->cache;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(cache[i].side, rows[i].side);
        EXPECT_EQ(cache[i].price, rows[i].price);
        EXPECT_EQ(cache[i].volume, rows[i].volume);
    }

    // A later book replaces the cache whole; an empty one leaves nothing to
    // replay.
    stream.feed(book(5, {{2, "160", "1"}}));
    ASSERT_EQ(sub->cached_count, 1);
    EXPECT_DOUBLE_EQ(((const zx_dm_book_row *)sub->cache)->price, 160.0);
    stream.feed(book(5, {}));
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_TRUE(log.calls[2].empty());
    EXPECT_EQ(sub->cached_count, 0);
}

TEST(DmParseBook, FurtherRowItemsAreSkippedAndPiecesJoin)
{
    TestStream stream(dm_parse_book);
    // An id of 0 is valid and must not be taken to mean that no subscription exists.
    dm_subscription *sub = stream.subscribe("MICEX", "GAZP", 0);
    BookLog log;
    log.listen(sub);
    std::string wire = id_record(0) + records([](zbin::RecordWriter &w) {
        w.integer(1).decimal("99.75").decimal("12").string("note").integer(3).end();
    }) + group_end() + book(0, {{2, "100", "2"}});
    // Single bytes cut every record, and the second book directly follows the first, so the parser
    // must also start afresh after a group end.
    stream.feed_in_pieces(wire, 1);
    ASSERT_EQ(log.calls.size(), 2u);
    ASSERT_EQ(log.calls[0].size(), 1u);
    EXPECT_DOUBLE_EQ(log.calls[0][0].price, 99.75);
    EXPECT_DOUBLE_EQ(log.calls[0][0].volume, 12.0);
    EXPECT_EQ(log.calls[1][0].side, 'A');
}

TEST(DmParseBook, BookOfAnUnknownIdIsConsumedWithoutCalls)
{
    TestStream stream(dm_parse_book);
    dm_subscription *sub = stream.subscribe("MICEX", "GAZP", 1);
    BookLog log;
    log.listen(sub);
    // The rows of book 2 have to be read and discarded up to their group end; otherwise they would
    // be mistaken for part of book 1.
    stream.feed(book(2, {{1, "1", "1"}, {2, "2", "2"}}) + book(1, {{1, "3", "3"}}));
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_DOUBLE_EQ(log.calls[0][0].price, 3.0);
}

TEST(DmParseBook, MalformedRowsFail)
{
    // In order: a row without its volume, a row starting with a string instead of a side, a header
    // where an id is expected, and a negative id.
    const std::vector<std::string> cases = {
        id_record(0) + records([](zbin::RecordWriter &w) { w.integer(1).decimal("1").end(); }),
        id_record(0) + records([](zbin::RecordWriter &w) { w.string("x").end(); }),
        records([](zbin::RecordWriter &w) { w.header(1).end(); }),
        id_record(-3),
    };
    for (size_t i = 0; i < cases.size(); i++) {
        // Each case gets a new stream, so the state left by one error cannot influence the next.
        TestStream stream(dm_parse_book);
        stream.subscribe("MICEX", "GAZP", 0);
        std::string pending = cases[i];
        EXPECT_EQ(ZX_DM_ERROR_CODE(stream.offer(pending)), ZX_DM_E_PROTOCOL) << "case " << i;
    }
}

// The listener that drops the subscription while the parser calls it: the
// row array still becomes the cache of the subscription, which must live
// until the parser is done.
TEST(DmParseBook, ListenerDroppingItsSubscriptionDuringTheCall)
{
    TestStream stream(dm_parse_book);
    dm_subscription *sub = stream.subscribe("MICEX", "GAZP", 0);
    BookLog log, other;
    // Listeners are called in the order they were added, so log runs first and can remove other
    // before its turn.
    log.listen(sub);
    other.listen(sub);
    log.during = [&] {
        // Both listeners share the same callback, so the user pointer is what tells them apart on
        // removal.
        dm_subscription_remove_listener(sub, (void *)BookLog::callback, &other);
        dm_subscription_remove_listener(sub, (void *)BookLog::callback, &log);
        TestStream::drop(sub);
        // The stream may also be reset meanwhile (the channel closed).
        dm_stream_reset_group(&stream.s);
    };
    stream.feed(book(0, {{1, "1", "1"}, {2, "2", "2"}}));
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].size(), 2u);
    // A listener removed during the call must not be called for that same book.
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(list_is_empty(&stream.s.subscriptions));
    // The id no longer has a subscription, so this book is consumed like one with an unknown id.
    stream.feed(book(0, {{1, "1", "1"}}));
    EXPECT_EQ(log.calls.size(), 1u);
}

}  // namespace
