// The symbol directory built from the server's symbol records, and the
// lookup of a host ticker's server symbol.
#include <gtest/gtest.h>

#include <string>

#include "symbol_directory.h"
#include "symbol_test_support.h"

namespace {

// A zeroed record with the three texts, for whole-record comparisons.
HostStockInfo Named(const char* ticker, const char* alias, const char* fullName) {
  // The records are compared with memcmp, so padding bytes and unnamed fields count too; memset
  // clears them all. The texts must fit their fields, as strcpy checks no length.
  HostStockInfo r;
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.ticker, ticker);
  std::strcpy(r.alias, alias);
  std::strcpy(r.fullName, fullName);
  return r;
}

}  // namespace

TEST(SymbolDirectory, ARecordCarriesTheNamesAndTheIndexFlagOnly) {
  struct Case { const char* exchange; float flag; };
  // The flag needs the exact exchange name. "RUSIDX2" and "RUSID" would catch a comparison by
  // prefix in either direction, "rusidx" one that ignores case.
  const Case cases[] = {{"RUSIDX", 1.0f}, {"rusidx", 0.0f}, {"RUSIDX2", 0.0f}, {"RUSID", 0.0f},
                        {"EQ", 0.0f},     {"", 0.0f},       {nullptr, 0.0f}};
  for (const Case& c : cases) {
    SymbolList list;
    // The two names change places: the second text, "Sberbank", becomes the record's ticker and
    // the first, "SBER", its alias.
    ZxSymbol& s = list.Add({"SBER", "Sberbank", c.exchange, "FUT", 45000.5, "Sber ord."});
    // What only the import carries stays 0 in the directory.
    s.decimals = 2;
    s.lot_size = 10;
    s.step = 0.01;
    HostStockInfo expected = Named("Sberbank", "SBER", "Sber ord.");
    expected.indexFlag = c.flag;
    const HostStockInfo record = DirectoryRecord(s);
    EXPECT_EQ(0, std::memcmp(&expected, &record, sizeof record))
        << (c.exchange ? c.exchange : "(null)");
  }
}

TEST(SymbolDirectory, TextsAreCutToTheirFieldsWithTheZero) {
  struct Case { size_t length; size_t kept; size_t fullLength; size_t fullKept; };
  // 47 and 127 are the longest texts kept whole; 48 and 128 lose one character to the closing
  // zero. Ticker and alias share a limit, so one text serves for both.
  const Case cases[] = {{0, 0, 0, 0}, {47, 47, 127, 127}, {48, 47, 128, 127}, {300, 47, 300, 127}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'T'), full(c.fullLength, 'F');
    SymbolList list;
    const HostStockInfo r = DirectoryRecord(list.Add({text.c_str(), text.c_str(), "EQ", "", 0, full.c_str()}));
    EXPECT_EQ(std::string(c.kept, 'T'), std::string(r.ticker)) << c.length;
    EXPECT_EQ(std::string(c.kept, 'T'), std::string(r.alias)) << c.length;
    EXPECT_EQ(std::string(c.fullKept, 'F'), std::string(r.fullName)) << c.fullLength;
    EXPECT_EQ(0, r.opaque96[0]) << "nothing written past the alias";
    EXPECT_EQ(0, r.opaque272[0]) << "nothing written past the full name";
  }
}

TEST(SymbolDirectory, NullTextsGiveEmptyFields) {
  SymbolList list;
  const HostStockInfo r = DirectoryRecord(list.Add({nullptr, nullptr, nullptr, nullptr, 0, nullptr}));
  const HostStockInfo expected = Named("", "", "");
  // Comparing all bytes also shows that the null exchange sets no index flag.
  EXPECT_EQ(0, std::memcmp(&expected, &r, sizeof r));
}

TEST(SymbolDirectory, TheFirstRecordOfATickerStays) {
  // Four records give three entries: GZM4 repeats the ticker "Gazprom" and is dropped, while
  // "gazprom" differs in case and counts as another ticker.
  SymbolList list{{"GAZP", "Gazprom", "EQ"},
                  {"GZM4", "Gazprom", "RTS_FUT"},
                  {"MICEXINDEX", "MICEX", "RUSIDX"},
                  {"gazp", "gazprom", "EQ"}};
  SymbolDirectory directory;
  AddToDirectory(directory, list.data(), list.count());
  ASSERT_EQ(3u, directory.size());
  EXPECT_STREQ("GAZP", directory.at("Gazprom").alias);
  EXPECT_EQ(1.0f, directory.at("MICEX").indexFlag);
  EXPECT_STREQ("gazp", directory.at("gazprom").alias);
  // A later answer adds only tickers not there yet.
  SymbolList later{{"GAZP2", "Gazprom", "EQ"}, {"LKOH", "Lukoil", "EQ"}};
  // The second call adds to the same directory, so the first-record rule holds across answers as
  // well as within one: GAZP2 does not replace GAZP.
  AddToDirectory(directory, later.data(), later.count());
  EXPECT_STREQ("GAZP", directory.at("Gazprom").alias);
  EXPECT_STREQ("LKOH", directory.at("Lukoil").alias);
}

TEST(SymbolDirectory, AnEmptyAnswerAddsNothing) {
  SymbolDirectory directory;
  AddToDirectory(directory, nullptr, 0);
  // A negative count is treated like zero, and the null pointer must not be read in either case.
  AddToDirectory(directory, nullptr, -1);
  EXPECT_TRUE(directory.empty());
}

TEST(SymbolDirectory, ATickerIsFoundOnlyExactly) {
  // One ticker is the beginning of the other, so a prefix search could return the wrong symbol.
  SymbolList list{{"SBER", "Sberbank", "EQ"}, {"SBERP", "Sberbank-p", "EQ"}};
  SymbolDirectory directory;
  AddToDirectory(directory, list.data(), list.count());
  struct Case { const char* ticker; const char* symbol; };
  // An empty symbol means not found. The misses differ from a real ticker by case, by a missing
  // last letter or by a trailing space, so the lookup may neither fold nor trim.
  const Case cases[] = {{"Sberbank", "SBER"}, {"Sberbank-p", "SBERP"}, {"sberbank", ""},
                        {"SBERBANK", ""},     {"Sberban", ""},         {"Sberbank ", ""},
                        {"", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(c.symbol, FindServerSymbol(directory, c.ticker)) << '"' << c.ticker << '"';
  EXPECT_EQ("", FindServerSymbol(SymbolDirectory(), "Sberbank"));
}
