// The feed's symbol directory: the host's tickers mapped to the server
// program's symbols, built from one answer of IZxDataSource::GetSymbols.
// Pure logic on the host records; the feed keeps the map and its sink
// (ZarnoDts::CMapSymbolsSink) fills it.
#ifndef ZX_AMIPLUGIN_SYMBOL_DIRECTORY_H
#define ZX_AMIPLUGIN_SYMBOL_DIRECTORY_H

#include <windows.h>

#include <map>
#include <string>

#include "host_records.h"
#include "zarnocom2.h"

// The exchange name of index instruments, which no market of the feed holds.
extern const char kIndexExchange[];

// Host ticker (the record's ticker text) to its directory record.
using SymbolDirectory = std::map<std::string, HostStockInfo>;

// Copies text, converted to the ANSI code page, into a field of `size`
// bytes: cut to size - 1 bytes and zero-filled behind. Null is empty.
void PutFieldText(char* field, size_t size, BSTR text);

// A zeroed record carrying the symbol's names: ticker = long_name,
// alias = symbol, full name = short_name.
HostStockInfo NamedRecord(const ZxSymbol& symbol);

// The directory record of a symbol: its names and the index flag (1.0 when
// the exchange name is exactly the index exchange's).
HostStockInfo DirectoryRecord(const ZxSymbol& symbol);

// Adds the directory records of count symbols in array order; a ticker
// already present keeps its first record. symbols may be null when count
// is 0 or less.
void AddToDirectory(SymbolDirectory& directory, const ZxSymbol* symbols, LONG count);

// The server symbol (alias) of a host ticker, compared exactly; empty when
// the ticker is not in the directory.
std::string FindServerSymbol(const SymbolDirectory& directory, const std::string& ticker);

#endif
