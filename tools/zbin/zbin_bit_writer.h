// Token writer of the zbin compressed layer.
//
// Bits fill each output byte from its least significant bit up, and every
// field goes out least significant bit first. Tokens start with two bits
// t0 t1: 1 1 literal, 1 0 match of length 2, 0 x a longer length code
// (3 to 64; 64 is the end marker), each match followed by its distance.
#ifndef ZX_TOOLS_ZBIN_BIT_WRITER_H
#define ZX_TOOLS_ZBIN_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zbin {

constexpr int kMinMatch = 2;
constexpr int kMaxMatch = 63;
constexpr int kMaxDistance = 32768;

class BitWriter {
public:
    // One output byte.
    void literal(uint8_t byte);
    // Copy of `length` (2 to 63) bytes starting `distance` (1 to 32768)
    // bytes before the receiver's write position; throws
    // std::invalid_argument outside those ranges.
    void match(int length, int distance);
    // The end marker: length code 64, then zero bits up to the byte
    // boundary, so the next token starts in a new byte.
    void end_marker();
    // The low `count` (0 to 32) bits of value, for crafting streams.
    void bits(uint32_t value, int count);
    void bit(int value);

    // Everything written so far; unwritten bits of a partly filled last byte
    // are zero.
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t bit_count() const;

private:
    void length_code(int length);
    void distance(int distance);

    std::vector<uint8_t> bytes_;
    int used_ = 0; // bits of the last byte in use; 0 when it is full (or none)
};

} // namespace zbin

#endif
