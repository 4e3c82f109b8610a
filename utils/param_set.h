// Parameter sets: the text form of run-time settings, items separated by
// ";", each a key, "=" and a value (logLevel=5;pingTimeout=10). Read by the
// server program's ConfigureServer and the client library's ConfigureClient.
#ifndef ZX_UTILS_PARAM_SET_H
#define ZX_UTILS_PARAM_SET_H

#include <map>
#include <string>

namespace Utils {

// Keys compared byte by byte, so case-sensitive.
typedef std::map<std::string, std::string> ParameterMap;

// Applies a parameter set (narrow text) to target. The text is split at
// every ";" without merging separators; each item is trimmed of white space
// (blank, tab, line feed, vertical tab, form feed, carriage return) and split
// at every "="; only an item of exactly two parts is stored: key and value,
// each trimmed, inserted or replacing the stored value (an empty key or value
// is stored as it comes). Other items are ignored. Returns how many items
// were stored.
int ApplyParameterSet(const std::string& text, ParameterMap& target);

}  // namespace Utils

#endif
