// The process-wide text log of the server program and the client library.
//
// One Logger per process, reached through Utils::theLogger (null until
// InitLogger, null again after CloseLogger). A line reads
//   <local time> [TID=<thread id, hex>] - <level name> : <message> \n
// and is flushed at once, so a crash loses no written line. A line of level
// L is written only when L is below the threshold (the "logLevel" setting).
//
// Text that comes from outside (COM arguments, server replies, paths) must
// never be a format: pass it as the argument of "%s". The narrow writers are
// checked by the compiler like printf (C99 conversions: "%lld" for 64-bit
// numbers); wide formats follow the Windows runtime (in a wide format "%s"
// and "%ls" take a wide string).
#ifndef ZX_UTILS_LOGGER_H
#define ZX_UTILS_LOGGER_H

#include <cstdarg>
#include <cstdio>

#include "text_convert.h"

#ifdef __MINGW_PRINTF_FORMAT
#define ZX_PRINTF_FORMAT(fmt, args) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, args)))
#elif defined(__GNUC__)
#define ZX_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZX_PRINTF_FORMAT(fmt, args)
#endif

namespace Utils {

// Lower is more severe.
enum LogLevel {
    LOG_FATAL = 1,  // "FATAL ERROR"
    LOG_ERROR = 2,  // "ERROR"
    LOG_WARN = 3,   // "WARN"
    LOG_INFO = 4    // "INFO"
};

// Longest message, in characters, that is written whole; a longer one is
// cut to this length after a "message truncated" line of level name "SYSTEM".
const int kMaxLogMessage = 1023;

class Logger {
public:
    Logger();
    // Does not close the file: CloseLogger does.
    virtual ~Logger();

    // Writes one line when level < threshold and a file is open. message and
    // levelName are written as they are (never used as a format).
    void WriteLine(int level, const char* message, const char* levelName);

    // printf-style formatting into 1024 characters, the truncation rule, then
    // WriteLine. A line that would not be written (its level filtered out,
    // or no file open) is not formatted at all.
    void WriteFormatted(int level, const char* messageFormat, const char* levelName, va_list args)
        ZX_PRINTF_FORMAT(3, 0);

    // The same for a wide format and level name; the message and the level
    // name reach the file in the ANSI code page.
    void WriteFormattedW(int level, const wchar_t* messageFormat, const wchar_t* levelName, va_list args);

    int threshold;       // a line of level L is written only when L < threshold
    const char* format;  // always "%s [TID=%x] - %s : %s \n"
    FILE* file;          // the open log, or null (then every write is dropped)
};

// The one logger of the process, or null.
extern Logger* theLogger;

// Creates the logger once: threshold = level, file = directory + fileName
// (a "/" between them unless the directory ends in "/" or "\"), opened with
// mode "w". A path of 1024 bytes or more, or a failed open, leaves the logger
// without a file. When a logger exists already it only writes the warning
// "Reinitializing logger. command ignored" and is returned unchanged.
Logger* InitLogger(int level, const char* directory, const char* fileName);

// Closes the file (if open), destroys the logger, sets theLogger to null.
// Does nothing when no logger exists.
void CloseLogger();

// theLogger (null when no logger exists).
Logger* GetLogger();

// Level writers. They take the logger first and do not test it for null:
// callers that may run before InitLogger test Utils::theLogger themselves.
void LogFatal(Logger* logger, const char* format, ...) ZX_PRINTF_FORMAT(2, 3);
void LogError(Logger* logger, const char* format, ...) ZX_PRINTF_FORMAT(2, 3);
void LogWarn(Logger* logger, const char* format, ...) ZX_PRINTF_FORMAT(2, 3);
// Writes through the process-wide logger at a level from LOG_FATAL to
// LOG_INFO; nothing when there is no logger yet.
void Log(int level, const char* format, ...) ZX_PRINTF_FORMAT(2, 3);
void LogInfo(Logger* logger, const char* format, ...) ZX_PRINTF_FORMAT(2, 3);
void LogErrorW(Logger* logger, const wchar_t* format, ...);
void LogInfoW(Logger* logger, const wchar_t* format, ...);

}  // namespace Utils

#endif
