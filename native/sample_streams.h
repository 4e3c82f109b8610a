// Decoded stream data shaped like the trading server's channels, written
// with the project's record writer: for the fuzz seed corpus and the
// benchmark. The same seed always gives the same bytes.
#ifndef ZX_NATIVE_SAMPLE_STREAMS_H
#define ZX_NATIVE_SAMPLE_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace samples {

// Each returns at least min_bytes of whole records of one channel.

// Trades: groups (id, end; trades of time, price, volume, trade number and
// mostly open interest and action; end mark) with ping answers between
// groups and now and then inside one.
std::string trades(uint32_t seed, size_t min_bytes);
// Orders: books (id, end; bid and ask rows; end mark).
std::string books(uint32_t seed, size_t min_bytes);
// Quotes: messages of an id and a quote, mostly in the long form (with 0
// to 3 optional items), some in the short form.
std::string quotes(uint32_t seed, size_t min_bytes);
// Messages: an id, then a header, a message number and mostly a value.
std::string messages(uint32_t seed, size_t min_bytes);

// A login reply body with every section; crlf selects the line ends.
std::string login_reply(bool crlf);

} // namespace samples

#endif
