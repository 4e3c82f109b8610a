/*
 * Writes log entries to one text file for the process. Callers build a message with the number
 * helpers and pass it to PluginLogLine, which drops it unless a log object exists and logging is
 * switched on. Write then adds the date, a high-resolution time and the thread id, and flushes, so
 * entries already written survive a crash of the host.
 */
#include "plugin_log.h"

#include <windows.h>

#include <ctime>
#include <sstream>

#include "plugin_module.h"
#include "plugin_settings.h"

CPluginLog* thePluginLog = nullptr;

CPluginLog::CPluginLog(const std::string& path) : file(std::fopen(path.c_str(), "w")) {}

CPluginLog::~CPluginLog() {
  if (file) std::fclose(file);
}

void CPluginLog::Write(const std::string& message) {
  if (!file) return;
  LARGE_INTEGER counter = {}, frequency = {};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  // Counter ticks divided by ticks per second; a zero frequency gives 0.0 instead of a division by
  // zero.
  const double seconds =
      frequency.QuadPart ? double(counter.QuadPart) / double(frequency.QuadPart) : 0.0;
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  // asctime ends its 24 characters with the line break of the date line.
  const char* date = local ? std::asctime(local) : "??? ??? ?? ??:??:?? ????\n";
  const std::string entry = std::string(date) + " (" + LogDouble(seconds) + ") Thread 0x" +
                            LogHex(GetCurrentThreadId()) + ": " + message + "\n";
  std::fwrite(entry.data(), 1, entry.size(), file);
  std::fflush(file);
}

std::string LogFilePath() {
  // A null module means the executable of the process, so the log lies in the host's folder, not
  // necessarily the plug-in's.
  return ModuleFolder(nullptr) + "ZarnoPlugin.log";
}

void PluginLogLine(const std::string& message) {
  if (thePluginLog && thePluginSettings.logging == 1) thePluginLog->Write(message);
}

std::string LogInt(int value) {
  return std::to_string(value);
}

std::string LogHex(unsigned value) {
  char text[16];
  // A 32-bit value needs at most 8 digits and the terminator, well within the 16 characters.
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

std::string LogDouble(double value) {
  std::ostringstream out;
  // The default stream format keeps six significant digits, so 123456.789 is logged as 123457.
  out << value;
  return out.str();
}
