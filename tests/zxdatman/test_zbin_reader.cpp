// The nibble readers: values, marks, padding, incomplete data, wrong marks,
// and both nibble positions of the first nibble.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zbin.h"

namespace {

// Nibbles given as hexadecimal digits (blanks ignored), packed high nibble
// first. With odd_start a filler nibble goes first and the input starts on
// the low nibble of the first byte. Decoded data always ends on a byte
// boundary (the count's parity says which nibble is current), so the filler
// and the digits must make whole bytes.
struct Input {
    // Builds the bytes and the starting cursor and count a reader sees. "A 1 2 F" with an even
    // start becomes 0xA1 0x2F with 4 nibbles; "B 5 F" with an odd start becomes 0x0B 0x5F with 3.
    Input(const std::string& hex, bool odd_start) : odd(odd_start)
    {
        std::string digits = odd_start ? "0" : "";
        for (char c : hex)
            if (c != ' ')
                digits += c;
        // Non-fatal on purpose: the ASSERT macros return from the function, which a constructor
        // does not allow. Construction goes on after a bad input.
        if (digits.size() % 2)
            ADD_FAILURE() << "test data \"" << hex << "\" does not end on a byte boundary";
        // Rounds up so that even a rejected odd number of digits has a byte for its last nibble,
        // and the loop below stays in bounds.
        bytes.assign((digits.size() + 1) / 2, 0);
        for (size_t i = 0; i < digits.size(); i++) {
            // Each digit is parsed alone in base 16; std::stoi throws on a character that is no
            // hexadecimal digit.
            int v = std::stoi(std::string(1, digits[i]), nullptr, 16);
            bytes[i / 2] = char(bytes[i / 2] | (i % 2 ? v : v << 4));
        }
        // On an odd start the cursor still points at the first byte, whose high nibble is the
        // filler; only the count tells a reader to begin at the low nibble.
        cursor = bytes.data();
        // Leaves the filler out, which makes the count odd exactly when the current nibble is a
        // low one.
        nibbles = int(digits.size()) - (odd_start ? 1 : 0);
        start_nibbles = nibbles;
    }
    // What a reader result must have done to cursor and count.
    void ExpectConsumed(int result) const
    {
        // Both 0 (incomplete) and -1 (wrong mark or too long) must leave the input unmoved, so
        // they count as nothing taken.
        int taken = result > 0 ? result : 0;
        EXPECT_EQ(nibbles, start_nibbles - taken);
        // The cursor moves by whole bytes only. Three nibbles from an even start give 3 / 2 = 1,
        // so it rests on the byte whose low nibble comes next; from an odd start (1 + 3) / 2 = 2.
        EXPECT_EQ(cursor, bytes.data() + ((odd ? 1 : 0) + taken) / 2);
    }
    // Owns the storage cursor points into, so a copied Input would have a cursor into the bytes of
    // the object it was copied from.
    std::vector<char> bytes;
    const char* cursor;
    // Nibbles left from the current one to the end; the readers lower it together with cursor.
    int nibbles;
    int start_nibbles;
    bool odd;
};

TEST(ZbinReader, Integers)
{
    // A positive result is the number of nibbles taken: the mark (A for plus, B for minus) and the
    // digits. The nibble that ends the number is needed but not taken, so "A 1 2 F" gives 3. A
    // mark without digits reads as 0.
    struct Case {
        const char* nibbles;
        bool odd;
        int result;
        int32_t value;
    } cases[] = {
        {"A 1 2 F", false, 3, 12},
        {"A 1 2 F 0", true, 3, 12},
        {"B 5 F 0", false, 2, -5},
        {"B 5 F", true, 2, -5},
        {"A F 0", true, 1, 0},
        {"A F", false, 1, 0},
        {"B 0 7 C", false, 3, -7},
        {"A 4294967297 F", false, 11, 1},         // wraps at 32 bits
        {"A 2147483648 F", false, 11, INT32_MIN}, // wraps into the sign
        {"B 2147483648 F", false, 11, INT32_MIN},
        {"A 4294967295 F", false, 11, -1},
        {"A 1 2", true, 0, 0},                    // the ending nibble is not there yet
        {"A 1 2 3", false, 0, 0},
        {"A", true, 0, 0},
        {"", false, 0, 0},
        {"C 1 F 0", false, -1, 0},
        {"F 0", false, -1, 0},
        {"1 2 F", true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nibbles) + (c.odd ? " (odd start)" : ""));
        Input in(c.nibbles, c.odd);
        // A value that no case expects, so a reader that writes its output before it knows the
        // item is complete and valid is caught below.
        int32_t value = 12345;
        EXPECT_EQ(zbin_read_int(&in.cursor, &in.nibbles, &value), c.result);
        EXPECT_EQ(value, c.result > 0 ? c.value : 12345);
        in.ExpectConsumed(c.result);
    }
}

