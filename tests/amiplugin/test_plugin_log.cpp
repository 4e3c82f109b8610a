// The plug-in log's two-line entries.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

#include "com_error_text.h"
#include "plugin_log.h"
#include "plugin_settings.h"
#include "test_support.h"

namespace {

// Seconds on the performance counter. Both values become doubles before the division, so the part
// below a second is kept.
double CounterSeconds() {
  LARGE_INTEGER counter = {}, frequency = {};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return double(counter.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

TEST(PluginLog, EachEntryIsADateLineAndACounterThreadMessageLine) {
  const std::string path = zxtest::MakeTempFolder("ami-log") + "\\ZarnoPlugin.log";
  zxtest::WriteFile(path, "left from before\n");
  // Six significant digits resolve 0.1 s after three hours of uptime and
  // 10 s after twelve days, so the entries are checked against the counter
  // read around each write rather than against each other.
  double before[2], after[2];
  {
    // The log lives only inside this block, so it is destroyed before the file is read back.
    CPluginLog log(path);
    ASSERT_TRUE(log.IsOpen());
    before[0] = CounterSeconds();
    log.Write("first");
    after[0] = CounterSeconds();
    Sleep(30);
    before[1] = CounterSeconds();
    log.Write("second");
    after[1] = CounterSeconds();
  }
  const std::vector<std::string> lines = zxtest::ReadLines(path);
  // Two entries of two lines each. An assertion, because the lines are indexed up to 3 below.
  ASSERT_EQ(4u, lines.size()) << "the file was emptied when opened";
  const std::regex date("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 123][0-9] "
                        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  // Group 1 is the counter, group 2 the thread id, group 3 the message. The counter may hold an
  // exponent: six digits turn 1234567 s into 1.23457e+06.
  const std::regex body(" \\(([0-9.e+-]+)\\) Thread 0x([0-9A-F]+): (.*)");
  std::smatch m1, m2;
  EXPECT_TRUE(std::regex_match(lines[0], date)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], m1, body)) << lines[1];
  ASSERT_TRUE(std::regex_match(lines[3], m2, body)) << lines[3];
  EXPECT_EQ(LogHex(GetCurrentThreadId()), m1[2].str());
  EXPECT_EQ("first", m1[3].str());
  EXPECT_EQ("second", m2[3].str());
  const double written[2] = {std::stod(m1[1].str()), std::stod(m2[1].str())};
  for (int i = 0; i < 2; ++i) {
    // Rounding to six digits is off by at most 5 parts in a million, so this allows twice that. A
    // counter of 12345.67 is written 12345.7, which is 0.03 off, against a slack of about 0.12.
    const double slack = after[i] * 1e-5;  // the sixth digit's rounding
    EXPECT_LE(before[i] - slack, written[i]) << "entry " << i;
    EXPECT_GE(after[i] + slack, written[i]) << "entry " << i;
  }
  // Equality is allowed because after rounding both entries can show the same number.
  EXPECT_LE(written[0], written[1]) << "the counter never goes back";
}

// The missing folder makes the open fail. The write then only has to return, since there is no
// file to look at.
TEST(PluginLog, WithoutItsFileWritingDoesNothing) {
  CPluginLog log(zxtest::MakeTempFolder("ami-log") + "\\no-such-folder\\ZarnoPlugin.log");
  EXPECT_FALSE(log.IsOpen());
  log.Write("lost");
}

TEST(PluginLog, LinesAreWrittenOnlyWhenLoggingIsOne) {
  const std::string path = zxtest::MakeTempFolder("ami-log") + "\\ZarnoPlugin.log";
  thePluginLog = new CPluginLog(path);
  // 0 and 2 come first: if either were logged, the file would hold more than the two lines
  // expected below.
  for (int logging : {0, 2, 1}) {
    thePluginSettings.logging = logging;
    PluginLogLine("logging " + LogInt(logging));
  }
  delete thePluginLog;
  // The log pointer and the settings are globals shared with other tests, so both are put back,
  // and the pointer is not left on a deleted object.
  thePluginLog = nullptr;
  thePluginSettings = PluginSettings();
  const std::vector<std::string> lines = zxtest::ReadLines(path);
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[1].find(": logging 1"));
}

TEST(PluginLog, NumbersAreWrittenAsTheLogFormatsThem) {
  EXPECT_EQ("-42", LogInt(-42));
  EXPECT_EQ("3000FFFF", LogHex(0x3000FFFFu));
  EXPECT_EQ("0", LogHex(0));
  struct Case { double value; const char* text; };
  // 100000 has just six digits and stays plain; 123456789 has nine and goes to an exponent.
  const Case cases[] = {{1234.5678, "1234.57"}, {0.5, "0.5"}, {1e-5, "1e-05"},
                        {123456789.0, "1.23457e+08"}, {100000, "100000"}};
  for (const Case& c : cases) EXPECT_EQ(c.text, LogDouble(c.value));
}

// Codes the system has no text for: the automation server's own codes
// count from 0x80040200, whose own text is the unknown-code form.
TEST(PluginLog, ComErrorTextsWithoutASystemMessage) {
  // The number is the distance from 0x80040200: 0x265 - 0x200 = 0x65, which is 101.
  EXPECT_EQ("IDispatch error #101", ComErrorTextAnsi(static_cast<HRESULT>(0x80040265)));
  EXPECT_EQ("IDispatch error #1", ComErrorTextAnsi(static_cast<HRESULT>(0x80040201)));
  EXPECT_EQ("Unknown error 0x80040200", ComErrorTextAnsi(static_cast<HRESULT>(0x80040200)));
  EXPECT_EQ(L"Unknown error 0x8FFF0001", ComErrorText(static_cast<HRESULT>(0x8FFF0001)));
}
