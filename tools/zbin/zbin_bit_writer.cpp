// Token writer of the zbin compressed layer (see the header for the layout).
#include "zbin_bit_writer.h"

#include <stdexcept>

namespace zbin {
namespace {

// Position of the highest set bit of v (v > 0).
int highest_bit(uint32_t v)
{
    int n = 0;
    while (v >>= 1)
        n++;
    return n;
}

constexpr int kEndMarkerLength = 64;

} // namespace

void BitWriter::bit(int value)
{
    if (used_ == 0)
        bytes_.push_back(0);
    if (value)
        bytes_.back() |= uint8_t(1u << used_);
    used_ = (used_ + 1) & 7;
}

void BitWriter::bits(uint32_t value, int count)
{
    for (int i = 0; i < count; i++)
        bit((value >> i) & 1);
}

size_t BitWriter::bit_count() const
{
    return bytes_.size() * 8 - (used_ ? 8 - used_ : 0);
}

void BitWriter::literal(uint8_t byte)
{
    bit(1);
    bit(1);
    bits(byte, 8);
}

// Lengths 3 to 64: with v = length - 1, n = v's highest bit and L = v - 2^n,
// a 0, then L's bits from bit 0 up, each after the first preceded by a 0
// (continue) bit, then a 1 (stop) bit unless all five data bits were used.
void BitWriter::length_code(int length)
{
    uint32_t v = uint32_t(length - 1);
    int n = highest_bit(v);
    uint32_t l = v - (1u << n);
    bit(0);
    bit(l & 1);
    for (int i = 1; i < n; i++) {
        bit(0);
        bit((l >> i) & 1);
    }
    if (n < 5)
        bit(1);
}

// D = distance - 1: its low byte, then a 3-bit class v; v = 0 for D < 256,
// else with q = D / 256 and k = q's highest bit, v = k + 1 followed by the
// k bits of q - 2^k.
void BitWriter::distance(int distance)
{
    uint32_t d = uint32_t(distance - 1);
    bits(d & 0xFF, 8);
    uint32_t q = d >> 8;
    if (q == 0) {
        bits(0, 3);
        return;
    }
    int k = highest_bit(q);
    bits(uint32_t(k + 1), 3);
    bits(q - (1u << k), k);
}

void BitWriter::match(int length, int distance)
{
    if (length < kMinMatch || length > kMaxMatch)
        throw std::invalid_argument("zbin match length out of range");
    if (distance < 1 || distance > kMaxDistance)
        throw std::invalid_argument("zbin match distance out of range");
    if (length == 2) {
        bit(1);
        bit(0);
    } else {
        length_code(length);
    }
    this->distance(distance);
}

void BitWriter::end_marker()
{
    length_code(kEndMarkerLength);
    used_ = 0;
}

} // namespace zbin
