// Writer of the zbin nibble layer.
#include "zbin_record_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zbin {
namespace {

// Builds the record stream as a flat list of nibbles, one per vector element, and packs them two
// to a byte only when the result is asked for. Each writing method appends through nibble() and
// returns the writer, so calls chain. The parity of the list's size tells which half of a byte a
// mark took, so padding has to be decided right after the mark goes in. Checks on numbers run
// before the first append, so a throw leaves the list as it was.
enum : uint8_t {
    kPositive = 0xA,
    kNegative = 0xB,
    kString = 0xC,
    kPoint = 0xD,
    kHeader = 0xE,
    kEnd = 0xF
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

RecordWriter& RecordWriter::nibble(int value)
{
    nibbles_.push_back(uint8_t(value & 0xF));
    return *this;
}

// Callers pass digits only. A '-' would give 45 - 48 = -3, which the mask turns into 0xD, the
// point mark.
void RecordWriter::digits(const std::string& text)
{
    for (char c : text)
        nibble(c - '0');
}

// Called right after a mark: when the mark took a high nibble, the low
// nibble of its byte is padding.
void RecordWriter::pad_if_high_mark()
{
    if (nibbles_.size() % 2 == 1)
        nibble(0);
}

RecordWriter& RecordWriter::integer(int64_t value)
{
    // Negating as unsigned keeps the lowest int64_t defined: it gives 9223372036854775808.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    nibble(value < 0 ? kNegative : kPositive);
    digits(std::to_string(magnitude));
    return *this;
}

RecordWriter& RecordWriter::decimal(double value)
{
    if (std::isnan(value))
        return no_value();
    if (std::isinf(value))
        throw std::invalid_argument("zbin decimal: infinite value");
    // The longest double has 309 digits before the point; sign, point, 17 fraction digits and NUL
    // still fit.
    char text[400];
    for (int precision = 0; precision <= 17; precision++) {
        // For 250.25, precision 1 does not read back as the same double; precision 2 gives
        // "250.25" and ends the loop.
        std::snprintf(text, sizeof text, "%.*f", precision, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    // Whatever the C locale's decimal point, the number has one at most.
    std::string s(text);
    for (char& c : s)
        if (!is_digit(c) && c != '-')
            c = '.';
    return decimal(s);
}

RecordWriter& RecordWriter::decimal(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    size_t point = text.find('.', i);
    std::string whole = text.substr(i, point == std::string::npos ? std::string::npos : point - i);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // A lone "." fails here, and a second point lands in the fraction and fails the digit check.
    // "5." passes as 0xA 5 0xD.
    bool valid = !whole.empty() || !fraction.empty();
    for (char c : whole + fraction)
        valid = valid && is_digit(c);
    if (!valid)
        throw std::invalid_argument("zbin decimal: not a number: " + text);
    nibble(negative ? kNegative : kPositive);
    digits(whole);
    if (point != std::string::npos) {
        nibble(kPoint);
        digits(fraction);
    }
    return *this;
}

RecordWriter& RecordWriter::no_value()
{
    return nibble(kPositive);
}

RecordWriter& RecordWriter::timestamp(uint64_t packed)
{
    nibble(kPositive);
    // Shifts 60 down to 8 give fourteen nibbles; the low byte is left out.
    for (int shift = 60; shift >= 8; shift -= 4)
        nibble(int(packed >> shift));
    return *this;
}

RecordWriter& RecordWriter::timestamp(int year, int month, int day, int hour, int minute,
                                      int second)
{
    // The limits guard the field widths, not the calendar: month 13 passes, and the text stays at
    // fourteen digits.
    if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99 || hour < 0 ||
        hour > 99 || minute < 0 || minute > 99 || second < 0 || second > 99)
        throw std::invalid_argument("zbin timestamp: field out of range");
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute,
                  second);
    nibble(kPositive);
    digits(text);
    return *this;
}

RecordWriter& RecordWriter::string(const std::string& text)
{
    nibble(kString);
    // The text now starts on a byte boundary: "A" after an even count gives C0 41 00.
    pad_if_high_mark();
    for (unsigned char c : text) {
        nibble(c >> 4);
        nibble(c);
    }
    nibble(0);
    nibble(0);
    return *this;
}

RecordWriter& RecordWriter::header(int type)
{
    nibble(kHeader);
    return nibble(type);
}

RecordWriter& RecordWriter::end()
{
    nibble(kEnd);
    pad_if_high_mark();
    return *this;
}

std::vector<uint8_t> RecordWriter::bytes() const
{
    std::vector<uint8_t> out((nibbles_.size() + 1) / 2, 0);
    for (size_t i = 0; i < nibbles_.size(); i++)
        out[i / 2] |= uint8_t(i % 2 == 0 ? nibbles_[i] << 4 : nibbles_[i]);
    return out;
}

std::string RecordWriter::text() const
{
    std::vector<uint8_t> b = bytes();
    return std::string(b.begin(), b.end());
}

} // namespace zbin
