// The settings file as the plug-in reads and writes it, and the protected
// form of its password.
#include <gtest/gtest.h>

#include <windows.h>

#include "plugin_settings.h"
#include "protected_text.h"
#include "test_support.h"

namespace {

// Names a settings file without creating it, so a test that sets nothing reads from a missing
// file. Get and Set use the Windows profile calls directly, which lets a test see the raw stored
// text apart from ReadSettings and WriteSettings.
struct SettingsFile {
  std::string path = zxtest::MakeTempFolder("ami-settings") + "\\ZarnoPlugin.ini";
  std::string Get(const char* section, const char* key) const {
    char buffer[1024] = {};
    // The default text tells a missing key from one stored empty.
    GetPrivateProfileStringA(section, key, "<absent>", buffer, sizeof buffer, path.c_str());
    return buffer;
  }
  void Set(const char* section, const char* key, const std::string& value) const {
    WritePrivateProfileStringA(section, key, value.c_str(), path.c_str());
  }
};

}  // namespace

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  struct Case { std::string bytes; const char* text; };
  // The last case gives its length because a string built from the literal alone would stop at the
  // zero byte. FF FE 00 splits into the six-bit values 63, 63, 56 and 0, hence "//4A".
  const Case cases[] = {{"", ""},       {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\xFE\x00", 3), "//4A"}};
  for (const Case& c : cases) {
    const std::string& bytes = c.bytes;
    EXPECT_EQ(c.text, Base64Encode(bytes));
    std::string back;
    ASSERT_TRUE(Base64Decode(c.text, back)) << c.text;
    EXPECT_EQ(bytes, back);
  }
}

TEST(Base64, RefusesTextThatIsNotWholeBase64) {
  // In order: a length that is no multiple of four, a character outside the alphabet, a single
  // data character (six bits, less than a byte), data after padding, and a space inside.
  for (const char* text : {"abc", "ab!d", "a===", "Zg=a", "Zm9v Zg=="}) {
    // The preset value shows that a refused text leaves the output as it was.
    std::string bytes = "kept";
    EXPECT_FALSE(Base64Decode(text, bytes)) << text;
    EXPECT_EQ("kept", bytes);
  }
}

TEST(ProtectedText, RoundTripsForTheSameUserAndIsNotTheClearText) {
  const std::string stored = ProtectForUser("s3cret-пароль");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(std::string::npos, stored.find("s3cret"));
  std::string back;
  ASSERT_TRUE(UnprotectForUser(stored, back));
  EXPECT_EQ("s3cret-пароль", back);
  // "Zm9v" decodes to "foo", so the refusal has to come from the unprotecting step and not from
  // Base64.
  EXPECT_FALSE(UnprotectForUser("Zm9v", back)) << "Base64 but not protected";
}

TEST(PluginSettings, NoFileGivesTheDefaults) {
  SettingsFile f;
  const PluginSettings s = ReadSettings(f.path);
  EXPECT_EQ(kDefaultHost, s.host);
  EXPECT_EQ(8090, s.port);
  EXPECT_EQ("", s.login);
  EXPECT_EQ("", s.password);
  EXPECT_EQ(1, s.logging);
  EXPECT_FALSE(zxtest::FileExists(f.path)) << "reading writes nothing";
}

TEST(PluginSettings, WrittenSettingsReadBackWithThePasswordProtected) {
  SettingsFile f;
  PluginSettings s;
  s.host = "10.1.2.3";
  // The highest port; held in a signed 16-bit number it would come back as -1.
  s.port = 65535;
  s.login = "trader";
  s.password = "pw 1";
  s.logging = 0;
  ASSERT_TRUE(WriteSettings(f.path, s));
  EXPECT_EQ("65535", f.Get("Network", "Port"));
  EXPECT_EQ("0", f.Get("User", "Logging"));
  // Read from the file itself, since ReadSettings would return the clear text again.
  EXPECT_NE("pw 1", f.Get("User", "Password"));
  const PluginSettings back = ReadSettings(f.path);
  EXPECT_EQ("10.1.2.3", back.host);
  EXPECT_EQ(65535, back.port);
  EXPECT_EQ("trader", back.login);
  EXPECT_EQ("pw 1", back.password);
  EXPECT_EQ(0, back.logging);
}

TEST(PluginSettings, LongTextsAreCutTo39Characters) {
  SettingsFile f;
  const std::string long45(45, 'h');
  f.Set("Network", "Host", long45);
  f.Set("User", "Login", long45);
  // All 45 characters are protected, and the stored form is longer than 39. The limit therefore
  // has to apply to the unprotected password: cutting the stored text would make it undecodable.
  f.Set("User", "Password", ProtectForUser(long45));
  const PluginSettings back = ReadSettings(f.path);
  EXPECT_EQ(std::string(39, 'h'), back.host);
  EXPECT_EQ(std::string(39, 'h'), back.login);
  EXPECT_EQ(std::string(39, 'h'), back.password);
}

TEST(PluginSettings, AClearTextPasswordIsUsedAndRewrittenProtectedAtOnce) {
  SettingsFile f;
  f.Set("User", "Password", "old clear pw");
  SettingsReadNotes notes;
  const PluginSettings s = ReadSettings(f.path, &notes);
  EXPECT_EQ("old clear pw", s.password);
  EXPECT_TRUE(notes.passwordWasClear);
  const std::string stored = f.Get("User", "Password");
  EXPECT_NE("old clear pw", stored);
  std::string back;
  ASSERT_TRUE(UnprotectForUser(stored, back));
  EXPECT_EQ("old clear pw", back);
  // The second read meets the form the first one stored, so the password is the same but the note
  // stays false.
  SettingsReadNotes again;
  EXPECT_EQ("old clear pw", ReadSettings(f.path, &again).password);
  EXPECT_FALSE(again.passwordWasClear);
}

TEST(PluginSettings, PortsOutside16BitsAreRefusedForTheDefault) {
  struct Case { const char* text; int port; bool refused; };
  // 65535 and 65536 stand on either side of the limit. 70000 must not wrap to 70000 - 65536 =
  // 4464, and text without a number is refused like 0.
  const Case cases[] = {{"1", 1, false},       {"65535", 65535, false}, {"0", 8090, true},
                        {"65536", 8090, true}, {"70000", 8090, true},   {"-5", 8090, true},
                        {"abc", 8090, true}};
  for (const Case& c : cases) {
    SettingsFile f;
    f.Set("Network", "Port", c.text);
    SettingsReadNotes notes;
    EXPECT_EQ(c.port, ReadSettings(f.path, &notes).port) << c.text;
    EXPECT_EQ(c.refused, notes.portRefused) << c.text;
  }
}

TEST(PluginSettings, LoggingIsReadAsWritten) {
  // 2 has to come back as 2 and not be reduced to on or off.
  for (const char* text : {"0", "1", "2"}) {
    SettingsFile f;
    f.Set("User", "Logging", text);
    EXPECT_EQ(std::atoi(text), ReadSettings(f.path).logging);
  }
}
