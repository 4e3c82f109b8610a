// The settings map: lookup, and parameter sets applied through
// ConfigureSettings (what IServerControl::ConfigureServer does).
#include "settings.h"

#include <gtest/gtest.h>

namespace {

// The map is global to the process. Clearing it on both sides keeps a test from seeing or leaving
// entries.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { theSettings.clear(); }
    void TearDown() override { theSettings.clear(); }
};

TEST_F(SettingsTest, MissingKeyReadsEmptyAndIsNotInserted)
{
    EXPECT_EQ(GetSetting("logFilePath"), "");
    EXPECT_TRUE(theSettings.empty());
}

TEST_F(SettingsTest, ParameterSetStoresTrimmedPairsOnly)
{
    theSettings.insert({"logFilePath", "C:\\logs"});
    theSettings.insert({"logLevel", "2"});
    // Stored are "logLevel", "pingTimeout" and "LogLevel", as keys are case-sensitive. "a=b=c" has
    // two equal signs and "x" has none, so both are skipped. With the untouched "logFilePath" the
    // map holds four entries.
    EXPECT_EQ(ConfigureSettings(L"logLevel = 5 ; pingTimeout=10;a=b=c;LogLevel=9;x"), 3);
    EXPECT_EQ(GetSetting("logLevel"), "5");
    EXPECT_EQ(GetSetting("pingTimeout"), "10");
    EXPECT_EQ(GetSetting("LogLevel"), "9");
    EXPECT_EQ(GetSetting("logFilePath"), "C:\\logs");
    EXPECT_EQ(GetSetting("a"), "");
    EXPECT_EQ(theSettings.size(), 4u);
}

TEST_F(SettingsTest, NullOrEmptySetChangesNothing)
{
    theSettings.insert({"logLevel", "2"});
    EXPECT_EQ(ConfigureSettings(nullptr), 0);
    EXPECT_EQ(ConfigureSettings(L""), 0);
    EXPECT_EQ(theSettings.size(), 1u);
    EXPECT_EQ(GetSetting("logLevel"), "2");
}

TEST_F(SettingsTest, EmptyKeyAndEmptyValueAreStoredAsTheyCome)
{
    ConfigureSettings(L"logFilePath=;=orphan");
    // GetSetting returns an empty text for a missing key too, so only count() proves that the key
    // was stored.
    EXPECT_EQ(theSettings.count("logFilePath"), 1u);
    EXPECT_EQ(GetSetting("logFilePath"), "");
    EXPECT_EQ(GetSetting(""), "orphan");
}

}  // namespace
