// The plug-in log's two-line entries.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <regex>
#include <string>

#include "plugin_log.h"
#include "plugin_settings.h"
#include "test_support.h"

TEST(PluginLog, EachEntryIsADateLineAndACounterThreadMessageLine) {
  const std::string path = zxtest::MakeTempFolder("ami-log") + "\\ZarnoPlugin.log";
  zxtest::WriteFile(path, "left from before\n");
  // The counter's seconds are written with six significant digits, so the
  // step the text shows grows with the machine's uptime (a tenth of a
  // second from 10^4 s on): the entries are that far apart, up to a second.
  LARGE_INTEGER counter = {}, frequency = {};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  const double uptime = double(counter.QuadPart) / double(frequency.QuadPart);
  const double step = std::pow(10.0, std::floor(std::log10(uptime > 1 ? uptime : 1)) - 5);
  const bool stepShown = step <= 1;
  {
    CPluginLog log(path);
    ASSERT_TRUE(log.IsOpen());
    log.Write("first");
    Sleep(static_cast<DWORD>((stepShown ? step : 1) * 1000) + 30);
    log.Write("second");
  }
  const std::vector<std::string> lines = zxtest::ReadLines(path);
  ASSERT_EQ(4u, lines.size()) << "the file was emptied when opened";
  const std::regex date("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 123][0-9] "
                        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  const std::regex body(" \\(([0-9.e+-]+)\\) Thread 0x([0-9A-F]+): (.*)");
  std::smatch m1, m2;
  EXPECT_TRUE(std::regex_match(lines[0], date)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], m1, body)) << lines[1];
  ASSERT_TRUE(std::regex_match(lines[3], m2, body)) << lines[3];
  EXPECT_EQ(LogHex(GetCurrentThreadId()), m1[2].str());
  EXPECT_EQ("first", m1[3].str());
  EXPECT_EQ("second", m2[3].str());
  EXPECT_LE(std::stod(m1[1].str()), std::stod(m2[1].str()));
  if (stepShown) EXPECT_NE(m1[1].str(), m2[1].str()) << "the counter moves between entries";
}

TEST(PluginLog, WithoutItsFileWritingDoesNothing) {
  CPluginLog log(zxtest::MakeTempFolder("ami-log") + "\\no-such-folder\\ZarnoPlugin.log");
  EXPECT_FALSE(log.IsOpen());
  log.Write("lost");
}

TEST(PluginLog, LinesAreWrittenOnlyWhenLoggingIsOne) {
  const std::string path = zxtest::MakeTempFolder("ami-log") + "\\ZarnoPlugin.log";
  thePluginLog = new CPluginLog(path);
  for (int logging : {0, 2, 1}) {
    thePluginSettings.logging = logging;
    PluginLogLine("logging " + LogInt(logging));
  }
  delete thePluginLog;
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
  const Case cases[] = {{1234.5678, "1234.57"}, {0.5, "0.5"}, {1e-5, "1e-05"},
                        {123456789.0, "1.23457e+08"}, {100000, "100000"}};
  for (const Case& c : cases) EXPECT_EQ(c.text, LogDouble(c.value));
}
