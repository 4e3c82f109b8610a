/*
 * Finds the folder of a module's file, keeping the trailing separator so that a file name can be
 * appended directly; the result is empty on failure.
 */
#include "plugin_module.h"

#include <vector>

std::string ModuleFolder(HMODULE module) {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(module, path.data(), DWORD(path.size()));
    if (n == 0) return std::string();
    // A truncated path returns the full buffer size, so only a smaller count means the whole path
    // fitted.
    if (n < path.size()) break;
    path.resize(path.size() * 2);
  }
  std::string folder(path.data());
  const size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}
