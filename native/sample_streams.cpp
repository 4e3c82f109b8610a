// Decoded stream data shaped like the trading server's channels.
#include "sample_streams.h"

#include <random>

#include "zbin_record_writer.h"

namespace samples {
namespace {

// One seeded generator feeds every choice in a stream. The engine's sequence is fixed by the C++
// standard, but how the distribution maps it to a range is left to the library, so a seed's bytes
// hold for one standard library.
class Source {
public:
    explicit Source(uint32_t seed) : rng_(seed) {}
    // Both bounds are included, so pick(0, 9) == 0 holds about one time in ten; lo must not exceed
    // hi. Each call advances the engine: adding, dropping or reordering a pick changes everything
    // written after it for the same seed.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    std::mt19937 rng_;
};

// Price text with two fraction digits from a count of hundredths.
std::string price_text(int hundredths)
{
    // Pads a one-digit remainder: 15005 gives "5", then "05", so the text is "150.05". The count
    // must not be negative, since the remainder would bring its own minus sign.
    std::string frac = std::to_string(hundredths % 100);
    return std::to_string(hundredths / 100) + "." + (frac.size() < 2 ? "0" + frac : frac);
}

// The trading day's clock, moving on by a few seconds at a time.
struct Clock {
    int second = 10 * 3600;
    // A step of 0 lets neighbouring records share a time. Past 86399 the clock wraps to midnight
    // while the written date stays the same.
    void tick(Source &src) { second = (second + src.pick(0, 2)) % 86400; }
    void write(zbin::RecordWriter &w) const
    {
        // For example, second 36125 is written as 10:02:05.
        w.timestamp(2012, 2, 14, second / 3600, second / 60 % 60, second % 60);
    }
};

void ping_answer(zbin::RecordWriter &w, Source &src, const Clock &clock)
{
    // The clock is not ticked here, so the answer repeats the current time.
    w.header(0).integer(src.pick(0, 9));
    clock.write(w);
    w.end();
}

} // namespace

std::string trades(uint32_t seed, size_t min_bytes)
{
    Source src(seed);
    Clock clock;
    zbin::RecordWriter w;
    int64_t tradeno = 1000000000 + src.pick(0, 1000000);
    int price = 15000 + src.pick(0, 5000);
    // The size is checked only between groups, so the text ends on a whole group and may run past
    // min_bytes. Halving rounds down, so an odd last nibble does not count.
    while (w.nibble_count() / 2 < min_bytes) {
        if (src.pick(0, 9) == 0) {
            ping_answer(w, src, clock);
            continue;
        }
        w.integer(src.pick(0, 7)).end();
        // Zero trades is a valid draw: the group is then just the id, its end and the group's end.
        for (int n = src.pick(0, 12); n > 0; n--) {
            if (src.pick(0, 30) == 0)
                ping_answer(w, src, clock);
            clock.tick(src);
            price += src.pick(-3, 3);
            clock.write(w);
            w.decimal(price_text(price)).integer(src.pick(1, 500)).integer(++tradeno);
            // These two items are written together or not at all, so a trade holds four or six
            // items.
            if (src.pick(0, 3) != 0)
                w.integer(src.pick(100000, 200000)).integer(src.pick(0, 2));
            w.end();
        }
        // A second end straight after the last record's own end closes the group.
        w.end();
    }
    return w.text();
}

std::string books(uint32_t seed, size_t min_bytes)
{
    Source src(seed);
    zbin::RecordWriter w;
    int mid = 15000 + src.pick(0, 5000);
    while (w.nibble_count() / 2 < min_bytes) {
        w.integer(src.pick(0, 7)).end();
        mid += src.pick(-5, 5);
        int levels = src.pick(0, 10);
        // Both sides have the same depth and run outward from mid: with mid at 15000, the first
        // bid is 149.95 and the first ask 150.05.
        for (int side = 1; side <= 2; side++)
            for (int i = 1; i <= levels; i++)
                w.integer(side)
                    .decimal(price_text(side == 1 ? mid - i * 5 : mid + i * 5))
                    .integer(src.pick(1, 2000))
                    .end();
        w.end();
    }
    return w.text();
}

std::string quotes(uint32_t seed, size_t min_bytes)
{
    Source src(seed);
    Clock clock;
    zbin::RecordWriter w;
    int last = 15000 + src.pick(0, 5000);
    int64_t volume = src.pick(0, 100000);
    while (w.nibble_count() / 2 < min_bytes) {
        w.integer(src.pick(0, 7)).end();
        clock.tick(src);
        last += src.pick(-5, 5);
        volume += src.pick(1, 50);
        // Fixed offsets keep low below and high above the other prices, and last between bid and
        // ask.
        int open = last - 40, high = last + 70, low = last - 90, close = last - 15;
        int bid = last - 5, ask = last + 5;
        if (src.pick(0, 4) == 0) { // short form: exactly 17 items
            w.decimal(price_text(bid)).decimal(price_text(ask)).decimal(price_text(open))
                .decimal(price_text(high)).decimal(price_text(low)).decimal(price_text(last))
                .integer(volume);
            clock.write(w);
            w.decimal(price_text(close)).integer(src.pick(1, 900)).integer(src.pick(1, 900))
                .no_value().no_value().no_value().integer(src.pick(100000, 200000))
                .integer(src.pick(1, 50)).decimal(price_text(last + 3));
            w.end();
            continue;
        }
        // The long form has 30 fixed items, so 30 to 33 with the optional ones.
        w.decimal(price_text(open)).decimal(price_text(high)).decimal(price_text(low))
            .decimal(price_text(close));
        clock.write(w);
        w.decimal(price_text(last)).integer(src.pick(1, 50)).integer(volume)
            .decimal(price_text(bid)).decimal(price_text(ask)).integer(src.pick(1, 900))
            .integer(src.pick(1, 900)).no_value().no_value().no_value()
            .integer(src.pick(100000, 200000)).decimal(price_text(last + 3))
            .decimal("31.25").no_value().integer(src.pick(0, 3));
        clock.write(w);
        clock.write(w);
        w.decimal(price_text(last + 1)).decimal("2450.5").decimal("2450.5").decimal("2100")
            .decimal("2100").integer(src.pick(0, 2)).decimal(price_text(last - 900))
            .decimal(price_text(last + 900));
        // Optional items are cumulative: a later one is written only after those before it, so
        // none changes position.
        int optional = src.pick(0, 3);
        if (optional > 0)
            w.integer(src.pick(0, 9));
        if (optional > 1)
            w.decimal(price_text(last));
        if (optional > 2)
            w.integer(src.pick(0, 9));
        w.end();
    }
    return w.text();
}

std::string messages(uint32_t seed, size_t min_bytes)
{
    Source src(seed);
    zbin::RecordWriter w;
    int64_t msgno = 500000 + src.pick(0, 1000);
    while (w.nibble_count() / 2 < min_bytes) {
        w.integer(src.pick(0, 7)).end();
        w.header(src.pick(0, 3)).integer(++msgno);
        if (src.pick(0, 3) != 0)
            w.integer(src.pick(0, 100));
        // Drawn independently of the value above, so the text can directly follow the message
        // number.
        if (src.pick(0, 5) == 0)
            w.string("appended text");
        w.end();
    }
    return w.text();
}

std::string login_reply(bool crlf)
{
    const char *eol = crlf ? "\r\n" : "\n";
    std::string out;
    // Some lines inside the sections have no tab, so a parser also meets entries that cannot be
    // split into fields.
    for (const char *line :
         {"<cookie>", "SID=4f2a9c0e17b3", "</cookie>", "<caps>", "orders;quotes;bars", "</caps>",
          "<update>", "zarnocom\t2116\tNew version available\textra", "</update>",
          "<portfolios>", "RTS_FUT\tRF-0042\t2", "MICEX_SHR\tMS-0042", "noise without tab",
          "</portfolios>", "<exchanges>", "RTS_FUT\tForts", "MICEX_SHR Equities", "</exchanges>",
          "<news>", "interfax\tNews", "prime", "</news>"}) {
        out += line;
        out += eol;
    }
    return out;
}

} // namespace samples
