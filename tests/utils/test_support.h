// Helpers for tests that write files: a fresh folder under the temporary
// folder, and whole-file reads.
#ifndef ZX_TESTS_UTILS_TEST_SUPPORT_H
#define ZX_TESTS_UTILS_TEST_SUPPORT_H

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zxtest {

// Creates an empty folder of its own under the temporary folder; the path
// has no trailing separator.
inline std::string MakeTempFolder(const char* tag)
{
    static int serial = 0;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    std::string path;
    for (;;) {
        path = std::string(base) + "zx-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++serial);
        if (CreateDirectoryA(path.c_str(), NULL))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::string();
    }
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path.c_str(), std::ios::binary);
    out << content;
}

// The lines of a text file written in text mode, without their "\r\n".
inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    const std::string text = ReadFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Names of the files in folder that begin with prefix.
inline std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\" + prefix + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        // Windows lets "name.*" match "name" itself: keep true prefixes only.
        const std::string name = data.cFileName;
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
}

}  // namespace zxtest

#endif
