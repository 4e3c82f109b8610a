// The log line format, the level filter, the length limit, creation and
// closing of the process-wide logger, checked on real files.
#include "logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

// Checks the logger by writing through its narrow and wide functions and reading the file back.
// The fixture gives each test its own folder and closes the process-wide logger around it, because
// InitLogger ignores a request while one is open. Lines splits the file and Parse takes each line
// apart, so tests compare thread, level name and message instead of raw text. Most reads happen
// while the logger still holds the file open, so they also require each line to have reached the
// file when the log call returns.
const char kLogName[] = "test.log";

// <time> [TID=<hex>] - <level name> : <message> (the "\r\n" already split off).
const std::regex kLine(
    R"(^(\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})?) )"
    R"(\[TID=([0-9a-f]+)\] - ([A-Z ]+) : ([\s\S]*) $)");

struct ParsedLine {
    bool ok;
    std::string tid, levelName, message;
};

ParsedLine Parse(const std::string& line)
{
    // Groups 1 to 3 are the time, its month and the optional fraction, so the useful fields start
    // at 4. The match points into line, and the result copies the text out. A mismatch gives empty
    // fields, which a caller that skips ok sees as an empty message.
    std::smatch m;
    if (!std::regex_match(line, m, kLine))
        return {false, "", "", ""};
    return {true, m[4], m[5], m[6]};
}

// Lower case without leading zeros, the form in which the log line shows the thread id.
std::string Hex(unsigned int value)
{
    char text[16];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Utils::CloseLogger();
        folder = zxtest::MakeTempFolder("log");
        ASSERT_FALSE(folder.empty());
        path = folder + "/" + kLogName;
    }
    void TearDown() override { Utils::CloseLogger(); }

    Utils::Logger* Open(int level) { return Utils::InitLogger(level, folder.c_str(), kLogName); }
    std::vector<std::string> Lines() { return zxtest::ReadLines(path); }

    std::string folder, path;
};

TEST_F(LoggerTest, LineHasTimeThreadLevelNameAndMessage)
{
    Utils::Logger* log = Open(5);
    ASSERT_EQ(log, Utils::theLogger);
    ASSERT_EQ(log, Utils::GetLogger());
    Utils::LogFatal(log, "fatal %d", 1);
    Utils::LogError(log, "error %s", "two");
    Utils::LogWarn(log, "warn %u", 3u);
    Utils::LogInfo(log, "info %c", '4');
    // In Microsoft's wide formatting %s takes a wide string, just like %ls, and both spellings are
    // checked here.
    Utils::LogErrorW(log, L"wide error %s", L"five");
    Utils::LogInfoW(log, L"wide info %ls %d", L"six", 6);

    // Read as raw bytes, since Lines would strip the line ending under test. The space before it
    // belongs to the line format.
    const std::string raw = zxtest::ReadFile(path);
    EXPECT_NE(raw.find(" : fatal 1 \r\n"), std::string::npos) << "text mode turns \\n into \\r\\n";
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 6u) << raw;
    const char* names[] = {"FATAL ERROR", "ERROR", "WARN", "INFO", "ERROR", "INFO"};
    const char* messages[] = {"fatal 1", "error two", "warn 3", "info 4", "wide error five", "wide info six 6"};
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine line = Parse(lines[i]);
        ASSERT_TRUE(line.ok) << lines[i];
        EXPECT_EQ(line.tid, Hex(GetCurrentThreadId()));
        EXPECT_EQ(line.levelName, names[i]);
        EXPECT_EQ(line.message, messages[i]);
    }
}

TEST_F(LoggerTest, LineIsWrittenOnlyBelowThreshold)
{
    for (int threshold = 0; threshold <= 5; ++threshold) {
        // Closing first is what lets the new threshold take effect, and reopening empties the
        // file, so each round sees only its own lines.
        Utils::CloseLogger();
        Utils::Logger* log = Open(threshold);
        Utils::LogFatal(log, "1");
        Utils::LogError(log, "2");
        Utils::LogWarn(log, "3");
        Utils::LogInfo(log, "4");
        Utils::LogErrorW(log, L"2w");
        Utils::LogInfoW(log, L"4w");
        std::string written;
        for (const std::string& line : Lines())
            written += Parse(line).message + " ";
        // The first character of each message is its level number: 1 fatal, 2 error, 3 warning, 4
        // info. A line is written when that number is below the threshold, so 3 gives "1 2 2w ", 0
        // and 1 give nothing and 5 gives everything.
        std::string expected;
        for (const char* level : {"1", "2", "3", "4", "2w", "4w"})
            if (level[0] - '0' < threshold)
                expected += std::string(level) + " ";
        EXPECT_EQ(written, expected) << "threshold " << threshold;
    }
}

TEST_F(LoggerTest, MessageOf1024OrMoreIsCutAfterNotice)
{
    struct Case {
        size_t length;
        bool truncated;
    } cases[] = {{1022, false}, {1023, false}, {1024, true}, {1025, true}, {5000, true}};
    for (const Case& c : cases) {
        for (bool wide : {false, true}) {
            Utils::CloseLogger();
            Utils::Logger* log = Open(5);
            // A running alphabet, unlike one repeated letter, shows text that was shifted or lost.
            // It is plain ASCII, so widening it character by character for the wide call is exact.
            std::string message;
            for (size_t i = 0; i < c.length; ++i)
                message += static_cast<char>('a' + i % 26);
            if (wide)
                Utils::LogInfoW(log, L"%ls", std::wstring(message.begin(), message.end()).c_str());
            else
                Utils::LogInfo(log, "%s", message.c_str());
            const std::vector<std::string> lines = Lines();
            const std::string label = std::to_string(c.length) + (wide ? " wide" : " narrow");
            ASSERT_EQ(lines.size(), c.truncated ? 2u : 1u) << label;
            if (c.truncated) {
                const ParsedLine notice = Parse(lines[0]);
                EXPECT_EQ(notice.levelName, "SYSTEM") << label;
                EXPECT_EQ(notice.message, "message truncated") << label;
            }
            // The message line comes last, after any notice. At most 1023 characters survive, and
            // substr returns shorter messages whole: 1023 passes untouched, while 1024 loses one
            // character and gains the notice.
            const ParsedLine line = Parse(lines.back());
            ASSERT_TRUE(line.ok) << label;
            EXPECT_EQ(line.levelName, "INFO") << label;
            EXPECT_EQ(line.message, message.substr(0, 1023)) << label;
        }
    }
}

