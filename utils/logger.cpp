// The process-wide log: creation, the level filter, formatting with its
// length limit, and one flushed write per line.
#include "logger.h"

#include <windows.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>
#include <cwchar>
#include <string>

namespace Utils {

// Log lines pass from the level writers or Log through WriteFormatted or WriteFormattedW, which
// filter and format, to WriteLine, which adds time, thread and level name, writes and flushes. The
// shared state is this pointer and the object behind it: InitLogger creates it and CloseLogger
// deletes it, so a Logger pointer kept across CloseLogger must not be used again. Until a file is
// open, writes are dropped.
Logger* theLogger = NULL;

namespace {

const char kLineFormat[] = "%s [TID=%x] - %s : %s \n";
// Room for the longest message plus its terminator: 1023 + 1 = 1024 units.
const int kFormatUnits = kMaxLogMessage + 1;
const int kPathBytes = 1024;

// Local time with microseconds, e.g. "2012-Feb-14 18:16:27.004512"; the
// fraction is left out on a whole second.
std::string TimeText()
{
    return boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time());
}

}  // namespace

// With threshold 3, levels 1 and 2 would pass and LOG_WARN (3) would not; InitLogger replaces this
// value with the caller's level.
Logger::Logger() : threshold(3), format(kLineFormat), file(NULL) {}

Logger::~Logger() {}

void Logger::WriteLine(int level, const char* message, const char* levelName)
{
    if (level >= threshold || file == NULL)
        return;
    if (message == NULL)
        message = "";
    if (levelName == NULL)
        levelName = "";
    const std::string time = TimeText();
    const unsigned int thread = GetCurrentThreadId();
    // The whole line goes out in one write, so the stream's own lock keeps a
    // line from being split by another thread's line.
    char line[kFormatUnits + 256];
    // snprintf returns the full length without the terminator, even when the text was cut. The
    // buffer holds 1024 + 256 = 1280 bytes, so a length of 1279 fits and 1280 takes the heap
    // branch.
    const int length = snprintf(line, sizeof line, format, time.c_str(), thread, levelName, message);
    if (length < 0)
        return;
    if (static_cast<size_t>(length) < sizeof line) {
        fwrite(line, 1, length, file);
    } else {
        // The extra byte takes snprintf's terminator; fwrite below leaves it out of the file. Wide
        // messages can get here, since 1023 wide units may become more bytes in a multi-byte code
        // page.
        std::string longLine(length + 1, '\0');
        snprintf(&longLine[0], longLine.size(), format, time.c_str(), thread, levelName, message);
        fwrite(longLine.data(), 1, length, file);
    }
    fflush(file);
}

void Logger::WriteFormatted(int level, const char* messageFormat, const char* levelName, va_list args)
{
    // A filtered line costs no formatting: the data source logs every quote.
    if (level >= threshold || file == NULL)
        return;
    char message[kFormatUnits];
    message[0] = '\0';
    const int length = vsnprintf(message, sizeof message, messageFormat, args);
    message[kMaxLogMessage] = '\0';
    // The notice uses the same level as the message, so it passes the same filter, and it comes
    // before the cut text. A length of 1023 is written whole; 1024 loses one character and
    // triggers the notice.
    if (length > kMaxLogMessage)
        WriteLine(level, "message truncated", "SYSTEM");
    WriteLine(level, message, levelName);
}

void Logger::WriteFormattedW(int level, const wchar_t* messageFormat, const wchar_t* levelName, va_list args)
{
    if (level >= threshold || file == NULL)
        return;
    wchar_t message[kFormatUnits];
    message[0] = L'\0';
    // Serves as a marker for the test below: a -1 with this unit still zero is not taken as
    // overflow, while a -1 with it overwritten means the buffer was filled.
    message[kMaxLogMessage] = L'\0';
    // The Windows runtime's formatter: "%s" is a wide string in a wide
    // format. It returns -1 when the text does not fit, after filling the
    // whole buffer.
    const int length = _vsnwprintf(message, kFormatUnits, messageFormat, args);
    // Exactly 1024 characters fill the buffer without a terminator and return 1024, so the first
    // condition catches that case; longer texts return -1 and are caught by the second.
    const bool truncated = length > kMaxLogMessage || (length < 0 && message[kMaxLogMessage] != L'\0');
    // A filled buffer has no terminator, and ToNarrow measures the text with wcslen, so it must be
    // restored before the conversion.
    message[kMaxLogMessage] = L'\0';
    if (truncated)
        WriteLine(level, "message truncated", "SYSTEM");
    // The temporary strings live until the end of this statement, which keeps both c_str()
    // pointers valid during the call.
    WriteLine(level, ToNarrow(message, kAnsiCodePage).c_str(), ToNarrow(levelName, kAnsiCodePage).c_str());
}

