// The plug-in's process-wide settings and the profile file that keeps them
// ("ZarnoPlugin.ini": sections "Network" and "User"). The file lives in the
// host program's own folder, not in whatever folder the host happens to be
// in, so that moving around the file system never reads or writes settings
// (or the password) elsewhere. Host thread only.
#ifndef ZX_AMIPLUGIN_PLUGIN_SETTINGS_H
#define ZX_AMIPLUGIN_PLUGIN_SETTINGS_H

#include <string>

struct PluginSettings {
  std::string host;       // at most 39 characters
  int port = 8090;        // 1 to 65535
  std::string login;      // at most 39 characters
  std::string password;   // clear text, at most 39 characters
  int logging = 1;        // exactly 1: log lines are written
};

// The longest Host, Login or Password kept.
const size_t kSettingTextLimit = 39;
const int kDefaultPort = 8090;
extern const char kDefaultHost[];

extern PluginSettings thePluginSettings;

// What reading the file found that it did not take as written.
struct SettingsReadNotes {
  bool portRefused = false;      // outside 1 to 65535: the default was used
  int refusedPort = 0;
  bool passwordWasClear = false; // stored in clear; rewritten protected
};

// The full path of the settings file: the host program's folder.
std::string SettingsFilePath();

// Reads every setting from the file at path (defaults for absent keys).
// A password found in clear text is written back protected at once.
PluginSettings ReadSettings(const std::string& path, SettingsReadNotes* notes = nullptr);
// Writes all five keys, the password protected. False when the system
// refused a write.
bool WriteSettings(const std::string& path, const PluginSettings& settings);

#endif
