// Fuzz target: the zbin decoder on arbitrary compressed bytes.
//
// Input: two bytes seeding the arrival schedule, then the compressed
// stream. The stream is decoded three ways and all must agree:
//  - one-shot: the whole input in one call after another, every decoded
//    byte taken at once (the decoder still stops at end markers and at a
//    full window);
//  - split: the input in pieces of the schedule's sizes, and the decoded
//    bytes taken in pieces too, leaving up to a record's worth untaken the
//    way a parser waiting for the rest of a record does;
//  - a plain reference reading of the format, bit by bit, into one growing
//    array with zeros before its start.
// Both decoders must end in the same resumable state, and every call must
// make progress unless the window is full.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zbin.h"

namespace {

// The format read the simplest way: every bit pattern decodes; a token cut
// off by the end of the input yields nothing.
class ReferenceDecoder {
public:
    ReferenceDecoder(const uint8_t *data, size_t size) : data_(data), bits_(size * 8) {}

    std::string run()
    {
        std::string out;
        for (;;) {
            uint32_t t0, t1, v;
            if (!take(1, &t0) || !take(1, &t1))
                break;
            if (t0 && t1) {
                if (!take(8, &v))
                    break;
                out += (char)v;
                continue;
            }
            int length = 2;
            if (!t0) {
                int n = 1;
                uint32_t value = t1, stop, bit;
                bool cut = false;
                while (n < 5) {
                    if (!take(1, &stop)) {
                        cut = true;
                        break;
                    }
                    if (stop)
                        break;
                    if (!take(1, &bit)) {
                        cut = true;
                        break;
                    }
                    value |= bit << n;
                    n++;
                }
                if (cut)
                    break;
                length = (1 << n) + (int)value + 1;
                if (length == 64) {
                    at_ = (at_ + 7) / 8 * 8; // the rest of the byte is padding
                    continue;
                }
            }
            uint32_t low, cls, extra = 0;
            if (!take(8, &low) || !take(3, &cls))
                break;
            int distance = (int)low;
            if (cls) {
                int k = (int)cls - 1;
                if (!take(k, &extra))
                    break;
                distance += 256 * ((1 << k) + (int)extra);
            }
            distance += 1;
            for (int i = 0; i < length; i++) {
                long from = (long)out.size() - distance;
                out += from >= 0 ? out[(size_t)from] : '\0';
            }
        }
        return out;
    }

private:
    bool take(int n, uint32_t *value)
    {
        if (at_ + (size_t)n > bits_)
            return false;
        uint32_t v = 0;
        for (int i = 0; i < n; i++, at_++)
            v |= (uint32_t)((data_[at_ / 8] >> (at_ % 8)) & 1) << i;
        *value = v;
        return true;
    }

    const uint8_t *data_;
    size_t bits_;
    size_t at_ = 0;
};

struct DecoderBox {
    // A heap block of exactly one decoder, so writes past the window's end
    // leave the allocation.
    DecoderBox() : d((zbin_decoder *)std::malloc(sizeof(zbin_decoder))) { zbin_decoder_init(d); }
    ~DecoderBox() { std::free(d); }
    zbin_decoder *d;
};

// Takes n decoded bytes (n <= available) into out.
void take(zbin_decoder *d, std::string *out, int n)
{
    ZX_CHECK(n >= 0 && n <= zbin_available(d));
    size_t at = out->size();
    out->resize(at + (size_t)n);
    int got = zbin_consume(d, n ? &(*out)[at] : nullptr, n);
    ZX_CHECK(got == n);
    ZX_CHECK(zbin_available(d) >= 0);
}

// Feeds one piece of input until all of it is taken; the consumer leaves up
// to `keep(...)` bytes untaken after each call.
template <class Keep>
void feed(zbin_decoder *d, const char *data, int size, std::string *out, Keep keep)
{
    int stalled = 0;
    while (size > 0) {
        int n = zbin_decode(d, data, size);
        ZX_CHECK(n >= 0 && n <= size);
        data += n;
        size -= n;
        ZX_CHECK(d->write_pos <= ZBIN_WINDOW_SIZE && d->read_pos <= d->write_pos);
        if (n == 0) {
            // Only a full window may stop a decoder with input left.
            ZX_CHECK(zbin_window_full(d));
            ZX_CHECK(++stalled < 2);
            take(d, out, zbin_available(d));
            continue;
        }
        stalled = 0;
        int available = zbin_available(d);
        int left = keep(available);
        take(d, out, available - left);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    zxfuzz::Schedule schedule((uint32_t)data[0] | (uint32_t)data[1] << 8);
    const zxfuzz::ExactBuffer input(data + 2, size - 2);
    const int length = (int)input.size();

    std::string expected = ReferenceDecoder((const uint8_t *)input.data(), input.size()).run();

    DecoderBox whole;
    std::string one_shot;
    feed(whole.d, input.data(), length, &one_shot, [](int) { return 0; });
    take(whole.d, &one_shot, zbin_available(whole.d));
    ZX_CHECK(one_shot == expected);
    static const bool seeds_are_clean = std::getenv("ZX_FUZZ_SEEDS_ARE_CLEAN") != nullptr;
    if (seeds_are_clean)
        ZX_CHECK(one_shot.size() >= 2);

    DecoderBox split;
    std::string pieces;
    for (int at = 0; at < length;) {
        int piece = (int)schedule.piece((size_t)(length - at));
        // Each piece on its own exact buffer, as a fresh receive would be.
        zxfuzz::ExactBuffer arrived(input.data() + at, (size_t)piece);
        feed(split.d, arrived.data(), piece, &pieces, [&](int available) {
            int keep = (int)(schedule.next() % 1024);
            return keep < available ? keep : available;
        });
        at += piece;
    }
    take(split.d, &pieces, zbin_available(split.d));
    ZX_CHECK(pieces == expected);

    // The same resumable state after the same input, however it came.
    ZX_CHECK(whole.d->state == split.d->state);
    ZX_CHECK(whole.d->bit_count == split.d->bit_count);
    uint32_t unused = whole.d->bit_count >= 32 ? ~0u : (1u << whole.d->bit_count) - 1;
    ZX_CHECK(((uint32_t)whole.d->bit_buffer & unused) == ((uint32_t)split.d->bit_buffer & unused));
    return 0;
}
