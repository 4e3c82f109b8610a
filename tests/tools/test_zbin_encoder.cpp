// The zbin encoder: token bits as the format lays them out, compressor
// output the client's decoder reads back, and nibble records the client's
// readers read back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zbin.h"
#include "zbin_bit_writer.h"
#include "zbin_compressor.h"
#include "zbin_record_writer.h"
#include "zbin_samples.h"

namespace {

// Tests the zbin encoder from single token bits up to whole streams, with the client's own decoder
// and readers as the judge. FromBits and Nibbles turn layouts and records into forms that can be
// compared by eye with the format. Decode runs one finished stream through a fresh decoder, while
// the piecewise test keeps one decoder alive and empties it after each piece. The last two tests
// check record items nibble by nibble, then read a mixed record back in the order it was written.
typedef std::vector<uint8_t> Bytes;

// Bits in stream order ('0'/'1', blanks ignored), least significant first.
Bytes FromBits(const std::string& bits)
{
    // A byte is opened only when the bit counter is back at 0, so the unused high bits of the last
    // byte stay zero. The 13 bits "10 00000000 000" give the two bytes 01 00.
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

// The nibbles of a record writer as hexadecimal digits.
std::string Nibbles(const zbin::RecordWriter& w)
{
    // The loop runs over nibble_count(), not the byte count, because bytes() fills an odd last
    // byte with a zero nibble that was never written as an item. The high half of each byte comes
    // first.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    Bytes b = w.bytes();
    for (size_t i = 0; i < w.nibble_count(); i++)
        out += digits[i % 2 ? b[i / 2] & 0xF : b[i / 2] >> 4];
    return out;
}

// Decodes a whole stream with the client's decoder, taking everything.
std::string Decode(const Bytes& stream)
{
    std::unique_ptr<zbin_decoder> d(new zbin_decoder);
    zbin_decoder_init(d.get());
    std::string out;
    size_t used = 0;
    while (used < stream.size()) {
        int n = zbin_decode(d.get(), reinterpret_cast<const char*>(stream.data()) + used,
                            int(stream.size() - used));
        // Output is taken before the result is tested, so what a last call left in the decoder
        // still counts. A result of 0 must end the loop, since the position would no longer
        // advance.
        out.append(zbin_data(d.get()), size_t(zbin_available(d.get())));
        zbin_consume(d.get(), NULL, zbin_available(d.get()));
        if (n == 0)
            break;
        used += size_t(n);
    }
    return out;
}

TEST(ZbinEncoder, WorkedExample)
{
    // Read least significant bit first, the bytes give 11 10000110 for 'a' (0x61), 11 01000110 for
    // 'b' (0x62), 0101010101 for the end marker and two zero bits of padding.
    const Bytes expected = {0x87, 0x2D, 0xA6, 0x2A};
    zbin::BitWriter w;
    w.literal('a');
    w.literal('b');
    w.end_marker();
    EXPECT_EQ(w.bytes(), expected);
    zbin::EncodeOptions options;
    options.end_marker = true;
    EXPECT_EQ(zbin::encode(std::string("ab"), options), expected);
    // "ab" repeats nothing, so turning matches off must not change a bit.
    options.use_matches = false;
    EXPECT_EQ(zbin::encode(std::string("ab"), options), expected);
}

TEST(ZbinEncoder, TokenBitsFollowTheLayout)
{
    // Length 2 is the bare prefix 10. Longer ones are 2^n + 1 + L with n from 1 to 5: each bit of
    // L, lowest first, follows a 0, and a 1 stops the run unless n is 5. So 8 = 4 + 1 + 3 gives 01
    // 01 1. D is the distance less one, sent as its low byte, three class bits and any extra bits:
    // 0x4E1F has the high part 0x4E = 64 + 14, hence class 7 and 14 in six bits.
    struct Case {
        int length;
        int distance;
        const char* bits;
    } cases[] = {
        {2, 1, "10 00000000 000"},
        {2, 300, "10 11010100 100"},                // D = 299: low 0x2B, class 1
        {3, 2, "001 10000000 000"},                 // n = 1, L = 0
        {4, 256, "011 11111111 000"},               // n = 1, L = 1; D = 255
        {5, 20000, "00001 11111000 111 011100"},    // D = 0x4E1F: class 7, extra 14
        {8, 257, "01011 00000000 100"},             // n = 2, L = 3; D = 256
        {40, 1, "0101010000 00000000 000"},         // n = 5, L = 7, no stop bit
        {63, 32768, "0001010101 11111111 111 111111"}, // n = 5, L = 30; D = 32767
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.distance));
        zbin::BitWriter w;
        w.match(c.length, c.distance);
        EXPECT_EQ(w.bytes(), FromBits(c.bits));
    }
    // Lengths run from 2 to 63 and distances from 1 to 32768. Length 64 would need L = 31, whose
    // bits 0101010101 are those of the end marker.
    zbin::BitWriter w;
    EXPECT_THROW(w.match(1, 1), std::invalid_argument);
    EXPECT_THROW(w.match(64, 1), std::invalid_argument);
    EXPECT_THROW(w.match(2, 0), std::invalid_argument);
    EXPECT_THROW(w.match(2, 32769), std::invalid_argument);
}