Logger* InitLogger(int level, const char* directory, const char* fileName)
{
    if (theLogger != NULL) {
        LogWarn(theLogger, "Reinitializing logger. command ignored");
        return theLogger;
    }
    Logger* logger = new Logger();
    logger->threshold = level;
    // Published before the file is opened, so the early return for an overlong path still leaves a
    // usable logger that drops its lines.
    theLogger = logger;

    if (directory == NULL)
        directory = "";
    if (fileName == NULL)
        fileName = "";
    const size_t directoryLength = strlen(directory);
    const bool hasSeparator =
        directoryLength > 0 && (directory[directoryLength - 1] == '/' || directory[directoryLength - 1] == '\\');
    char path[kPathBytes];
    // An empty directory also gets the separator: "" and "a.log" give "/a.log".
    const int pathLength = snprintf(path, sizeof path, "%s%s%s", directory, hasSeparator ? "" : "/", fileName);
    // A length of 1024 or more means the path was cut, and opening it would create a file under
    // the wrong name.
    if (pathLength < 0 || pathLength >= kPathBytes)
        return logger;
    logger->file = fopen(path, "w");
    return logger;
}

void CloseLogger()
{
    Logger* logger = theLogger;
    if (logger == NULL)
        return;
    if (logger->file != NULL)
        fclose(logger->file);
    logger->file = NULL;
    // Must be cleared, because InitLogger refuses to create a logger while one is set; RotateLog
    // relies on this to open its new file.
    theLogger = NULL;
    delete logger;
}

Logger* GetLogger()
{
    return theLogger;
}

// A variadic function cannot forward its "..." directly, so each generated writer wraps the
// arguments in a va_list and ends it after the call.
#define ZX_DEFINE_LOG_WRITER(name, level, levelName)                   \
    void name(Logger* logger, const char* format, ...)                 \
    {                                                                  \
        va_list args;                                                  \
        va_start(args, format);                                        \
        logger->WriteFormatted(level, format, levelName, args);        \
        va_end(args);                                                  \
    }

#define ZX_DEFINE_LOG_WRITER_W(name, level, levelName)                 \
    void name(Logger* logger, const wchar_t* format, ...)              \
    {                                                                  \
        va_list args;                                                  \
        va_start(args, format);                                        \
        logger->WriteFormattedW(level, format, levelName, args);       \
        va_end(args);                                                  \
    }

void Log(int level, const char* format, ...)
{
    // Indexed by level; the empty entry fills index 0, and the range check below keeps the index
    // within 1 to 4.
    static const char* const kLevelNames[] = {"", "FATAL ERROR", "ERROR", "WARN", "INFO"};
    Logger* logger = theLogger;
    if (!logger || level < LOG_FATAL || level > LOG_INFO)
        return;
    va_list args;
    va_start(args, format);
    logger->WriteFormatted(level, format, kLevelNames[level], args);
    va_end(args);
}

ZX_DEFINE_LOG_WRITER(LogFatal, LOG_FATAL, "FATAL ERROR")
ZX_DEFINE_LOG_WRITER(LogError, LOG_ERROR, "ERROR")
ZX_DEFINE_LOG_WRITER(LogWarn, LOG_WARN, "WARN")
ZX_DEFINE_LOG_WRITER(LogInfo, LOG_INFO, "INFO")
ZX_DEFINE_LOG_WRITER_W(LogErrorW, LOG_ERROR, L"ERROR")
ZX_DEFINE_LOG_WRITER_W(LogInfoW, LOG_INFO, L"INFO")

}  // namespace Utils
