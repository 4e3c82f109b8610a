/*
 * Plays the charting host's user-interface thread around a loaded plug-in. The constructor makes a
 * window whose procedure counts refresh messages, Notify hands that window to the plug-in, and
 * PumpUntil is the loop under the waits, dispatching messages and then testing a condition.
 * RefreshUntil joins these by fetching quotes again when the count has moved. A session has to be
 * used on the thread that created it, since its window's messages reach only that thread.
 */
#include "host_session.h"

#include <cstdio>
#include <cstring>

namespace AmiHost {

namespace {

const wchar_t kWindowClass[] = L"AmiHostMainWindow";

std::string HostFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  // The trailing backslash is kept so a file name can be appended. Without a backslash, npos + 1
  // wraps to 0 and the folder is empty.
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

}  // namespace

bool WritePluginSettings(const std::string& host, int port, const std::string& login,
                         const std::string& password, bool logging) {
  const std::string file = HostFolder() + "ZarnoPlugin.ini";
  const std::string portText = std::to_string(port);
  // The chain stops at the first failed write, and the keys written before it stay in the file.
  return WritePrivateProfileStringA("Network", "Host", host.c_str(), file.c_str()) &&
         WritePrivateProfileStringA("Network", "Port", portText.c_str(), file.c_str()) &&
         WritePrivateProfileStringA("User", "Login", login.c_str(), file.c_str()) &&
         WritePrivateProfileStringA("User", "Password", password.c_str(), file.c_str()) &&
         WritePrivateProfileStringA("User", "Logging", logging ? "1" : "0", file.c_str());
}

HostSession::HostSession(PluginHost& plugin) : plugin(plugin) {
  WNDCLASSW type = {};
  type.lpfnWndProc = WindowProc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kWindowClass;
  // For a second session in the process this call fails because the class exists; the result is
  // ignored and the window is created from the earlier registration.
  RegisterClassW(&type);
  window = CreateWindowExW(0, kWindowClass, L"amihost", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                           nullptr, type.hInstance, nullptr);
  // The static window procedure finds its session through this slot. It is still null for messages
  // sent during creation, hence the null test there.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

HostSession::~HostSession() {
  if (window) DestroyWindow(window);
}

LRESULT CALLBACK HostSession::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kStreamingRefreshMessage) {
    if (auto* session = reinterpret_cast<HostSession*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      ++session->refreshes;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int HostSession::Notify(int reason) {
  return plugin.NotifyReason(reason, window);
}

HostPluginStatus HostSession::Status() {
  return plugin.Status();
}

bool HostSession::WaitStatus(const char* text, DWORD milliseconds) {
  return PumpUntil([&] { return std::strcmp(Status().shortMessage, text) == 0; }, milliseconds);
}

int HostSession::Refresh(HostChart& chart) {
  if (!plugin.GetQuotesEx) return chart.valid;
  // The third argument is the index of the last bar held: -1 for an empty chart, 2 for one with
  // three bars. The result becomes the new count.
  chart.valid = plugin.GetQuotesEx(chart.ticker.c_str(), chart.periodicity, chart.valid - 1,
                                   int(chart.records.size()), chart.records.data(), nullptr);
  return chart.valid;
}

bool HostSession::RefreshUntil(HostChart& chart, const std::function<bool(const HostChart&)>& done,
                               DWORD milliseconds) {
  // Read before the first Refresh, so a message counted during that call still causes another
  // fetch. Several messages dispatched in one round cause a single fetch.
  int seen = refreshes;
  Refresh(chart);
  return PumpUntil(
      [&] {
        if (refreshes != seen) {
          seen = refreshes;
          Refresh(chart);
        }
        return done(chart);
      },
      milliseconds);
}

bool HostSession::PumpUntil(const std::function<bool()>& done, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (GetTickCount() - start >= milliseconds) return done();
    // Waits for input but at most 10 ms, so conditions that change without a message are tested
    // too.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void HostSession::PumpFor(DWORD milliseconds) {
  PumpUntil([] { return false; }, milliseconds);
}

std::string QuotationDateText(const HostQuotation& record) {
  char text[32];
  // The fields are packed by bits: dateHigh 0x7E837A9E gives year 0x7E8 = 2024, month 3, day 15,
  // hour 10 and minute 30. The seconds are the top six bits of dateLow.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", record.dateHigh >> 20,
                (record.dateHigh >> 16) & 0xF, (record.dateHigh >> 11) & 0x1F, (record.dateHigh >> 6) & 0x1F,
                record.dateHigh & 0x3F, record.dateLow >> 26);
  return text;
}

}  // namespace AmiHost
