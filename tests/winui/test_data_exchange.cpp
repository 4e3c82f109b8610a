// The number rule of the dialogs' data exchange.
#include <gtest/gtest.h>

#include "data_exchange.h"

// Runs a table of texts through ParseInt and checks verdict and output together: blanks around a
// number and a leading sign pass, while 2147483648 is one too large.
TEST(DataExchangeParseInt, AcceptsWholeNumbersOnly) {
  struct Case { const char* text; bool ok; int value; };
  const Case cases[] = {
      {"8090", true, 8090},     {" 42 ", true, 42},      {"-7", true, -7},
      {"+7", true, 7},          {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0}, {"99999999999999999999", false, 0},
      {"", false, 0},           {"  ", false, 0},        {"-", false, 0},
      {"abc", false, 0},        {"12a", false, 0},       {"1 2", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    // No row holds 12345, so finding it afterwards proves a failed parse left the output alone.
    int value = 12345;
    EXPECT_EQ(c.ok, WinUi::ParseInt(c.text, value)) << '"' << c.text << '"';
    EXPECT_EQ(c.ok ? c.value : 12345, value) << c.text;
  }
}
