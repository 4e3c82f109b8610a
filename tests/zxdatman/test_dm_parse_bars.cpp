// Readers of the bar download replies: block replies merged into a block
// by time (the live bar keeping its close and open interest), the block's
// capacity, count replies aggregated into a request's result.
// zxsim_bars.h brings winsock2.h, which must come before windows.h.
#include "zxsim_bars.h"

#include "bars_support.h"

namespace {

using zxsim::SimBar;

// Offers the reply the way the transport does, in pieces of `piece` bytes:
// 1 when the final end mark was read, else the first error (or 0 when the
// bytes ran out first).
template <class Parse> int offer(Parse parse, const std::string &bytes, size_t piece = 0)
{
    std::string pending;
    for (size_t at = 0; at < bytes.size();) {
        size_t n = piece ? std::min(piece, bytes.size() - at) : bytes.size() - at;
        pending += bytes.substr(at, n);
        at += n;
        for (;;) {
            int ended = 0;
            int taken = pending.empty() ? 0 : parse(pending.data(), (int)pending.size(), &ended);
            if (taken < 0)
                return taken;
            if (taken == 0)
                break;
            pending.erase(0, (size_t)taken);
            if (ended)
                return 1;
        }
    }
    return 0;
}

struct Block {
    dm_bar_block b = {};
    Block()
    {
        dm_block_bounds(1, packed_time(20120214100000), &b.start, &b.end, &b.capacity);
    }
    ~Block() { free(b.bars); }
    int parse(const std::string &bytes, size_t piece = 0)
    {
        return offer([&](const char *d, int n, int *e) { return dm_bar_block_parse(&b, d, n, e); },
                     bytes, piece);
    }
};

SimBar bar(uint64_t digits, double open, double high, double low, double close, double volume,
           double oi = 0)
{
    return {packed_time(digits), open, high, low, close, volume, oi};
}

TEST(DmParseBars, BlockReplyIsMergedInTimeOrderInAnyPieces)
{
    SimBar no_oi = bar(20120214100300, 3, 3, 3, 3, 3);
    no_oi.send_open_int = false;
    std::string reply = zxsim::bar_records({bar(20120214100500, 5, 6, 4, 5.5, 50, 9), no_oi,
                                            bar(20120214100100, 1, 1, 1, 1, 1, 2),
                                            bar(20120215000000, 8, 8, 8, 8, 8)});
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
        Block blk;
        ASSERT_EQ(blk.parse(reply, piece), 1) << piece;
        ASSERT_EQ(blk.b.count, 3) << "the bar of the next day is not the block's";
        EXPECT_EQ(blk.b.bars[0].time, packed_time(20120214100100));
        EXPECT_EQ(blk.b.bars[1].time, packed_time(20120214100300));
        EXPECT_EQ(blk.b.bars[1].open_int, 0);
        EXPECT_EQ(blk.b.bars[2].time, packed_time(20120214100500));
        EXPECT_EQ(blk.b.bars[2].low, 4);
        EXPECT_EQ(blk.b.bars[2].close, 5.5);
        EXPECT_EQ(blk.b.bars[2].open_int, 9);
    }
}

TEST(DmParseBars, ExtraItemsAreSkippedAndMalformedRecordsRefused)
{
    Block blk;
    std::string extra = records([](zbin::RecordWriter &w) {
        w.timestamp(packed_time(20120214100100)).decimal(1.0).decimal(2.0).decimal(0.5)
            .decimal(1.5).decimal(10.0).decimal(3.0).string("later").integer(4).end().end();
    });
    ASSERT_EQ(blk.parse(extra), 1);
    ASSERT_EQ(blk.b.count, 1);
    EXPECT_EQ(blk.b.bars[0].volume, 10);
    std::string short_record = records([](zbin::RecordWriter &w) {
        w.timestamp(packed_time(20120214100200)).decimal(1.0).string("x").end();
    });
    EXPECT_EQ(ZX_DM_ERROR_CODE(blk.parse(short_record)), ZX_DM_E_PROTOCOL);
}