TEST(ZbinReader, Int64)
{
    // The results are a mark plus the digits: 19 digits give 20. 4294967297 would wrap to 1 in 32
    // bits and must stay whole here, while 18446744073709551617 is 2^64 + 1 and wraps to 1. An E
    // ends a number just as F does.
    struct Case {
        const char* nibbles;
        bool odd;
        int result;
        int64_t value;
    } cases[] = {
        {"A 1 2 F", false, 3, 12},
        {"A 9223372036854775807 F", true, 20, INT64_MAX},
        {"B 9223372036854775808 F", true, 20, INT64_MIN},
        {"A 18446744073709551617 F", false, 21, 1}, // wraps at 64 bits
        {"A 4294967297 F", false, 11, 4294967297LL},
        {"B 1234567890123 E", true, 14, -1234567890123LL},
        {"A 1 2 3", false, 0, 0},
        {"D 1 F", true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nibbles) + (c.odd ? " (odd start)" : ""));
        Input in(c.nibbles, c.odd);
        int64_t value = 99;
        EXPECT_EQ(zbin_read_int64(&in.cursor, &in.nibbles, &value), c.result);
        EXPECT_EQ(value, c.result > 0 ? c.value : 99);
        in.ExpectConsumed(c.result);
    }
}

TEST(ZbinReader, Timestamps)
{
    // The fourteen digits go one per nibble into the top of the 64-bit value, and the lowest two
    // nibbles stay zero: 20120214101530 becomes 0x2012021410153000. With the mark that is 15
    // nibbles taken. A mark with no digits gives 0.
    struct Case {
        const char* nibbles;
        bool odd;
        int result;
        zx_dm_time value;
    } cases[] = {
        {"A 20120214101530 F", false, 15, 0x2012021410153000ull},
        {"A 20120214101530 F 0", true, 15, 0x2012021410153000ull},
        {"A 20120214101530", true, 0, 0},         // incomplete without the next nibble
        {"A F", false, 1, 0},
        {"B 20120214101530 F", false, -1, 0},     // a negative mark is no timestamp
        {"C 0", false, -1, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nibbles) + (c.odd ? " (odd start)" : ""));
        Input in(c.nibbles, c.odd);
        zx_dm_time value = 7;
        EXPECT_EQ(zbin_read_time(&in.cursor, &in.nibbles, &value), c.result);
        EXPECT_EQ(value, c.result > 0 ? c.value : 7u);
        in.ExpectConsumed(c.result);
    }
}

TEST(ZbinReader, Decimals)
{
    const double no_value = zx_dm_no_value();
    // D stands for the decimal point and counts as a taken nibble, so "B 1 2 D 5 F" gives 5.
    // Unlike the integers, a mark alone is not zero but the no-value pattern. After a trailing
    // point the next nibble must still be seen, as it could be another digit: "A 7 D A" gives 3,
    // "A 1 D" gives 0.
    struct Case {
        const char* nibbles;
        bool odd;
        int result;
        double value;
    } cases[] = {
        {"A D 5 F 0", true, 3, 0.5},
        {"A D 5 F", false, 3, 0.5},
        {"A F", false, 1, no_value},              // a mark alone: no value
        {"B F 0", true, 1, no_value},
        {"A D F", true, 2, 0.0},                  // a point without digits: zero
        {"B 1 2 D 5 F", false, 5, -12.5},
        {"A 1 2 3 D 4 5 F", false, 7, 123.45},
        {"A 7 F", true, 2, 7.0},
        {"A 7 D A", false, 3, 7.0},               // the next item may follow the point
        {"A 0 D 0 0 1 F", true, 6, 0.001},
        {"A 1 D", true, 0, 0},
        {"A 1 D 5", false, 0, 0},
        {"A 1", false, 0, 0},
        {"A", true, 0, 0},
        {"E 1", false, -1, 0},
        {"D 5 F", true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nibbles) + (c.odd ? " (odd start)" : ""));
        Input in(c.nibbles, c.odd);
        double value = -1.0;
        EXPECT_EQ(zbin_read_double(&in.cursor, &in.nibbles, &value), c.result);
        // No-value needs its own branch because it is a NaN, which compares unequal even to
        // itself, so EXPECT_DOUBLE_EQ would fail on a correct result.
        if (c.result <= 0)
            EXPECT_EQ(value, -1.0);
        else if (zx_dm_is_no_value(c.value))
            EXPECT_TRUE(zx_dm_is_no_value(value));
        else
            EXPECT_DOUBLE_EQ(value, c.value);
        in.ExpectConsumed(c.result);
    }
}

