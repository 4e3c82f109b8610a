// The plug-in's files as the tests see them: the folder of the host program
// (the test program), where the settings file and the log live, and the
// log's messages read back.
#ifndef ZX_TESTS_AMIPLUGIN_PLUGIN_TEST_SUPPORT_H
#define ZX_TESTS_AMIPLUGIN_PLUGIN_TEST_SUPPORT_H

#include <windows.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace plugintest {

// The host program's folder with a trailing backslash.
inline std::string HostFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Each entry of the log is two lines (the date, then the time, the thread
// and ": " with the message); the messages in order.
inline std::vector<std::string> LogMessages(const std::string& path) {
  std::vector<std::string> messages;
  const std::vector<std::string> lines = zxtest::ReadLines(path);
  for (size_t i = 1; i < lines.size(); i += 2) {
    const size_t at = lines[i].find(": ");
    messages.push_back(at == std::string::npos ? lines[i] : lines[i].substr(at + 2));
  }
  return messages;
}

}  // namespace plugintest

#endif
