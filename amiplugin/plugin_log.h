// The plug-in's own text log ("ZarnoPlugin.log" beside the settings file).
// Each entry takes two lines: the local date, then the performance-counter
// seconds, the thread id and the message. Callers write only when the
// setting Logging is 1. Host thread only; no lock.
#ifndef ZX_AMIPLUGIN_PLUGIN_LOG_H
#define ZX_AMIPLUGIN_PLUGIN_LOG_H

#include <cstdio>
#include <string>

class CPluginLog {
 public:
  // Opens (empties) the file; without it every Write does nothing.
  explicit CPluginLog(const std::string& path);
  ~CPluginLog();
  CPluginLog(const CPluginLog&) = delete;
  CPluginLog& operator=(const CPluginLog&) = delete;

  bool IsOpen() const { return file != nullptr; }
  // Writes one entry and flushes it.
  void Write(const std::string& message);

 private:
  FILE* file;
};

// The one log of the process, or null (made by Init, freed by Release).
extern CPluginLog* thePluginLog;

// The log file's full path: beside the settings file.
std::string LogFilePath();

// Writes message to the process log when Logging is 1 and a log exists.
void PluginLogLine(const std::string& message);

// Number texts of log lines.
std::string LogInt(int value);      // "%d"
std::string LogHex(unsigned value); // "%X"
std::string LogDouble(double value); // as a stream writes it by default

#endif
