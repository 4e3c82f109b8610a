// A charting host's session on a loaded plug-in, as the host runs it on its
// user-interface thread: its main window (which receives the plug-in's
// streaming refresh message), the database notifications, the status, and
// quotation arrays per ticker that it keeps up to date through GetQuotesEx.
// Every wait pumps this thread's messages (the plug-in's apartment, its
// timers and the server program's calls arrive through them) and is
// bounded.
#ifndef ZX_TOOLS_AMIHOST_HOST_SESSION_H
#define ZX_TOOLS_AMIHOST_HOST_SESSION_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace AmiHost {

// The message the plug-in's streaming timer sends to the host window.
const UINT kStreamingRefreshMessage = WM_USER + 13000;

// The settings file the plug-in reads beside the host program, written
// with a clear-text password (the plug-in protects it when it reads it).
bool WritePluginSettings(const std::string& host, int port, const std::string& login,
                         const std::string& password, bool logging);

// One ticker's quotations as the host holds them.
struct HostChart {
  std::string ticker;
  int periodicity = 60;
  std::vector<HostQuotation> records = std::vector<HostQuotation>(500);
  int valid = 0;  // records[0 .. valid - 1] are the host's
};

class HostSession {
 public:
  explicit HostSession(PluginHost& plugin);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  HWND Window() const { return window; }
  // Refresh messages received so far.
  int Refreshes() const { return refreshes; }

  // Notify with the reason bits and this session's window.
  int Notify(int reason);
  // The plug-in's status: its short and long messages and code.
  HostPluginStatus Status();
  // Pumps until the status's short message is `text`.
  bool WaitStatus(const char* text, DWORD milliseconds);
  // One GetQuotesEx on the chart's records; updates chart.valid.
  int Refresh(HostChart& chart);
  // Pumps; at every refresh message refreshes the chart, until done(chart)
  // holds.
  bool RefreshUntil(HostChart& chart, const std::function<bool(const HostChart&)>& done,
                    DWORD milliseconds);
  // Pumps until done() holds; false when the time ran out.
  bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds);
  void PumpFor(DWORD milliseconds);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  PluginHost& plugin;
  HWND window = nullptr;
  int refreshes = 0;
};

// The record's date as "YYYY-MM-DD hh:mm:ss".
std::string QuotationDateText(const HostQuotation& record);

}  // namespace AmiHost

#endif
