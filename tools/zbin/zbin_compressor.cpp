// LZ77 compressor producing the zbin compressed layer.
#include "zbin_compressor.h"

#include "zbin_bit_writer.h"

namespace zbin {
namespace detail {

// Greedy LZ77 over the history of one stream. Positions are absolute stream
// offsets; the history keeps at least the last kMaxDistance bytes before the
// data being compressed.
class MatchFinder {
public:
    MatchFinder() : head3_(kHashSize, -1), prev3_(kMaxDistance, -1), last2_(1 << 16, -1) {}

    // Appends data to the history and writes its tokens.
    void compress(const uint8_t* data, size_t size, bool use_matches, BitWriter& out)
    {
        trim();
        history_.insert(history_.end(), data, data + size);
        int64_t end = base_ + int64_t(history_.size());
        int64_t p = end - int64_t(size);
        while (p < end) {
            int length = 0;
            int distance = 0;
            if (use_matches) {
                index_before(p, end);
                find(p, end, &length, &distance);
            }
            if (length >= kMinMatch) {
                out.match(length, distance);
                p += length;
            } else {
                out.literal(at(p));
                p++;
            }
        }
    }

private:
    static constexpr int kHashSize = 1 << 15;
    static constexpr int kMaxChain = 64;

    uint8_t at(int64_t pos) const { return history_[size_t(pos - base_)]; }

    uint32_t hash3(int64_t pos) const
    {
        uint32_t v = uint32_t(at(pos)) << 16 | uint32_t(at(pos + 1)) << 8 | at(pos + 2);
        return (v * 2654435761u) >> 17;
    }
    uint32_t pair(int64_t pos) const { return uint32_t(at(pos)) << 8 | at(pos + 1); }

    // Adds every position before p whose bytes are known to the tables;
    // positions near the end of a piece wait until the next piece brings the
    // bytes behind them.
    void index_before(int64_t p, int64_t end)
    {
        for (; next3_ < p && next3_ + 3 <= end; next3_++) {
            uint32_t h = hash3(next3_);
            prev3_[size_t(next3_ % kMaxDistance)] = head3_[h];
            head3_[h] = next3_;
        }
        for (; next2_ < p && next2_ + 2 <= end; next2_++)
            last2_[pair(next2_)] = next2_;
    }

    int match_length(int64_t from, int64_t p, int limit) const
    {
        int n = 0;
        while (n < limit && at(from + n) == at(p + n))
            n++;
        return n;
    }

    void find(int64_t p, int64_t end, int* length, int* distance) const
    {
        int limit = int(end - p < kMaxMatch ? end - p : kMaxMatch);
        if (limit >= 3) {
            int64_t cand = head3_[hash3(p)];
            for (int chain = 0; cand >= 0 && p - cand <= kMaxDistance && chain < kMaxChain; chain++) {
                int n = match_length(cand, p, limit);
                if (n > *length) {
                    *length = n;
                    *distance = int(p - cand);
                    if (n == limit)
                        return;
                }
                int64_t next = prev3_[size_t(cand % kMaxDistance)];
                if (next >= cand) // the slot was reused by a newer position
                    break;
                cand = next;
            }
        }
        if (*length < kMinMatch && limit >= 2) {
            int64_t cand = last2_[pair(p)];
            if (cand >= 0 && p - cand <= kMaxDistance) {
                *length = kMinMatch;
                *distance = int(p - cand);
            }
        }
    }

    // Keeps the history bounded while leaving a full window behind its end.
    void trim()
    {
        const size_t keep = kMaxDistance;
        if (history_.size() < 8 * keep)
            return;
        size_t drop = history_.size() - keep;
        history_.erase(history_.begin(), history_.begin() + std::ptrdiff_t(drop));
        base_ += int64_t(drop);
    }

    std::vector<uint8_t> history_;
    int64_t base_ = 0;
    int64_t next3_ = 0;
    int64_t next2_ = 0;
    std::vector<int64_t> head3_;
    std::vector<int64_t> prev3_;
    std::vector<int64_t> last2_;
};

} // namespace detail

std::vector<uint8_t> encode(const uint8_t* data, size_t size, const EncodeOptions& options)
{
    detail::MatchFinder finder;
    BitWriter out;
    finder.compress(data, size, options.use_matches, out);
    if (options.end_marker)
        out.end_marker();
    return out.bytes();
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& data, const EncodeOptions& options)
{
    return encode(data.data(), data.size(), options);
}

std::vector<uint8_t> encode(const std::string& data, const EncodeOptions& options)
{
    return encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), options);
}

StreamEncoder::StreamEncoder(bool use_matches)
    : finder_(new detail::MatchFinder), use_matches_(use_matches)
{
}

StreamEncoder::~StreamEncoder() = default;

std::vector<uint8_t> StreamEncoder::piece(const uint8_t* data, size_t size)
{
    // Each piece ends on a byte boundary, so a fresh writer per piece
    // continues the token stream exactly.
    BitWriter out;
    finder_->compress(data, size, use_matches_, out);
    out.end_marker();
    return out.bytes();
}

std::vector<uint8_t> StreamEncoder::piece(const std::vector<uint8_t>& data)
{
    return piece(data.data(), data.size());
}

std::vector<uint8_t> StreamEncoder::piece(const std::string& data)
{
    return piece(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

} // namespace zbin
