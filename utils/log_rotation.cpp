// Log rotation shared by the server program and the client library.
#include "log_rotation.h"

#include <windows.h>

namespace Utils {

namespace {

// Enough for many rotations within one second; beyond that the old log is
// overwritten, as it always was before this counter existed.
const int kMaxRotationCounter = 999;

bool PathExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string RotatedLogName(const std::string& logPath, const std::tm& when)
{
    char stamp[64];
    if (strftime(stamp, sizeof stamp, ".%Y-%m-%d_%H%M%S", &when) == 0)
        return std::string();
    const std::string name = logPath + stamp;
    if (!PathExists(name))
        return name;
    for (int counter = 1; counter <= kMaxRotationCounter; ++counter) {
        const std::string numbered = name + "." + std::to_string(counter);
        if (!PathExists(numbered))
            return numbered;
    }
    return std::string();
}

Logger* RotateLog(int level, const std::string& folder, const char* fileName)
{
    CloseLogger();
    const std::string directory = folder + "\\";
    const std::string logPath = directory + (fileName ? fileName : "");
    if (PathExists(logPath)) {
        const std::time_t now = std::time(NULL);
        const std::tm* local = std::localtime(&now);
        if (local != NULL) {
            const std::string rotated = RotatedLogName(logPath, *local);
            if (!rotated.empty())
                MoveFileA(logPath.c_str(), rotated.c_str());
        }
    }
    return InitLogger(level, directory.c_str(), fileName);
}

}  // namespace Utils
