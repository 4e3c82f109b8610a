/*
 * Converts server symbols into the host's fixed-size stock records and keeps them in a directory
 * keyed by ticker. The ticker comes from the server's long name, while the server's own symbol is
 * stored as the alias, which FindServerSymbol returns to get from one to the other.
 */
#include "symbol_directory.h"

#include <cstring>

#include "bstr.h"

const char kIndexExchange[] = "RUSIDX";

void PutFieldText(char* field, size_t size, BSTR text) {
  std::memset(field, 0, size);
  const std::string narrow = comkit::Bstr::Narrow(text);
  // At most size - 1 bytes are copied, so the zero fill above always leaves a terminator.
  std::memcpy(field, narrow.data(), narrow.size() < size ? narrow.size() : size - 1);
}

HostStockInfo NamedRecord(const ZxSymbol& symbol) {
  HostStockInfo record;
  std::memset(&record, 0, sizeof record);
  PutFieldText(record.ticker, sizeof record.ticker, symbol.long_name);
  PutFieldText(record.alias, sizeof record.alias, symbol.symbol);
  PutFieldText(record.fullName, sizeof record.fullName, symbol.short_name);
  return record;
}

HostStockInfo DirectoryRecord(const ZxSymbol& symbol) {
  HostStockInfo record = NamedRecord(symbol);
  record.indexFlag = comkit::Bstr::Narrow(symbol.sec_exch_name) == kIndexExchange ? 1.0f : 0.0f;
  return record;
}

void AddToDirectory(SymbolDirectory& directory, const ZxSymbol* symbols, LONG count) {
  for (LONG i = 0; i < count; ++i) {
    const HostStockInfo record = DirectoryRecord(symbols[i]);
    // The key is the ticker as stored, after any cut to the field's size.
    directory.emplace(std::string(record.ticker), record);
  }
}

// An unknown ticker gives an empty text.
std::string FindServerSymbol(const SymbolDirectory& directory, const std::string& ticker) {
  const auto found = directory.find(ticker);
  return found == directory.end() ? std::string() : std::string(found->second.alias);
}
