// Fuzz target: the bar download readers (block replies merged into a block,
// count replies aggregated into a request) and the folding of live trades
// into a price series, on arbitrary input.
//
// Input: a byte choosing the mode (modulo 4: block reply, count reply going
// back, count reply going forward, live trades), two bytes (little-endian)
// seeding the arrival schedule, then the data. A reply is delivered as the
// transport does, all at once and in scheduled pieces: every call must take
// no more than it was offered and fail only with a protocol error, and when
// both deliveries succeed they must leave the same bars. Live trades are
// 16-byte items (packed time, price); the blocks they build must stay in
// time order, inside their ranges and within their capacities.
#include <string>
#include <vector>

#include "dm_bars.h"
#include "fuzz_support.h"

namespace {

enum Mode { BLOCK, COUNT_BACK, COUNT_FORWARD, TRADES, MODES };

struct Result {
    bool failed = false;
    std::vector<zx_dm_bar> bars;
};

bool same(const std::vector<zx_dm_bar> &a, const std::vector<zx_dm_bar> &b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(zx_dm_bar)) == 0);
}

// Offers the data in pieces (all of it when seed is 0) to parse(data, len,
// &ended) until the reply ends, fails or the data runs out.
template <class Parse> bool deliver(const std::string &input, uint32_t seed, Parse parse)
{
    zxfuzz::Schedule schedule(seed);
    std::string pending;
    size_t at = 0;
    while (at < input.size() || !pending.empty()) {
        size_t n = seed ? schedule.piece(input.size() - at) : input.size() - at;
        if (at < input.size()) {
            pending.append(input, at, n);
            at += n;
        }
        for (;;) {
            zxfuzz::ExactBuffer offered(pending.data(), pending.size());
            int ended = 0;
            int taken = pending.empty() ? 0 : parse(offered.data(), (int)offered.size(), &ended);
            if (taken < 0) {
                ZX_CHECK(ZX_DM_ERROR_CODE(taken) == ZX_DM_E_PROTOCOL);
                return false;
            }
            ZX_CHECK(taken <= (int)offered.size());
            if (taken == 0)
                break;
            pending.erase(0, (size_t)taken);
            if (ended)
                return true;
        }
        if (at >= input.size())
            break;
    }
    return true;
}

void check_block(const dm_bar_block *b)
{
    ZX_CHECK(b->count >= 0 && b->count <= b->capacity);
    for (int i = 0; i < b->count; i++) {
        ZX_CHECK(b->bars[i].time >= b->start && b->bars[i].time < b->end);
        if (i > 0)
            ZX_CHECK(b->bars[i - 1].time < b->bars[i].time);
    }
}

Result block_reply(const std::string &input, uint32_t seed)
{
    dm_bar_block b = {};
    dm_block_bounds(1, 0x2026030110000000ull, &b.start, &b.end, &b.capacity);
    ZX_CHECK(dm_block_reserve(&b) == 0);
    /* A live bar already in the block. */
    b.bars[0] = {0x2026030110050000ull, 1, 2, 0.5, 1.5, 10, 7};
    b.count = 1;
    Result r;
    r.failed = !deliver(input, seed, [&](const char *d, int n, int *e) {
        return dm_bar_block_parse(&b, d, n, e);
    });
    check_block(&b);
    r.bars.assign(b.bars, b.bars + b.count);
    free(b.bars);
    return r;
}

Result count_reply(const std::string &input, uint32_t seed, int remaining, int interval)
{
    dm_bar_request q = {};
    q.interval = interval;
    q.remaining = remaining;
    Result r;
    r.failed = !deliver(input, seed, [&](const char *d, int n, int *e) {
        int before = q.remaining;
        int taken = dm_bar_counts_parse(&q, d, n, e);
        /* Moves towards 0 and never past it. */
        ZX_CHECK(before < 0 ? q.remaining >= before && q.remaining <= 0
                            : q.remaining <= before && q.remaining >= 0);
        return taken;
    });
    ZX_CHECK(q.count <= (remaining < 0 ? -remaining : remaining));
    r.bars.assign(q.bars, q.bars + q.count);
    free(q.bars);
    return r;
}

void report(dm_price_series *series, void *)
{
    ZX_CHECK(series->current && series->current->count > 0);
    zx_dm_bar bar;
    dm_block_current_bar(series->current, ZX_DM_BAR_WEEK, &bar);
}

void live_trades(const std::string &input, int base)
{
    list_node blocks;
    list_init(&blocks);
    dm_price_series s = {};
    s.exchange = (char *)"EX";
    s.security = (char *)"SEC";
    s.base = base;
    list_init(&s.listeners);
    std::vector<zx_dm_trade> trades;
    for (size_t at = 0; at + 16 <= input.size(); at += 16) {
        zx_dm_trade t = {};
        std::memcpy(&t.time, input.data() + at, 8);
        std::memcpy(&t.price, input.data() + at + 8, 8);
        t.volume = 1;
        trades.push_back(t);
    }
    for (size_t at = 0; at < trades.size(); at += 7) {
        size_t n = trades.size() - at < 7 ? trades.size() - at : 7;
        ZX_CHECK(dm_series_fold(&s, &blocks, trades.data() + at, (int)n, report, nullptr) == 0);
    }
    for (list_node *n = blocks.next; n != &blocks; n = n->next)
        check_block(list_entry(n, dm_bar_block, link));
    dm_blocks_free(&blocks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    Mode mode = (Mode)(data[0] % MODES);
    uint32_t seed = 1u + (data[1] | (uint32_t)data[2] << 8);
    std::string input((const char *)data + 3, size - 3);
    if (mode == TRADES) {
        for (int base : {1, 5, 9})
            live_trades(input, base);
        return 0;
    }
    Result whole, pieces;
    if (mode == BLOCK) {
        whole = block_reply(input, 0);
        pieces = block_reply(input, seed);
    } else {
        int remaining = mode == COUNT_BACK ? -25 : 25;
        int interval = data[1] % 15;
        whole = count_reply(input, 0, remaining, interval);
        pieces = count_reply(input, seed, remaining, interval);
    }
    if (!whole.failed && !pieces.failed)
        ZX_CHECK(same(whole.bars, pieces.bars));
    static const bool seeds_are_clean = std::getenv("ZX_FUZZ_SEEDS_ARE_CLEAN") != nullptr;
    if (seeds_are_clean)
        ZX_CHECK(!whole.failed && !pieces.failed);
    return 0;
}
