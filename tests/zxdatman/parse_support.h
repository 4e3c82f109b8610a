// Support for unit tests of the stream record parsers: a stream descriptor
// with subscriptions set up by the test, listeners that record what they
// get, and a feeder that offers decoded bytes the way the transport does.
#ifndef ZX_TEST_PARSE_SUPPORT_H
#define ZX_TEST_PARSE_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dm_stream.h"
#include "zbin_record_writer.h"

// The parsers never look into the connection: any distinct pointer does.
inline zx_dm_connection *fake_dm()
{
    static int token;
    return (zx_dm_connection *)&token;
}

// A stream descriptor with its parser; frees everything at the end.
struct TestStream {
    dm_stream s;
    explicit TestStream(dm_stream_parser parser) { dm_stream_init(&s, parser); }
    ~TestStream()
    {
        dm_stream_reset_group(&s);
        dm_stream_drop_subscriptions(&s);
    }
    TestStream(const TestStream &) = delete;
    TestStream &operator=(const TestStream &) = delete;

    dm_subscription *subscribe(const char *key1, const char *key2, int id)
    {
        dm_subscription *sub = dm_subscription_create(key1, key2, id);
        list_add_tail(&sub->link, &s.subscriptions);
        return sub;
    }
    // What a remover does once a subscription has no listener left.
    static void drop(dm_subscription *sub)
    {
        list_unlink(&sub->link);
        dm_subscription_retire(sub);
    }

    // Offers `pending` the way the transport does: the parser gets all that
    // remains, again and again, until it asks for more data (0) or fails.
    // Taken bytes leave `pending`; returns 0 or the parser's error value.
    int offer(std::string &pending)
    {
        while (!pending.empty()) {
            int taken = s.parser(fake_dm(), &s, pending.data(), (int)pending.size());
            if (taken < 0)
                return taken;
            if (taken == 0)
                return 0;
            EXPECT_LE(taken, (int)pending.size());
            pending.erase(0, (size_t)taken);
        }
        return 0;
    }
    // Offers the whole of `bytes` and expects it all taken without error.
    void feed(const std::string &bytes)
    {
        std::string pending = bytes;
        ASSERT_EQ(offer(pending), 0);
        ASSERT_EQ(pending.size(), 0u) << "bytes left untaken";
    }
    // Delivers `bytes` in pieces of `piece` bytes, as they might arrive.
    void feed_in_pieces(const std::string &bytes, size_t piece)
    {
        std::string pending;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            pending += bytes.substr(at, piece);
            ASSERT_EQ(offer(pending), 0) << "piece at " << at;
        }
        ASSERT_EQ(pending.size(), 0u) << "bytes left untaken";
    }
};

// Builds records with the encoder's record writer; each call returns the
// packed bytes of what the lambda wrote.
inline std::string records(const std::function<void(zbin::RecordWriter &)> &write)
{
    zbin::RecordWriter w;
    write(w);
    return w.text();
}

// A header record for a group or a message: the subscription id, end.
inline std::string id_record(int64_t id)
{
    return records([&](zbin::RecordWriter &w) { w.integer(id).end(); });
}

// An end mark where a group's next item would start.
inline std::string group_end()
{
    return records([](zbin::RecordWriter &w) { w.end(); });
}

// Packed BCD time of the digits YYYYMMDDHHMMSS.
inline zx_dm_time packed_time(uint64_t yyyymmddhhmmss)
{
    zx_dm_time t = 0;
    uint64_t shift = 0;
    for (int i = 0; i < 14; i++, yyyymmddhhmmss /= 10, shift += 4)
        t |= (yyyymmddhhmmss % 10) << shift;
    return t << 8;
}

#endif
