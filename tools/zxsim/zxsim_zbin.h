// zbin-encoded bodies for the simulator's replies, built with the encoder
// of tools/zbin (written apart from the client's decoder). Records are
// written with zbin::RecordWriter (zbin_record_writer.h).
#ifndef ZXSIM_ZBIN_H
#define ZXSIM_ZBIN_H

#include <string>

#include "zbin_compressor.h"
#include "zbin_record_writer.h"

namespace zxsim {

// The decoded bytes compressed as one stream from the decoder's start
// state, ended by an end marker (so the client hands out every byte as soon
// as the body has arrived).
std::string zbin_body(const std::string &decoded, bool end_marker = true);

// A reply body sent piece by piece on one connection: the match history
// runs on across pieces and each piece ends with an end marker.
class ZbinStream {
public:
    std::string piece(const std::string &decoded);

private:
    zbin::StreamEncoder encoder_;
};

}  // namespace zxsim

#endif