TEST(ZbinReader, NoValueIsTheQuietNanPattern)
{
    double v = zx_dm_no_value();
    uint64_t bits;
    // Copies the bits out, since comparing the doubles themselves could not tell one NaN from
    // another.
    std::memcpy(&bits, &v, sizeof bits);
    EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
    EXPECT_TRUE(zx_dm_is_no_value(v));
    EXPECT_FALSE(zx_dm_is_no_value(0.0));
    // The test is for the exact pattern, so an ordinary NaN that comes out of a calculation is not
    // mistaken for a missing value.
    EXPECT_FALSE(zx_dm_is_no_value(std::numeric_limits<double>::quiet_NaN()));
}

TEST(ZbinReader, Strings)
{
    // The result counts the mark, its padding if any, and two nibbles per byte including the NUL:
    // "hi" takes 2 + 6 = 8 from a high mark and 1 + 6 = 7 from a low one. The capacity includes
    // the NUL as well, so "hi" needs 3 and even an empty string needs 1.
    struct Case {
        const char* nibbles;
        bool odd;
        int capacity;
        int result;
        const char* text;
    } cases[] = {
        {"C 0 68 69 00 F 0", false, 16, 8, "hi"}, // high mark: the low nibble is padding
        {"C 68 69 00", true, 16, 7, "hi"},        // low mark: the text starts at once
        {"C 0 68 69 00", false, 3, 8, "hi"},      // exactly fits with its NUL
        {"C 0 68 69 00", false, 2, -1, ""},       // needs more than the capacity
        {"C 0 68 69", false, 2, -1, ""},          // already too long, though unfinished
        {"C 0 68 69", false, 16, 0, ""},          // no NUL yet
        {"C 0", false, 16, 0, ""},
        {"C 0 00", false, 1, 4, ""},
        {"C 0 F0 EF 00", false, 16, 8, "\xF0\xEF"},
        {"C 0 00", false, 0, -1, ""},
        {"A 0 00", false, 16, -1, ""},
        {"", false, 16, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nibbles);
        Input in(c.nibbles, c.odd);
        // One byte more than the largest capacity in the table.
        char buffer[17];
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(zbin_read_string(&in.cursor, &in.nibbles, c.capacity, buffer), c.result);
        // On 0 or -1 the fill must still be in the first byte, so not even an empty string may
        // have been stored.
        if (c.result > 0)
            EXPECT_STREQ(buffer, c.text);
        else
            EXPECT_EQ(buffer[0], 'z');
        in.ExpectConsumed(c.result);
    }
}