// The block's newest bar may be the live one: its close and open interest
// come from newer trades than the server's record.
TEST(DmParseBars, RecordOfTheLiveBarKeepsItsCloseAndOpenInterest)
{
    Block blk;
    ASSERT_EQ(dm_block_reserve(&blk.b), 0);
    blk.b.bars[0] = {packed_time(20120214100200), 1, 1, 1, 1, 1, 1};
    blk.b.bars[1] = {packed_time(20120214100500), 8, 9.5, 7.5, 9, 3, 77};
    blk.b.count = 2;
    ASSERT_EQ(blk.parse(zxsim::bar_records({bar(20120214100500, 5, 10, 7, 6, 40, 1),
                                            bar(20120214100200, 2, 2, 2, 2, 2, 2)})),
              1);
    ASSERT_EQ(blk.b.count, 2);
    zx_dm_bar live = blk.b.bars[1];
    EXPECT_EQ(live.open, 5);
    EXPECT_EQ(live.high, 10);
    EXPECT_EQ(live.low, 7);
    EXPECT_EQ(live.volume, 40);
    EXPECT_EQ(live.close, 9);
    EXPECT_EQ(live.open_int, 77);
    EXPECT_EQ(blk.b.bars[0].open, 2) << "an older bar is replaced whole";
    EXPECT_EQ(blk.b.bars[0].open_int, 2);
}

TEST(DmParseBars, MoreRecordsThanTheBlockHoldsIsAProtocolError)
{
    Block blk;
    std::vector<SimBar> bars;
    for (int i = 0; i < 1441; i++) {
        // Distinct seconds of the day: more than a day's 1440 minutes.
        int h = i / 3600, m = i / 60 % 60, s = i % 60;
        bars.push_back(bar(20120214000000ull + (uint64_t)(h * 10000 + m * 100 + s), 1, 1, 1, 1, 1));
    }
    EXPECT_EQ(ZX_DM_ERROR_CODE(blk.parse(zxsim::bar_records(bars))), ZX_DM_E_PROTOCOL);
    EXPECT_EQ(blk.b.count, blk.b.capacity);
}

// Count replies: newest first going back, oldest first going forward; base
// bars of one period merge, and bars past the wanted count are dropped.
TEST(DmParseBars, CountReplyIsAggregatedToTheRequestsInterval)
{
    std::string back_reply = zxsim::bar_records(
        {bar(20120214101000, 10, 12, 9, 11, 1, 5), bar(20120214100600, 6, 13, 6, 7, 2, 4),
         bar(20120214100500, 5, 5, 5, 5, 4, 3), bar(20120214095500, 1, 1, 1, 1, 1, 1)});
    dm_bar_request back = {};
    back.interval = ZX_DM_BAR_5MIN;
    back.remaining = -2;
    ASSERT_EQ(offer([&](const char *d, int n, int *e) { return dm_bar_counts_parse(&back, d, n, e); },
                    back_reply, 3),
              1);
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(back.bars[0].time, packed_time(20120214101000));
    EXPECT_EQ(back.bars[0].open, 6);
    EXPECT_EQ(back.bars[0].high, 13);
    EXPECT_EQ(back.bars[0].close, 11);
    EXPECT_EQ(back.bars[0].open_int, 5);
    EXPECT_EQ(back.bars[0].volume, 3);
    EXPECT_EQ(back.bars[1].time, packed_time(20120214100500));
    EXPECT_EQ(back.remaining, 0);
    free(back.bars);

    std::string forward_reply = zxsim::bar_records(
        {bar(20120214100600, 6, 13, 6, 7, 2, 4), bar(20120214101000, 10, 12, 9, 11, 1, 5)});
    dm_bar_request forward = {};
    forward.interval = ZX_DM_BAR_5MIN;
    forward.remaining = 5;
    ASSERT_EQ(offer([&](const char *d, int n, int *e) {
                  return dm_bar_counts_parse(&forward, d, n, e);
              }, forward_reply),
              1);
    ASSERT_EQ(forward.count, 1);
    EXPECT_EQ(forward.bars[0].open, 6);
    EXPECT_EQ(forward.bars[0].close, 11);
    EXPECT_EQ(forward.bars[0].open_int, 5);
    EXPECT_EQ(forward.remaining, 4);
    free(forward.bars);
}

}  // namespace
