// Parameter-set parsing with Boost's string algorithms.
#include "param_set.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <locale>
#include <vector>

namespace Utils {

int ApplyParameterSet(const std::string& text, ParameterMap& target)
{
    // White space of the classic locale only: bytes of a code page 1251
    // text (such as its no-break space 0xA0) stay part of keys and values.
    const std::locale& classic = std::locale::classic();
    std::vector<std::string> items;
    boost::algorithm::split(items, text, boost::algorithm::is_any_of(";"), boost::algorithm::token_compress_off);
    int stored = 0;
    for (std::string& item : items) {
        boost::algorithm::trim(item, classic);
        std::vector<std::string> parts;
        boost::algorithm::split(parts, item, boost::algorithm::is_any_of("="), boost::algorithm::token_compress_off);
        if (parts.size() != 2)
            continue;
        boost::algorithm::trim(parts[0], classic);
        boost::algorithm::trim(parts[1], classic);
        target[parts[0]] = parts[1];
        ++stored;
    }
    return stored;
}

}  // namespace Utils
