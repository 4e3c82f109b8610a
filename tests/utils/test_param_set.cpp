// Parameter-set parsing: separators, trimming, and which items are stored.
#include "param_set.h"

#include <gtest/gtest.h>

namespace {

// Runs parameter texts through ApplyParameterSet and compares both the resulting map and the
// returned count. The table starts each case with an empty map, and the last test starts with a
// filled one to show merging.
struct Case {
    const char* text;
    Utils::ParameterMap expected;
    int stored;
};

TEST(ParameterSet, ParsingTable)
{
    // An item is stored only if it has exactly one '=', so "a=b=c" and "x" are skipped, while a
    // lone "=" stores an empty key and value. White space goes from both ends of key and value but
    // stays inside them. The count is of items stored, not of keys: "a=1;a=2" leaves one entry and
    // returns 2.
    const Case cases[] = {
        {"", {}, 0},
        {";;;", {}, 0},
        {"logLevel=5;pingTimeout=10", {{"logLevel", "5"}, {"pingTimeout", "10"}}, 2},
        {" logLevel = 5 ; pingTimeout=10;", {{"logLevel", "5"}, {"pingTimeout", "10"}}, 2},
        {"\t\r\n\v\fkey\t=\fvalue \r\n", {{"key", "value"}}, 1},
        {"a=b=c", {}, 0},
        {"a=b=c;x;=", {{"", ""}}, 1},
        {"key=", {{"key", ""}}, 1},
        {"=value", {{"", "value"}}, 1},
        {"noequals", {}, 0},
        {"LogLevel=7", {{"LogLevel", "7"}}, 1},
        {"a=1;a=2", {{"a", "2"}}, 2},
        {"path=C:\\x y\\z;k = v w ", {{"path", "C:\\x y\\z"}, {"k", "v w"}}, 2},
        // The no-break space of code page 1251 (0xA0) is no white space of
        // the classic locale and stays in the value.
        {"name=\xa0\xcf\xf0\xe8\xe2\xe5\xf2\xa0", {{"name", "\xa0\xcf\xf0\xe8\xe2\xe5\xf2\xa0"}}, 1},
    };
    for (const Case& c : cases) {
        Utils::ParameterMap target;
        EXPECT_EQ(Utils::ApplyParameterSet(c.text, target), c.stored) << c.text;
        EXPECT_EQ(target, c.expected) << c.text;
    }
}

TEST(ParameterSet, ReplacesExistingKeysAndKeepsOthers)
{
    Utils::ParameterMap target = {{"logLevel", "2"}, {"logFilePath", "C:\\logs"}};
    Utils::ApplyParameterSet("logLevel=5;extra=1", target);
    const Utils::ParameterMap expected = {{"logLevel", "5"}, {"logFilePath", "C:\\logs"}, {"extra", "1"}};
    EXPECT_EQ(target, expected);
}

}  // namespace