TEST_F(LoggerTest, TruncationNoticeFollowsTheMessagesLevel)
{
    // A threshold of 2 admits only fatal lines, so the long error must leave neither its text nor
    // a notice behind.
    Utils::Logger* log = Open(2);
    const std::string message(2000, 'x');
    Utils::LogError(log, "%s", message.c_str());
    EXPECT_TRUE(Lines().empty());
    Utils::LogFatal(log, "%s", message.c_str());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Parse(lines[0]).levelName, "SYSTEM");
}

TEST_F(LoggerTest, OutsideTextAsArgumentIsWrittenLiterally)
{
    Utils::Logger* log = Open(5);
    const char* hostile = "%s%s%n%x %d";
    Utils::LogInfo(log, "%s", hostile);
    Utils::LogInfoW(log, L"%ls", L"%s%n");
    // WriteLine takes finished text, not a format, so its percent signs must come out as they are.
    log->WriteLine(Utils::LOG_INFO, "100% %d direct", "INFO");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Parse(lines[0]).message, hostile);
    EXPECT_EQ(Parse(lines[1]).message, "%s%n");
    EXPECT_EQ(Parse(lines[2]).message, "100% %d direct");
}

TEST_F(LoggerTest, DirectoryWithOrWithoutSeparatorOpensFileInIt)
{
    for (const std::string& directory : {folder, folder + "\\", folder + "/"}) {
        Utils::CloseLogger();
        // Without this, the line left by the previous round would satisfy the check even if the
        // file had been opened somewhere else.
        DeleteFileA(path.c_str());
        Utils::Logger* log = Utils::InitLogger(5, directory.c_str(), kLogName);
        ASSERT_NE(log->file, nullptr) << directory;
        Utils::LogInfo(log, "here");
        EXPECT_EQ(Lines().size(), 1u) << directory;
    }
}

TEST_F(LoggerTest, PathOf1024BytesOrMoreOpensNoFile)
{
    // The name alone reaches 1024 bytes, before the folder and file name are added. The logger
    // object is still created, with a null file, and logging to it drops the line.
    const std::string tooLong = folder + "\\" + std::string(1024, 'd');
    Utils::Logger* log = Utils::InitLogger(5, tooLong.c_str(), kLogName);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->file, nullptr);
    Utils::LogFatal(log, "dropped");
    Utils::CloseLogger();
    EXPECT_EQ(Utils::theLogger, nullptr);
}

TEST_F(LoggerTest, UnopenableFileLeavesLoggerWithoutFile)
{
    // The logger does not create a missing folder. As with a path that is too long, callers get a
    // usable object and have to look at file to notice the failure.
    const std::string missing = folder + "\\no-such-folder";
    Utils::Logger* log = Utils::InitLogger(5, missing.c_str(), kLogName);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->file, nullptr);
    Utils::LogFatal(log, "dropped");
    Utils::CloseLogger();
    EXPECT_EQ(Utils::theLogger, nullptr);
}

TEST_F(LoggerTest, SecondInitKeepsFirstLoggerAndWarns)
{
    // The warning has level 3 and goes through the first logger, so it needs a threshold of at
    // least 4 to show up.
    Utils::Logger* first = Open(4);
    const std::string otherFolder = zxtest::MakeTempFolder("log2");
    Utils::Logger* second = Utils::InitLogger(1, otherFolder.c_str(), kLogName);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->threshold, 4);
    EXPECT_FALSE(zxtest::FileExists(otherFolder + "\\" + kLogName));
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Parse(lines[0]).levelName, "WARN");
    EXPECT_EQ(Parse(lines[0]).message, "Reinitializing logger. command ignored");

    // At a threshold of 3 the warning itself is filtered out.
    Utils::CloseLogger();
    Open(3);
    Utils::InitLogger(5, folder.c_str(), kLogName);
    EXPECT_EQ(Utils::theLogger->threshold, 3);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(LoggerTest, ReopenTruncatesTheFile)
{
    Utils::LogFatal(Open(5), "old");
    Utils::CloseLogger();
    // The second Open must start the file afresh, otherwise "old" would be the first of two lines.
    Utils::LogFatal(Open(5), "new");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Parse(lines[0]).message, "new");
}

TEST_F(LoggerTest, LinesOfConcurrentThreadsStayWhole)
{
    Utils::Logger* log = Open(5);
    const int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it. Each thread
    // fills its lines with its own letter, and about 300 characters stay well under the length
    // limit, so no notices disturb the count.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([log, t] {
            const std::string filler(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                Utils::LogInfo(log, "%d %d %s", t, i, filler.c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = Lines();
    // 4 threads with 200 lines each must give exactly 800 lines. The order among threads is left
    // open.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines)
        ASSERT_TRUE(Parse(line).ok) << line.substr(0, 120);
}

}  // namespace
