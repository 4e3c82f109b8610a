// Sample decoded zbin data shaped like the trading server's streams.
#include "zbin_samples.h"

#include <random>

#include "zbin_record_writer.h"

namespace zbin {

// Simulates a trading day with a seeded generator that picks ping answers, message records or
// trade groups and chains them into one writer. Time, price and trade number carry over from group
// to group, so trades follow on from each other. The size is checked only between records or
// groups, so the result ends on a whole one and can exceed min_bytes.
std::string sample_trade_stream(uint32_t seed, size_t min_bytes)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const char* const kTexts[] = {"SBER", "GAZP", "RTS-3.12", "Si-3.12", "session opened",
                                         "clearing 14:00-14:03"};
    RecordWriter w;
    int64_t tradeno = 1000000000 + pick(0, 1000000);
    int price = 15000 + pick(0, 5000); // in hundredths
    int second = 10 * 3600;
    while (w.nibble_count() / 2 < min_bytes) {
        int kind = pick(0, 9);
        if (kind == 0) {
            w.header(0).integer(pick(0, 9)).timestamp(2012, 2, 14, second / 3600, second / 60 % 60,
                                                      second % 60).end();
            continue;
        }
        if (kind == 1) {
            w.header(2).integer(tradeno / 7).string(kTexts[pick(0, 5)]).end();
            continue;
        }
        w.integer(pick(1, 40)).end();
        for (int n = pick(1, 12); n > 0; n--) {
            // Each trade moves the clock by 0 to 2 seconds, wrapping to 0 at midnight.
            second = (second + pick(0, 2)) % 86400;
            price += pick(-3, 3);
            w.timestamp(2012, 2, 14, second / 3600, second / 60 % 60, second % 60);
            // Integer arithmetic keeps both decimals: 15007 becomes "150.07".
            w.decimal(std::to_string(price / 100) + "." + std::to_string(price % 100 / 10) +
                      std::to_string(price % 10));
            w.integer(pick(1, 500));
            w.integer(++tradeno);
            if (pick(0, 2) != 0)
                w.integer(pick(100000, 200000)).integer(pick(0, 2));
            w.end();
        }
        w.end();
    }
    return w.text();
}

} // namespace zbin
