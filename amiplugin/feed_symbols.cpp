// The lookup of a host ticker in the feed's symbol directory.
#include <cstring>

#include "ami_data_feed.h"

std::string LookupSymbol(const std::string& ticker) {
  const CAmiDataFeed* feed = TheFeed();
  if (!feed || ticker.empty()) return std::string();
  const auto found = feed->mSymbolDirectory.find(ticker);
  if (found != feed->mSymbolDirectory.end()) {
    const char* alias = found->second.alias;
    return std::string(alias, strnlen(alias, sizeof found->second.alias));
  }
  // The directory sink does not fill the directory yet: while it is empty,
  // a ticker stands for the server symbol of the same name.
  return feed->mSymbolDirectory.empty() ? ticker : std::string();
}