TEST(ZbinEncoder, CompressorFindsMatchesTheDecoderReadsBack)
{
    const std::string records = zbin::sample_trade_stream(4, 200000);
    const Bytes packed = zbin::encode(records);
    // Literals alone take 1.25 bytes per byte; the sample's digits are random.
    EXPECT_LT(packed.size(), records.size() * 7 / 10);
    EXPECT_TRUE(Decode(packed) == records);

    zbin::EncodeOptions literals;
    literals.use_matches = false;
    const Bytes plain = zbin::encode(records, literals);
    // Ten bits per literal, rounded up to whole bytes. The exact size also shows that the default
    // options append no end marker, which would add ten bits more.
    EXPECT_EQ(plain.size(), (records.size() * 10 + 7) / 8);
    EXPECT_TRUE(Decode(plain) == records);
}

TEST(ZbinEncoder, StreamPiecesDecodeWholeAsTheyArrive)
{
    const std::string records = zbin::sample_trade_stream(6, 300000);
    zbin::StreamEncoder stream;
    std::unique_ptr<zbin_decoder> d(new zbin_decoder);
    zbin_decoder_init(d.get());
    size_t packed = 0;
    // Piece sizes go 1, 8, 57, 400, 2801, 4608 and so on, within 1 to 5000, to mix tiny and large
    // pieces. The position moves by the old size before the next one is computed, and substr
    // shortens the last piece.
    for (size_t at = 0, n = 1; at < records.size(); at += n, n = n * 7 % 5000 + 1) {
        const std::string piece = records.substr(at, n);
        const Bytes bytes = stream.piece(piece);
        packed += bytes.size();
        // One call takes the whole piece, up to its end marker.
        ASSERT_EQ(zbin_decode(d.get(), reinterpret_cast<const char*>(bytes.data()), int(bytes.size())),
                  int(bytes.size()));
        EXPECT_EQ(d->state, ZBIN_STATE_AFTER_END);
        ASSERT_EQ(std::string(zbin_data(d.get()), size_t(zbin_available(d.get()))), piece);
        // The decoder must be emptied here, or the next comparison would find this piece's text in
        // front of its own.
        zbin_consume(d.get(), NULL, zbin_available(d.get()));
    }
    EXPECT_LT(packed, records.size() * 7 / 10);
}