TEST(ZbinReader, MarksTypesAndEnds)
{
    // These readers have no output argument, so one table can hold them. Checking for a string
    // takes just the mark and, when the mark is a high nibble, its padding; the text stays for the
    // next read. The end mark follows the same padding rule.
    struct Case {
        const char* name;
        std::function<int(const char**, int*)> read;
        const char* nibbles;
        bool odd;
        int result;
    } cases[] = {
        {"check string high", zbin_check_string, "C 0 68", false, 2},
        {"check string low", zbin_check_string, "C 68", true, 1},
        {"check string wrong", zbin_check_string, "A 1", false, -1},
        {"check string empty", zbin_check_string, "", false, 0},
        {"end high", zbin_read_end, "F 0 A 1", false, 2},
        {"end low", zbin_read_end, "F", true, 1},
        {"end wrong", zbin_read_end, "E 1", false, -1},
        {"end empty", zbin_read_end, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input in(c.nibbles, c.odd);
        EXPECT_EQ(c.read(&in.cursor, &in.nibbles), c.result);
        in.ExpectConsumed(c.result);
    }

    // A type is E and one more nibble, two in all at either position and with no padding. The
    // second nibble is plain data: in "E F 0" the F is type 15, not an end mark.
    struct TypeCase {
        const char* nibbles;
        bool odd;
        int result;
        int type;
    } types[] = {
        {"E 3", false, 2, 3},
        {"E F 0", true, 2, 15},
        {"E", true, 0, 0},
        {"F", true, 0, 0},  // fewer than two nibbles: incomplete whatever they are
        {"F 0", false, -1, 0},
        {"", false, 0, 0},
    };
    for (const TypeCase& c : types) {
        SCOPED_TRACE(c.nibbles);
        Input in(c.nibbles, c.odd);
        // Outside 0 to 15, the range of a nibble, so it cannot pass for a type that was read.
        int type = -5;
        EXPECT_EQ(zbin_read_type(&in.cursor, &in.nibbles, &type), c.result);
        EXPECT_EQ(type, c.result > 0 ? c.type : -5);
        in.ExpectConsumed(c.result);
    }
}

TEST(ZbinReader, ConsecutiveItemsKeepTheirNibblePositions)
{
    // A 1 2 F: 12, then the end mark as a low nibble (no padding).
    Input a("A 1 2 F", false);
    int32_t v;
    // The F that ends the number stays unread. One nibble is then left, an odd count, so the end
    // mark is taken as a low nibble without padding.
    EXPECT_EQ(zbin_read_int(&a.cursor, &a.nibbles, &v), 3);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(zbin_read_end(&a.cursor, &a.nibbles), 1);
    EXPECT_EQ(a.nibbles, 0);
    EXPECT_EQ(a.cursor, a.bytes.data() + 2);

    // B 5 F 0: -5, then a high end mark with its padding.
    Input b("B 5 F 0", false);
    // Two nibbles taken leave two, an even count, so the F is a high nibble and the 0 after it
    // goes with it.
    EXPECT_EQ(zbin_read_int(&b.cursor, &b.nibbles, &v), 2);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(zbin_read_end(&b.cursor, &b.nibbles), 2);
    EXPECT_EQ(b.nibbles, 0);

    // A record of every kind of item, the string mark falling on a low nibble.
    Input r("E 2 A 1 7 C 41 42 00 A D 2 5 B 3 A 20120214101530 A F 0", false);
    int type;
    double d;
    char text[8];
    zx_dm_time t;
    // The order of the reads must follow the input, since each starts where the last one stopped.
    // The results 2, 3, 7, 4, 2, 15, 1 and 2 add up to the 36 nibbles of the record.
    EXPECT_EQ(zbin_read_type(&r.cursor, &r.nibbles, &type), 2);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(zbin_read_int(&r.cursor, &r.nibbles, &v), 3);
    EXPECT_EQ(v, 17);
    // Type and integer took 5 nibbles, so the C is the low nibble of the third byte and the text
    // starts on the fourth: 1 + 6 = 7.
    EXPECT_EQ(zbin_read_string(&r.cursor, &r.nibbles, 8, text), 7);
    EXPECT_STREQ(text, "AB");
    // Here the B of the next item ends the number; no separator lies between items.
    EXPECT_EQ(zbin_read_double(&r.cursor, &r.nibbles, &d), 4);
    EXPECT_DOUBLE_EQ(d, 0.25);
    EXPECT_EQ(zbin_read_int(&r.cursor, &r.nibbles, &v), 2);
    EXPECT_EQ(v, -3);
    EXPECT_EQ(zbin_read_time(&r.cursor, &r.nibbles, &t), 15);
    EXPECT_EQ(t, 0x2012021410153000ull);
    // The last A has only the end mark behind it and so reads as no value.
    EXPECT_EQ(zbin_read_double(&r.cursor, &r.nibbles, &d), 1);
    EXPECT_TRUE(zx_dm_is_no_value(d));
    EXPECT_EQ(zbin_read_end(&r.cursor, &r.nibbles), 2);
    EXPECT_EQ(r.nibbles, 0);
}

TEST(ZbinReader, SkipRecordPassesHeadersAndStringsWhole)
{
    // The result covers everything up to and including the end mark and its padding; the trailing
    // "A 9" belongs to what follows and stays. In the first case that is 2 + 2 + 2 + 6 + 3 + 1 =
    // 16. In "odd start" the end mark is a high nibble with an A as padding, so the padding need
    // not be 0.
    struct Case {
        const char* name;
        const char* nibbles;
        bool odd;
        int result;
    } cases[] = {
        // the string holds F and E nibbles; the end mark is a low nibble
        {"string with mark nibbles", "E 1 A 5 C 0 F0 EF 00 A 1 2 F A 9", false, 16},
        {"header type F", "E F A 1 F 0 A 9", false, 6},
        {"end mark right away", "F 0", false, 2},
        {"odd start", "A 1 C 41 00 F A", true, 9},
        {"no end yet", "A 1 2 B 3 4", false, 0},
        {"inside a string", "A 1 C 0 41 F0", false, 0},
        {"header mark last", "A 1 2 E", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input in(c.nibbles, c.odd);
        EXPECT_EQ(zbin_skip_record(&in.cursor, &in.nibbles), c.result);
        in.ExpectConsumed(c.result);
    }
}

// Every reader, given a complete item cut short at any byte, asks for more
// and leaves the input as it was.
TEST(ZbinReader, EveryPrefixOfAnItemIsIncomplete)
{
    int32_t i32;
    int64_t i64;
    zx_dm_time t;
    double d;
    char text[16];
    int type;
    // The lambdas bind the output arguments so that all readers fit the one signature in the
    // table. The outputs are not checked here, just the result and the input position.
    auto read_int = [&](const char** c, int* n) { return zbin_read_int(c, n, &i32); };
    auto read_int64 = [&](const char** c, int* n) { return zbin_read_int64(c, n, &i64); };
    auto read_time = [&](const char** c, int* n) { return zbin_read_time(c, n, &t); };
    auto read_double = [&](const char** c, int* n) { return zbin_read_double(c, n, &d); };
    auto read_string = [&](const char** c, int* n) { return zbin_read_string(c, n, 16, text); };
    auto read_type = [&](const char** c, int* n) { return zbin_read_type(c, n, &type); };
    struct Case {
        const char* name;
        const char* item; // ends with the nibble that completes the item
        bool odd;
        std::function<int(const char**, int*)> read;
    } cases[] = {
        {"int", "A 1 2 3 F", true, read_int},
        {"int even", "A 1 2 3 4 F", false, read_int},
        {"int64", "B 9 8 7 6 5 4 3 2 1 0 F", false, read_int64},
        {"time", "A 20120214101530 F", false, read_time},
        {"double", "B 1 2 D 3 4 F", true, read_double},
        {"double even", "B 1 2 D 3 F", false, read_double},
        {"string high", "C 0 41 42 43 00", false, read_string},
        {"string low", "C 41 42 00", true, read_string},
        {"type", "E 3", false, read_type},
        {"type odd", "E 3 F", true, read_type},
        {"skip", "E 1 A 1 C 0 41 00 B 2 D 5 F 0", false, zbin_skip_record},
        {"skip odd", "E 1 A 1 C 41 00 F 0", true, zbin_skip_record},
    };
    for (const Case& c : cases) {
        std::string item;
        // Blanks go first so that the cut lengths below count nibbles, not characters.
        for (const char* p = c.item; *p; p++)
            if (*p != ' ')
                item += *p;
        // Steps by two nibbles to cut at whole bytes. An odd start begins at 1, as the filler
        // makes up the first byte: "A 1 2 3 F" is tried as "A" and "A 1 2", "A 1 2 3 4 F" as
        // nothing, "A 1" and "A 1 2 3".
        for (size_t len = c.odd ? 1 : 0; len < item.size(); len += 2) {
            SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(len));
            Input in(item.substr(0, len), c.odd);
            EXPECT_EQ(c.read(&in.cursor, &in.nibbles), 0);
            in.ExpectConsumed(0);
        }
        // The uncut item must succeed; otherwise a reader that returned 0 for everything would
        // pass the loop above.
        Input whole(item, c.odd);
        EXPECT_GT(c.read(&whole.cursor, &whole.nibbles), 0) << c.name;
    }
}

} // namespace
