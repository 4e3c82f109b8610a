// Sample decoded zbin data shaped like the trading server's streams, for
// tests and benchmarks of the decoder and the record parsers.
#ifndef ZX_TOOLS_ZBIN_SAMPLES_H
#define ZX_TOOLS_ZBIN_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zbin {

// At least min_bytes of trades-channel records, the same for the same seed:
// groups (subscription id and end, trades, an end mark) of trades (time,
// price, volume, trade number, open interest, action, end), with ping
// answers (header 0, integer, server time, end) and message records
// (header 2, number, text, end) between groups.
std::string sample_trade_stream(uint32_t seed, size_t min_bytes);

} // namespace zbin

#endif
