// zbin-encoded reply bodies.
#include "zxsim_zbin.h"

namespace zxsim {

// Each function passes decoded bytes through the zbin encoder and returns the result as a string;
// zbin_body starts afresh, while piece continues its object's encoder_.
std::string zbin_body(const std::string &decoded, bool end_marker)
{
    zbin::EncodeOptions options;
    options.end_marker = end_marker;
    std::vector<uint8_t> bytes = zbin::encode(decoded, options);
    return std::string(bytes.begin(), bytes.end());
}

std::string ZbinStream::piece(const std::string &decoded)
{
    std::vector<uint8_t> bytes = encoder_.piece(decoded);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace zxsim