TEST(ZbinEncoder, RecordItemsAsNibbles)
{
    // A opens a value of zero or more, B a negative one, D is the decimal point and F the end. A
    // bare A means no value, which keeps it apart from zero, A0. A string's C is followed by a 0
    // nibble only when needed to start the text on a byte boundary. INT64_MIN is listed because
    // its magnitude does not fit in an int64_t.
    struct Case {
        const char* name;
        zbin::RecordWriter w;
        const char* nibbles;
    } cases[] = {
        {"integer and low end", zbin::RecordWriter().integer(12).end(), "A12F"},
        {"negative and high end", zbin::RecordWriter().integer(-5).end(), "B5F0"},
        {"zero", zbin::RecordWriter().integer(0), "A0"},
        {"int64 limits", zbin::RecordWriter().integer(INT64_MIN).integer(INT64_MAX),
         "B9223372036854775808A9223372036854775807"},
        {"decimal text", zbin::RecordWriter().decimal("123.45").decimal("-0.5").decimal(".5").decimal("7"),
         "A123D45B0D5AD5A7"},
        {"decimal double", zbin::RecordWriter().decimal(123.45).decimal(-0.25).decimal(7.0).decimal(0.1),
         "A123D45B0D25A7A0D1"},
        {"no value", zbin::RecordWriter().no_value().decimal(zx_dm_no_value()), "AA"},
        {"timestamp fields", zbin::RecordWriter().timestamp(2012, 2, 14, 10, 15, 30), "A20120214101530"},
        {"timestamp packed", zbin::RecordWriter().timestamp(0x2012021410153000ull), "A20120214101530"},
        {"string high", zbin::RecordWriter().string("hi"), "C0686900"},
        {"string low", zbin::RecordWriter().nibble(1).string("hi"), "1C686900"},
        {"header", zbin::RecordWriter().header(3).header(15), "E3EF"},
        {"raw nibbles", zbin::RecordWriter().nibble(0xD).nibble(0x1F), "DF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Nibbles(c.w), c.nibbles);
    }
    EXPECT_EQ(zbin::RecordWriter().integer(12).end().bytes(), (Bytes{0xA1, 0x2F}));
    EXPECT_EQ(zbin::RecordWriter().nibble(0xA).bytes(), (Bytes{0xA0}));
    EXPECT_THROW(zbin::RecordWriter().decimal("1.2.3"), std::invalid_argument);
    EXPECT_THROW(zbin::RecordWriter().decimal("-"), std::invalid_argument);
    EXPECT_THROW(zbin::RecordWriter().decimal("1e5"), std::invalid_argument);
    EXPECT_THROW(zbin::RecordWriter().decimal(HUGE_VAL), std::invalid_argument);
}

TEST(ZbinEncoder, RecordReadsBackThroughTheClientReaders)
{
    zbin::RecordWriter w;
    w.header(2).timestamp(2012, 2, 14, 10, 15, 30).decimal(15234.75).no_value().integer(-42);
    w.integer(INT64_C(1234567890123)).string("RTS-3.12").decimal("0.001").end();
    w.end(); // a group end where the next record would start
    const std::string data = w.text();
    const char* p = data.data();
    // The readers count in nibbles, two to a byte, and each moves p and n past its item. The reads
    // must therefore follow the order of the writes, and a failed one stops the test.
    int n = int(data.size()) * 2;
    int type;
    zx_dm_time t;
    double price, none, tiny;
    int32_t i32;
    int64_t i64;
    char text[16];
    ASSERT_GT(zbin_read_type(&p, &n, &type), 0);
    ASSERT_GT(zbin_read_time(&p, &n, &t), 0);
    ASSERT_GT(zbin_read_double(&p, &n, &price), 0);
    ASSERT_GT(zbin_read_double(&p, &n, &none), 0);
    ASSERT_GT(zbin_read_int(&p, &n, &i32), 0);
    ASSERT_GT(zbin_read_int64(&p, &n, &i64), 0);
    ASSERT_GT(zbin_read_string(&p, &n, sizeof text, text), 0);
    ASSERT_GT(zbin_read_double(&p, &n, &tiny), 0);
    ASSERT_GT(zbin_read_end(&p, &n), 0);
    ASSERT_GT(zbin_read_end(&p, &n), 0);
    // Nothing may be left over, including the nibbles that fill up the last byte after an end.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(t, 0x2012021410153000ull);
    EXPECT_DOUBLE_EQ(price, 15234.75);
    EXPECT_TRUE(zx_dm_is_no_value(none));
    EXPECT_EQ(i32, -42);
    EXPECT_EQ(i64, INT64_C(1234567890123));
    EXPECT_STREQ(text, "RTS-3.12");
    EXPECT_DOUBLE_EQ(tiny, 0.001);
}

} // namespace
