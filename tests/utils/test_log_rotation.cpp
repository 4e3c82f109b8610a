// Moving the log aside at every connect: the time-stamped name, its counter
// when the name is taken, and that no earlier log is ever overwritten.
#include "log_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "test_support.h"

namespace {

// Exercises log rotation on real files in a temporary folder, from choosing a free name to
// swapping the process-wide logger. A fixed time makes the name test repeatable, while the other
// tests run on the real clock. Since the logger outlives a single test, the fixture closes it
// before and after each one.
std::tm Feb14At181627()
{
    std::tm when = {};
    // tm_year counts from 1900 and tm_mon from 0, so 1 is February. The weekday and day of the
    // year stay zero.
    when.tm_year = 2012 - 1900;
    when.tm_mon = 1;
    when.tm_mday = 14;
    when.tm_hour = 18;
    when.tm_min = 16;
    when.tm_sec = 27;
    return when;
}

class LogRotationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Utils::CloseLogger();
        folder = zxtest::MakeTempFolder("rot");
        ASSERT_FALSE(folder.empty());
        log = folder + "\\zarnocom2.log";
    }
    void TearDown() override { Utils::CloseLogger(); }
    std::string folder, log;
};

TEST_F(LogRotationTest, NameCarriesLocalTimeAndACounterWhenTaken)
{
    const std::string stamped = log + ".2012-02-14_181627";
    EXPECT_EQ(Utils::RotatedLogName(log, Feb14At181627()), stamped);
    // Each returned name is taken by writing a file under it, which forces the next call on to the
    // next counter.
    zxtest::WriteFile(stamped, "first");
    EXPECT_EQ(Utils::RotatedLogName(log, Feb14At181627()), stamped + ".1");
    zxtest::WriteFile(stamped + ".1", "second");
    EXPECT_EQ(Utils::RotatedLogName(log, Feb14At181627()), stamped + ".2");
}

TEST_F(LogRotationTest, RotationsWithinOneSecondKeepEveryLog)
{
    Utils::LogFatal(Utils::InitLogger(5, (folder + "\\").c_str(), "zarnocom2.log"), "log one");
    Utils::LogFatal(Utils::RotateLog(5, folder, "zarnocom2.log"), "log two");
    Utils::LogFatal(Utils::RotateLog(5, folder, "zarnocom2.log"), "log three");
    Utils::LogFatal(Utils::RotateLog(5, folder, "zarnocom2.log"), "log four");
    // Four messages with three rotations between them leave three old logs and the live one.
    Utils::CloseLogger();

    EXPECT_NE(zxtest::ReadFile(log).find("log four"), std::string::npos);
    std::vector<std::string> rotated = zxtest::ListFiles(folder, "zarnocom2.log.");
    ASSERT_EQ(rotated.size(), 3u);
    const std::regex name(R"(zarnocom2\.log\.\d{4}-\d{2}-\d{2}_\d{6}(\.\d+)?)");
    // The old logs are joined before the search, because the listing order need not be the order
    // of writing.
    std::string contents;
    for (const std::string& file : rotated) {
        EXPECT_TRUE(std::regex_match(file, name)) << file;
        contents += zxtest::ReadFile(folder + "\\" + file);
    }
    for (const char* text : {"log one", "log two", "log three"})
        EXPECT_NE(contents.find(text), std::string::npos) << text;
}

TEST_F(LogRotationTest, WithoutOldLogOnlyOpensANewOne)
{
    Utils::Logger* logger = Utils::RotateLog(3, folder, "zarnocom2.log");
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->threshold, 3);
    EXPECT_NE(logger->file, nullptr);
    EXPECT_TRUE(zxtest::FileExists(log));
    EXPECT_TRUE(zxtest::ListFiles(folder, "zarnocom2.log.").empty());
}

TEST_F(LogRotationTest, RotationReplacesLoggerWithNewSettings)
{
    // InitLogger on its own would keep a logger that is already open, so a threshold of 5 shows
    // that the rotation closed the first one.
    Utils::InitLogger(2, folder.c_str(), "zarnocom2.log");
    Utils::Logger* logger = Utils::RotateLog(5, folder, "zarnocom2.log");
    EXPECT_EQ(logger, Utils::theLogger);
    EXPECT_EQ(logger->threshold, 5);
}

}  // namespace
