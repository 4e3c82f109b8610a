/*
 * Moves the settings between the profile file and a PluginSettings value. ReadSettings takes each
 * text through a fixed 40-byte buffer, except the password, which is read at any length,
 * unprotected and then cut to the same limit. WriteSettings goes the other way and protects the
 * password first. Neither touches thePluginSettings; they work on the path and value they are
 * given.
 */
#include "plugin_settings.h"

#include <windows.h>

#include <string>

#include "plugin_module.h"
#include "protected_text.h"

const char kDefaultHost[] = "127.0.0.1";
PluginSettings thePluginSettings;

namespace {

// A text value as the profile functions give it into a 40-byte buffer.
std::string ReadText(const char* section, const char* key, const char* fallback,
                     const std::string& path) {
  char buffer[kSettingTextLimit + 1] = {};
  GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, path.c_str());
  return buffer;
}

// The stored password is read whole: its protected form is far longer than
// the password.
std::string ReadWhole(const char* section, const char* key, const std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    DWORD n = GetPrivateProfileStringA(section, key, "", &buffer[0], DWORD(buffer.size()),
                                       path.c_str());
    // A cut value returns the buffer size less one, so 255 from 256 bytes means it may be
    // incomplete and the read is repeated with 512.
    if (n + 1 < buffer.size()) return buffer.substr(0, n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string SettingsFilePath() {
  return ModuleFolder(nullptr) + "ZarnoPlugin.ini";
}

PluginSettings ReadSettings(const std::string& path, SettingsReadNotes* notes) {
  SettingsReadNotes local;
  // The notes are only ever set, not cleared, so a caller passes a fresh object.
  SettingsReadNotes& found = notes ? *notes : local;
  PluginSettings s;
  s.host = ReadText("Network", "Host", kDefaultHost, path);
  const int port = int(GetPrivateProfileIntA("Network", "Port", kDefaultPort, path.c_str()));
  // A refused port such as 70000 leaves s.port at its default of 8090 and is only noted.
  if (port >= 1 && port <= 65535) {
    s.port = port;
  } else {
    found.portRefused = true;
    found.refusedPort = port;
  }
  s.login = ReadText("User", "Login", "", path);
  const std::string stored = ReadWhole("User", "Password", path);
  // A value that does not unprotect is taken as clear text. It is cut to 39 characters before
  // being protected, so the file holds the same password that is used now.
  if (!UnprotectForUser(stored, s.password)) {
    s.password = stored;
    if (!stored.empty()) {
      found.passwordWasClear = true;
      if (s.password.size() > kSettingTextLimit) s.password.resize(kSettingTextLimit);
      const std::string protectedForm = ProtectForUser(s.password);
      if (!protectedForm.empty())
        WritePrivateProfileStringA("User", "Password", protectedForm.c_str(), path.c_str());
    }
  }
  if (s.password.size() > kSettingTextLimit) s.password.resize(kSettingTextLimit);
  s.logging = int(GetPrivateProfileIntA("User", "Logging", 1, path.c_str()));
  return s;
}

bool WriteSettings(const std::string& path, const PluginSettings& s) {
  const char* file = path.c_str();
  const std::string port = std::to_string(s.port);
  const std::string logging = std::to_string(s.logging);
  const std::string password = ProtectForUser(s.password);
  bool ok = WritePrivateProfileStringA("Network", "Host", s.host.c_str(), file) != FALSE;
  // The write stands before "&& ok" so that an earlier failure does not skip it: every remaining
  // key is still tried.
  ok = WritePrivateProfileStringA("Network", "Port", port.c_str(), file) != FALSE && ok;
  ok = WritePrivateProfileStringA("User", "Login", s.login.c_str(), file) != FALSE && ok;
  // Without its protected form the stored password is left as it was
  // rather than replaced by an empty one.
  if (password.empty() && !s.password.empty()) ok = false;
  else ok = WritePrivateProfileStringA("User", "Password", password.c_str(), file) != FALSE && ok;
  ok = WritePrivateProfileStringA("User", "Logging", logging.c_str(), file) != FALSE && ok;
  return ok;
}
