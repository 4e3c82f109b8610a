// LZ77 compressor producing the zbin compressed layer: greedy matching over
// a 32768-byte window with hash chains on three bytes (and a table of byte
// pairs for the shortest matches), lengths 2 to 63.
#ifndef ZX_TOOLS_ZBIN_COMPRESSOR_H
#define ZX_TOOLS_ZBIN_COMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zbin {

namespace detail {
class MatchFinder;
}

struct EncodeOptions {
    bool use_matches = true; // false: literals only
    bool end_marker = false; // append an end marker (and its byte padding)
};

// Compresses data as one stream from the receiver's start state. Without an
// end marker a partly filled last byte is padded with zero bits, which the
// receiver reads as the start of an unfinished token.
std::vector<uint8_t> encode(const uint8_t* data, size_t size, const EncodeOptions& options = {});
std::vector<uint8_t> encode(const std::vector<uint8_t>& data, const EncodeOptions& options = {});
std::vector<uint8_t> encode(const std::string& data, const EncodeOptions& options = {});

// Compresses a long reply piece by piece, the way a live stream is sent: the
// tokens and the match history run on across pieces, and every piece ends
// with an end marker, so the receiver hands out all of a piece as soon as its
// bytes have arrived. Concatenated, the pieces are one valid stream.
class StreamEncoder {
public:
    explicit StreamEncoder(bool use_matches = true);
    ~StreamEncoder();
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    std::vector<uint8_t> piece(const uint8_t* data, size_t size);
    std::vector<uint8_t> piece(const std::vector<uint8_t>& data);
    std::vector<uint8_t> piece(const std::string& data);

private:
    std::unique_ptr<detail::MatchFinder> finder_;
    bool use_matches_;
};

} // namespace zbin

#endif
