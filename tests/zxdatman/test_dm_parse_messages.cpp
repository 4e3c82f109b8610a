// The messages channel parser: one notice per message.
#include "parse_support.h"

namespace {

// Listener that keeps what it is handed. The static callback finds its log through the user
// pointer.
struct NoticeLog {
    std::vector<zx_dm_message_notice> notices;
    std::vector<std::string> keys;

    static void callback(void *user, zx_dm_connection *dm, int status, const char *channel,
                         const char *empty, const zx_dm_message_notice *notice)
    {
        NoticeLog *log = (NoticeLog *)user;
        EXPECT_EQ(dm, fake_dm());
        EXPECT_EQ(status, 0);
        // Both names are joined with a bar so one comparison checks them: "news|" means channel
        // "news" and an empty second text.
        log->keys.push_back(std::string(channel) + "|" + empty);
        log->notices.push_back(*notice);
    }
};

TEST(DmParseMessages, NoticesWithAndWithoutValueAndWithAppendedItems)
{
    TestStream stream(dm_parse_messages);
    dm_subscription *sub = stream.subscribe("news", "", 3);
    NoticeLog log;
    ASSERT_EQ(dm_subscription_add_listener(sub, (void *)NoticeLog::callback, &log), 0);

    // Three messages carry id 3 and one carries id 4, for which no notice is expected. The second
    // has no value and must read as 0; the third has a text and a decimal after its value, which
    // the parser has to step over.
    std::string wire =
        id_record(3) + records([](zbin::RecordWriter &w) { w.header(2).integer(12345678901LL).integer(-4).end(); }) +
        id_record(3) + records([](zbin::RecordWriter &w) { w.header(7).integer(5).end(); }) +
        id_record(3) + records([](zbin::RecordWriter &w) {
            w.header(2).integer(6).integer(1).string("text").decimal("2.5").end();
        }) +
        id_record(4) + records([](zbin::RecordWriter &w) { w.header(2).integer(9).end(); });
    // Pieces of 3 bytes cut records in the middle, so the parser must wait for the rest without
    // giving a notice twice.
    stream.feed_in_pieces(wire, 3);

    ASSERT_EQ(log.notices.size(), 3u);
    EXPECT_EQ(log.keys[0], "news|");
    EXPECT_EQ(log.notices[0].msgno, 12345678901LL);
    EXPECT_EQ(log.notices[0].value, -4);
    EXPECT_EQ(log.notices[1].msgno, 5);
    EXPECT_EQ(log.notices[1].value, 0);
    EXPECT_EQ(log.notices[2].msgno, 6);
    EXPECT_EQ(log.notices[2].value, 1);
    // Three notices went out, but the cache keeps just the latest one, number 6.
    ASSERT_EQ(sub->cached_count, 1);
    EXPECT_EQ(((zx_dm_message_notice *)sub->cache)->msgno, 6);
}

TEST(DmParseMessages, MalformedMessagesFail)
{
    // In turn: a message without its header, a text where the number belongs, and a second integer
    // before the first end mark.
    const std::vector<std::string> cases = {
        id_record(0) + records([](zbin::RecordWriter &w) { w.integer(5).end(); }),
        id_record(0) + records([](zbin::RecordWriter &w) { w.header(2).string("x").end(); }),
        records([](zbin::RecordWriter &w) { w.integer(0).integer(1).end(); }),
    };
    for (size_t i = 0; i < cases.size(); i++) {
        // Nothing is subscribed here, so a bad message has to be refused even when no listener
        // would get it.
        TestStream stream(dm_parse_messages);
        std::string pending = cases[i];
        EXPECT_EQ(ZX_DM_ERROR_CODE(stream.offer(pending)), ZX_DM_E_PROTOCOL) << "case " << i;
    }
}

}  // namespace
