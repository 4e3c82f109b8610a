// Starting a new log file at every connect, keeping the previous one under
// a time-stamped name.
#ifndef ZX_UTILS_LOG_ROTATION_H
#define ZX_UTILS_LOG_ROTATION_H

#include <ctime>
#include <string>

#include "logger.h"

namespace Utils {

// The name the log at logPath is moved to: logPath + when as
// ".%Y-%m-%d_%H%M%S" (e.g. "zarnocom2.log.2012-02-14_181627"). When a file of
// that name exists already (a second rotation within the same second), ".1",
// ".2", ... is appended until a free name is found; an empty text when none
// of them is free.
std::string RotatedLogName(const std::string& logPath, const std::tm& when);

// Closes the logger (when one exists); when folder\fileName exists, moves
// it to RotatedLogName of it and the local time of now (a failed move is not
// reported: the new log then overwrites the old one); then opens the new log
// with InitLogger(level, folder + "\", fileName) and returns it.
Logger* RotateLog(int level, const std::string& folder, const char* fileName);

}  // namespace Utils

#endif
