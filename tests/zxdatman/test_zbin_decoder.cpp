// The zbin stream decoder: token layout, end markers, resuming at every byte
// boundary, and the window (full stop, compaction, long-distance history).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zbin.h"
#include "zbin_bit_writer.h"
#include "zbin_compressor.h"
#include "zbin_samples.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Bits in stream order ('0'/'1', blanks ignored) packed least significant
// bit first; the rest of the last byte is zero.
Bytes FromBits(const std::string& bits)
{
    Bytes out;
    int used = 0;
    for (char c : bits) {
        if (c != '0' && c != '1')
            continue;
        if (used == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= uint8_t(1 << used);
        used = (used + 1) % 8;
    }
    return out;
}

// A literal token: 1 1 and the byte's bits from bit 0 up.
std::string LiteralBits(uint8_t byte)
{
    std::string s = "11";
    for (int i = 0; i < 8; i++)
        s += (byte >> i & 1) ? '1' : '0';
    return s + " ";
}

struct Decoder {
    Decoder() : d(new zbin_decoder) { zbin_decoder_init(d.get()); }
    zbin_decoder* operator->() { return d.get(); }
    zbin_decoder* get() { return d.get(); }
    std::unique_ptr<zbin_decoder> d;
};

// Takes everything the decoder holds.
void Drain(zbin_decoder* d, std::string* out)
{
    int n = zbin_available(d);
    out->append(zbin_data(d), size_t(n));
    EXPECT_EQ(zbin_consume(d, NULL, n), n);
}

// Feeds one piece the way the transport does: decode, hand out all decoded
// bytes, again until the piece is used up (the decoder stops at end markers).
void Feed(zbin_decoder* d, const uint8_t* data, size_t size, std::string* out)
{
    size_t used = 0;
    while (used < size) {
        int n = zbin_decode(d, reinterpret_cast<const char*>(data) + used, int(size - used));
        Drain(d, out);
        if (n == 0) {
            ADD_FAILURE() << "decoder took nothing with room in the window";
            return;
        }
        used += size_t(n);
    }
}

// Decodes stream cut at the given offsets (ascending), each piece fed on its own.
std::string DecodePieces(const Bytes& stream, const std::vector<size_t>& cuts)
{
    Decoder d;
    std::string out;
    size_t from = 0;
    for (size_t cut : cuts) {
        Feed(d.get(), stream.data() + from, cut - from, &out);
        from = cut;
    }
    Feed(d.get(), stream.data() + from, stream.size() - from, &out);
    return out;
}

std::string Decode(const Bytes& stream)
{
    return DecodePieces(stream, {});
}

std::string ToString(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

TEST(ZbinDecoder, WorkedExampleDecodesAbAndStopsAfterEndMarker)
{
    const Bytes stream = {0x87, 0x2D, 0xA6, 0x2A};
    ASSERT_EQ(FromBits(LiteralBits('a') + LiteralBits('b') + "0101010101"), stream);
    Decoder d;
    EXPECT_EQ(d->state, ZBIN_STATE_INITIAL);
    EXPECT_EQ(zbin_decode(d.get(), reinterpret_cast<const char*>(stream.data()), 4), 4);
    EXPECT_EQ(d->state, ZBIN_STATE_AFTER_END);
    EXPECT_EQ(d->bit_count, 0);
    EXPECT_EQ(std::string(zbin_data(d.get()), size_t(zbin_available(d.get()))), "ab");
}

// Streams assembled bit by bit from the layout, each with what it decodes to.
TEST(ZbinDecoder, HandAssembledTokensDecode)
{
    struct Case {
        const char* name;
        std::string bits;
        std::string expected;
    } cases[] = {
        // length 40: v = 39, n = 5, L = 7 -> 0 1, 0 1, 0 1, 0 0, 0 0; distance 1
        {"match 40 at distance 1 repeats the literal", LiteralBits('x') + "0101010000 00000000 000",
         std::string(41, 'x')},
        // length 5: v = 4, n = 2, L = 0 -> 0 0, 0 0, stop 1; D = 19999 = 0x4E1F:
        // low byte 0x1F, class 7, six extra bits 14
        {"match at distance 20000 as second token copies zeros",
         LiteralBits('x') + "00001 11111000 111 011100", "x" + std::string(5, '\0')},
        // length 2, D = 2 (distance 3)
        {"short distance", LiteralBits('a') + LiteralBits('b') + LiteralBits('c') + "10 01000000 000",
         "abcab"},
        // length 3 (n = 1, L = 0 -> 0 0 1) at distance 2 overlapping itself
        {"overlapping match", LiteralBits('a') + LiteralBits('b') + "001 10000000 000", "ababa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(FromBits(c.bits)), c.expected);
    }
}

TEST(ZbinDecoder, DistanceClassesReachTheRightByte)
{
    // 300 literals i % 251, then a length-2 match at distance 300:
    // D = 299 = 0x12B -> low byte 0x2B, class 1, no extra bits.
    std::string bits, expected;
    for (int i = 0; i < 300; i++) {
        bits += LiteralBits(uint8_t(i % 251));
        expected += char(i % 251);
    }
    bits += "10 11010100 100";
    expected += expected.substr(0, 2);
    EXPECT_EQ(Decode(FromBits(bits)), expected);
}

// Every match length against distances at the edges of every class, over a
// history longer than the window, checked against a plain model of the copy.
TEST(ZbinDecoder, EveryLengthAndDistanceClassMatchesTheModel)
{
    std::mt19937 rng(7);
    zbin::BitWriter w;
    std::string model(32768, '\0'); // the zero history before the first byte
    w.match(9, 32768); // reaches entirely before the first decoded byte
    model += std::string(9, '\0');
    for (int i = 0; i < 33000; i++) {
        uint8_t b = uint8_t(rng());
        w.literal(b);
        model += char(b);
    }
    const int distances[] = {1, 2, 255, 256, 257, 512, 513, 1024, 1025, 2048, 2049, 4096, 4097,
                             8192, 8193, 16384, 16385, 32767, 32768};
    for (int length = 2; length <= 63; length++) {
        for (int distance : distances) {
            w.match(length, distance);
            for (int i = 0; i < length; i++)
                model += model[model.size() - size_t(distance)];
        }
    }
    EXPECT_TRUE(Decode(w.bytes()) == model.substr(32768));
}

TEST(ZbinDecoder, EndMarkerMidByteDropsPaddingAndKeepsHistory)
{
    // "ab", end marker ending after 30 bits: the last two bits of byte 4 are
    // padding, here set to ones, which must be ignored. The next token, at
    // byte 5, copies "ab" from before the marker.
    Bytes stream = FromBits(LiteralBits('a') + LiteralBits('b') + "0101010101 11");
    Bytes next = FromBits("10 10000000 000"); // length 2, distance 2 (D = 1)
    stream.insert(stream.end(), next.begin(), next.end());
    Decoder d;
    std::string out;
    const char* in = reinterpret_cast<const char*>(stream.data());
    ASSERT_EQ(zbin_decode(d.get(), in, int(stream.size())), 4);
    EXPECT_EQ(d->state, ZBIN_STATE_AFTER_END);
    Drain(d.get(), &out);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(zbin_decode(d.get(), in + 4, int(stream.size()) - 4), int(stream.size()) - 4);
    Drain(d.get(), &out);
    EXPECT_EQ(out, "abab");
}

// Stream samples for the resumption tests, each with its decoded bytes.
struct Sample {
    const char* name;
    Bytes stream;
    std::string decoded;
};

std::vector<Sample> ResumeSamples()
{
    std::vector<Sample> samples;
    std::mt19937 rng(11);

    // A live trades stream: pieces of records, each ending with an end marker.
    std::string records = zbin::sample_trade_stream(1, 6000);
    zbin::StreamEncoder live;
    Sample s{"records in pieces", {}, records};
    for (size_t at = 0; at < records.size();) {
        size_t n = std::min(records.size() - at, size_t(rng() % 900 + 1));
        Bytes piece = live.piece(records.substr(at, n));
        s.stream.insert(s.stream.end(), piece.begin(), piece.end());
        at += n;
    }
    samples.push_back(s);

    std::string random(2500, '\0');
    for (char& c : random)
        c = char(rng());
    samples.push_back({"random bytes", zbin::encode(random), random});

    std::string small_alphabet(4000, '\0');
    for (char& c : small_alphabet)
        c = "abcd"[rng() % 4];
    samples.push_back({"small alphabet", zbin::encode(small_alphabet), small_alphabet});

    zbin::EncodeOptions literals;
    literals.use_matches = false;
    literals.end_marker = true;
    samples.push_back({"literals only", zbin::encode(records.substr(0, 1500), literals),
                       records.substr(0, 1500)});
    return samples;
}

TEST(ZbinDecoder, ResumesAtEveryByteBoundary)
{
    for (const Sample& s : ResumeSamples()) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(Decode(s.stream) == s.decoded);
        for (size_t cut = 0; cut <= s.stream.size(); cut++) {
            if (DecodePieces(s.stream, {cut}) != s.decoded) {
                ADD_FAILURE() << "split at byte " << cut;
                break;
            }
        }
    }
}

TEST(ZbinDecoder, ResumesAcrossRandomSplitsAndSingleBytes)
{
    std::mt19937 rng(5);
    for (const Sample& s : ResumeSamples()) {
        SCOPED_TRACE(s.name);
        for (int trial = 0; trial < 100; trial++) {
            std::vector<size_t> cuts;
            for (int i = int(rng() % 20); i > 0; i--)
                cuts.push_back(rng() % (s.stream.size() + 1));
            std::sort(cuts.begin(), cuts.end());
            if (DecodePieces(s.stream, cuts) != s.decoded) {
                ADD_FAILURE() << "trial " << trial;
                break;
            }
        }
        std::vector<size_t> every_byte;
        for (size_t i = 1; i < s.stream.size(); i++)
            every_byte.push_back(i);
        EXPECT_TRUE(DecodePieces(s.stream, every_byte) == s.decoded);
    }
}

// Arbitrary bytes hold every kind of token, end markers anywhere and cut
// tokens. Fed whole, the decoder reads most of them with its word-sized
// reader; fed one byte at a time, only with the byte-wise state machine.
// Both must give the same bytes and end in the same state.
TEST(ZbinDecoder, ArbitraryBytesDecodeAlikeWholeAndByteByByte)
{
    std::mt19937 rng(13);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        Bytes garbage(size_t(rng() % 3000 + 1));
        for (uint8_t& b : garbage)
            b = uint8_t(rng());
        Decoder whole, bytewise;
        std::string a, b;
        Feed(whole.get(), garbage.data(), garbage.size(), &a);
        for (size_t i = 0; i < garbage.size(); i++)
            Feed(bytewise.get(), garbage.data() + i, 1, &b);
        ASSERT_TRUE(a == b);
        EXPECT_EQ(whole->state, bytewise->state);
        EXPECT_EQ(whole->bit_count, bytewise->bit_count);
        EXPECT_EQ(whole->bit_buffer, bytewise->bit_buffer);
    }
}

TEST(ZbinDecoder, StreamWithoutEndMarkerDecodesInOneCall)
{
    std::string records = zbin::sample_trade_stream(2, 20000);
    Bytes stream = zbin::encode(records);
    Decoder d;
    EXPECT_EQ(zbin_decode(d.get(), reinterpret_cast<const char*>(stream.data()), int(stream.size())),
              int(stream.size()));
    EXPECT_EQ(std::string(zbin_data(d.get()), size_t(zbin_available(d.get()))), records);
}

// A long stream whose repeats lie almost a full window apart, so matches
// reach back across compactions.
std::string LongStream()
{
    std::mt19937 rng(3);
    std::string block(20000, '\0');
    for (char& c : block)
        c = char(rng());
    std::string data;
    for (int i = 0; i < 14; i++) {
        data += block;
        data += zbin::sample_trade_stream(100 + uint32_t(i), 10000 + size_t(i) * 100);
    }
    return data;
}

// The decoder's history: the last 32768 bytes decoded, zeros before the start.
bool HistoryIntact(const zbin_decoder* d, const std::string& decoded)
{
    if (d->write_pos < 32768)
        return false;
    const unsigned char* history = d->window + d->write_pos - 32768;
    size_t known = std::min(decoded.size(), size_t(32768));
    size_t zeros = 32768 - known;
    for (size_t i = 0; i < zeros; i++)
        if (history[i] != 0)
            return false;
    return std::memcmp(history + zeros, decoded.data() + decoded.size() - known, known) == 0;
}

TEST(ZbinDecoder, LongStreamWithVaryingConsumptionCompactsExactly)
{
    const std::string data = LongStream();
    const Bytes stream = zbin::encode(data);
    ASSERT_LT(stream.size(), data.size() / 3) << "the repeated blocks should compress to matches";
    std::mt19937 rng(9);
    Decoder d;
    std::string decoded; // everything decoded so far
    std::string out;     // everything consumed so far
    size_t used = 0;
    int compactions = 0;
    for (int step = 0; (used < stream.size() || zbin_available(d.get()) > 0) && step < 100000;
         step++) {
        int limit = int(std::min(stream.size() - used, size_t(rng() % 3000)));
        int before_write = d->write_pos;
        used += size_t(zbin_decode(d.get(), reinterpret_cast<const char*>(stream.data()) + used, limit));
        decoded.append(reinterpret_cast<const char*>(d->window) + before_write,
                       size_t(d->write_pos - before_write));

        int want = int(rng() % 4000) - 200; // sometimes nothing, sometimes more than there is
        int w = d->write_pos, r = d->read_pos;
        int n = std::max(0, std::min(want, w - r));
        std::string taken(size_t(n), '\0');
        ASSERT_EQ(zbin_consume(d.get(), n ? &taken[0] : NULL, want), n);
        out += taken;
        if (w > 0xC000 && r + n > 0x4000) {
            compactions++;
            ASSERT_EQ(d->write_pos, w - 16384);
            ASSERT_EQ(d->read_pos, r + n - 16384);
        } else {
            ASSERT_EQ(d->write_pos, w);
            ASSERT_EQ(d->read_pos, r + n);
        }
        ASSERT_TRUE(HistoryIntact(d.get(), decoded)) << "step " << step;
    }
    EXPECT_GT(compactions, 20);
    EXPECT_EQ(used, stream.size());
    EXPECT_TRUE(out == data);
}

TEST(ZbinDecoder, FullWindowStopsUntilBytesAreConsumed)
{
    const std::string data = LongStream().substr(0, 150000);
    const Bytes stream = zbin::encode(data);
    const char* in = reinterpret_cast<const char*>(stream.data());
    const int size = int(stream.size());
    Decoder d;
    std::string out;

    // Nothing consumed: decoding stops with less than 64 bytes of room.
    int used = zbin_decode(d.get(), in, size);
    ASSERT_LT(used, size);
    EXPECT_EQ(d->state, ZBIN_STATE_WINDOW_FULL);
    EXPECT_TRUE(zbin_window_full(d.get()));
    EXPECT_GT(d->write_pos, 65536 - 64);
    EXPECT_LE(d->bit_count, 7);
    EXPECT_EQ(zbin_decode(d.get(), in + used, size - used), 0);

    // Taking nothing still compacts: the read position (32768) is above
    // 0x4000. The oldest 16 KB go and decoding runs until the window is full
    // again, the read position now exactly at 0x4000.
    int write = d->write_pos;
    EXPECT_EQ(zbin_consume(d.get(), NULL, 0), 0);
    EXPECT_EQ(d->write_pos, write - 16384);
    EXPECT_EQ(d->read_pos, 16384);
    EXPECT_FALSE(zbin_window_full(d.get()));
    int more = zbin_decode(d.get(), in + used, size - used);
    EXPECT_GT(more, 0);
    used += more;
    ASSERT_TRUE(zbin_window_full(d.get()));

    // A consumer holding on to all of this (more than 48 KB) stalls the
    // decoder: no compaction while the read position is not above 0x4000.
    EXPECT_GT(zbin_available(d.get()), 65536 - 64 - 16384);
    EXPECT_EQ(zbin_consume(d.get(), NULL, 0), 0);
    EXPECT_TRUE(zbin_window_full(d.get()));
    EXPECT_EQ(zbin_decode(d.get(), in + used, size - used), 0);

    // One byte taken moves the read position past 0x4000 and frees room.
    out.append(zbin_data(d.get()), 1);
    write = d->write_pos;
    EXPECT_EQ(zbin_consume(d.get(), NULL, 1), 1);
    EXPECT_EQ(d->write_pos, write - 16384);
    EXPECT_EQ(d->read_pos, 1);
    EXPECT_FALSE(zbin_window_full(d.get()));

    // Taking the bytes lets it run to the end.
    Drain(d.get(), &out);
    Feed(d.get(), stream.data() + used, size_t(size - used), &out);
    EXPECT_TRUE(out == data);
}

TEST(ZbinDecoder, ConsumeCutsToWhatIsAvailable)
{
    Decoder d;
    const Bytes stream = {0x87, 0x2D, 0xA6, 0x2A};
    zbin_decode(d.get(), reinterpret_cast<const char*>(stream.data()), 4);
    char out[8] = {0};
    EXPECT_EQ(zbin_consume(d.get(), out, -3), 0);
    EXPECT_EQ(zbin_consume(d.get(), out, 8), 2);
    EXPECT_EQ(std::string(out), "ab");
    EXPECT_EQ(zbin_available(d.get()), 0);
    EXPECT_EQ(zbin_consume(d.get(), out, 1), 0);
}

} // namespace
