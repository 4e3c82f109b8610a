// Writer of the zbin nibble layer: the records that the compressed layer
// carries. Each byte holds two nibbles, the high one first. Nibbles 0 to 9
// are digits, 0xA a positive and 0xB a negative sign mark, 0xC a string
// mark, 0xD a decimal point, 0xE a record header mark, 0xF an end mark.
#ifndef ZX_TOOLS_ZBIN_RECORD_WRITER_H
#define ZX_TOOLS_ZBIN_RECORD_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zbin {

class RecordWriter {
public:
    // Sign mark and decimal digits (0 is written as 0xA 0).
    RecordWriter& integer(int64_t value);
    // The shortest fixed-point text (at most 17 fraction digits) that reads
    // back as the same double; a NaN (the client's "no value") is written as
    // no value. Throws std::invalid_argument on infinity.
    RecordWriter& decimal(double value);
    // Exactly the digits of text: optional sign, digits, optional point and
    // fraction digits ("123.45", "-0.5", ".5", "7"). Throws
    // std::invalid_argument when text is not such a number.
    RecordWriter& decimal(const std::string& text);
    // A sign mark alone: a decimal without a value.
    RecordWriter& no_value();
    // 0xA and the fourteen digits YYYYMMDDHHMMSS of a packed timestamp
    // (0xYYYYMMDDHHMMSS00, the client's zx_dm_time); nibbles are written as
    // they are, so a malformed one can be crafted too.
    RecordWriter& timestamp(uint64_t packed);
    RecordWriter& timestamp(int year, int month, int day, int hour, int minute, int second);
    // String mark, a padding nibble when the mark falls on a high nibble,
    // then the bytes of text and a NUL (text must hold no NUL).
    RecordWriter& string(const std::string& text);
    // Record header mark and the type nibble (0 to 15).
    RecordWriter& header(int type);
    // End mark, with a padding nibble when it falls on a high nibble, so the
    // record ends on a byte boundary.
    RecordWriter& end();
    // One raw nibble (its low four bits), for crafting malformed input.
    RecordWriter& nibble(int value);

    size_t nibble_count() const { return nibbles_.size(); }
    // The nibbles packed into bytes; an odd last nibble gets a zero low one.
    std::vector<uint8_t> bytes() const;
    std::string text() const; // bytes() as a string of bytes
    void clear() { nibbles_.clear(); }

private:
    void digits(const std::string& text);
    void pad_if_high_mark();

    std::vector<uint8_t> nibbles_;
};

} // namespace zbin

#endif
