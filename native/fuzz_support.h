// Shared by the fuzz targets: a check that aborts (so libFuzzer reports it
// with the input), a small generator of arrival schedules derived from the
// input, and a buffer sized exactly to the bytes offered, so that the
// address sanitizer catches any read behind them.
#ifndef ZX_NATIVE_FUZZ_SUPPORT_H
#define ZX_NATIVE_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#define ZX_CHECK(cond)                                                                  \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            std::fprintf(stderr, "check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

namespace zxfuzz {

// Deterministic piece sizes for splitting input: the same seed always gives
// the same schedule. Sizes lean small (1 to 8 bytes) with some large ones,
// so both single-byte arrivals and whole records occur.
class Schedule {
public:
    explicit Schedule(uint32_t seed) : x_(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t next()
    {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    // A piece size from 1 to max (max >= 1).
    size_t piece(size_t max)
    {
        uint32_t r = next();
        size_t size = (r & 3) == 0 ? 1 + (r >> 8) % 512 : 1 + (r >> 8) % 8;
        return size < max ? size : max;
    }

private:
    uint32_t x_;
};

// A heap copy of exactly `size` bytes (at least one byte is allocated, so
// an empty buffer still has an address no one may read).
class ExactBuffer {
public:
    ExactBuffer(const void *data, size_t size) : bytes_(new char[size ? size : 1]), size_(size)
    {
        if (size)
            std::memcpy(bytes_.get(), data, size);
    }
    const char *data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> bytes_;
    size_t size_;
};

} // namespace zxfuzz

#endif
