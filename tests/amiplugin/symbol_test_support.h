// Server symbol records for the symbol directory and import tests: the
// records as IZxSymbols::SetSymbols receives them, their BSTRs owned here.
#ifndef ZX_TESTS_AMIPLUGIN_SYMBOL_TEST_SUPPORT_H
#define ZX_TESTS_AMIPLUGIN_SYMBOL_TEST_SUPPORT_H

#include <windows.h>

#include <cstring>
#include <deque>
#include <vector>

#include "bstr.h"
#include "zarnocom2.h"

// The fields of one symbol a test sets; null texts stay null BSTRs.
struct SymbolFields {
  const char* symbol;
  const char* longName;
  const char* exchange;
  const char* type = "";
  DATE expiry = 0;
  const char* shortName = "";
  LONG decimals = 0;
  LONG lotSize = 0;
  double step = 0;
};

class SymbolList {
 public:
  SymbolList() = default;
  SymbolList(std::initializer_list<SymbolFields> all) {
    for (const SymbolFields& f : all) Add(f);
  }
  ZxSymbol& Add(const SymbolFields& f) {
    ZxSymbol s;
    std::memset(&s, 0, sizeof s);
    s.symbol = Text(f.symbol);
    s.short_name = Text(f.shortName);
    s.long_name = Text(f.longName);
    s.type = Text(f.type);
    s.sec_exch_name = Text(f.exchange);
    s.expiry_date = f.expiry;
    s.decimals = f.decimals;
    s.lot_size = f.lotSize;
    s.step = f.step;
    records.push_back(s);
    return records.back();
  }
  ZxSymbol* data() { return records.empty() ? nullptr : records.data(); }
  LONG count() const { return LONG(records.size()); }

 private:
  BSTR Text(const char* text) {
    texts.push_back(comkit::Bstr::FromNarrow(text));
    return texts.back().get();
  }
  std::vector<ZxSymbol> records;
  std::deque<comkit::Bstr> texts;
};

#endif
