/*
 * Works another thread's windows through plain window calls. The waits hand Poll a small search
 * that it repeats until a handle comes back or the time is up, so success is a handle and a
 * timeout is null. Text and check states go through synchronous calls, while button clicks and
 * menu keys are posted, which leaves the caller free to look for the window that a press opens.
 */
#include "dialog_driver.h"

#include <vector>

namespace AmiHost {

namespace {

const DWORD kPollMs = 20;

bool IsDialogClass(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  // The system gives this class to dialogs and message boxes alike, so callers need a further
  // test, a control id or the owner, to tell them apart.
  return std::wstring(name) == L"#32770";
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  // TRUE keeps the enumeration going; FALSE would end it after the first window.
  return TRUE;
}

std::vector<HWND> ThreadWindows(DWORD thread) {
  std::vector<HWND> windows;
  EnumThreadWindows(thread, CollectWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

template <typename Find>
HWND Poll(DWORD waitMs, Find find) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND found = find()) return found;
    // Unsigned subtraction stays right when the tick count wraps: start 0xFFFFFFF0 and now 0x10
    // give 32 ms. The search has already run by here, so a wait of 0 still makes one attempt.
    if (GetTickCount() - start >= waitMs) return nullptr;
    Sleep(kPollMs);
  }
}

}  // namespace

HWND WaitForDialog(DWORD thread, int control, DWORD waitMs) {
  return Poll(waitMs, [&]() -> HWND {
    for (HWND w : ThreadWindows(thread))
      if (IsWindowVisible(w) && IsDialogClass(w) && GetDlgItem(w, control)) return w;
    return nullptr;
  });
}

HWND WaitForMessageBox(HWND owner, DWORD waitMs) {
  const DWORD thread = GetWindowThreadProcessId(owner, nullptr);
  return Poll(waitMs, [&]() -> HWND {
    for (HWND w : ThreadWindows(thread))
      if (w != owner && IsWindowVisible(w) && IsDialogClass(w) && GetWindow(w, GW_OWNER) == owner)
        return w;
    return nullptr;
  });
}

HWND WaitForMenu(DWORD thread, DWORD waitMs) {
  return Poll(waitMs, [&]() -> HWND {
    // Menus are top-level windows of the system's menu class, which
    // thread enumeration may not list: search the whole desktop.
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"#32768", nullptr)) != nullptr)
      if (IsWindowVisible(w) && GetWindowThreadProcessId(w, nullptr) == thread) return w;
    return nullptr;
  });
}

void PressMenuKey(HWND menu, WPARAM key) {
  PostMessageW(menu, WM_KEYDOWN, key, 1);
  // Bits 30 and 31 mark the key as previously down and now released; the low 1 is the repeat
  // count.
  PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
  Sleep(50);
}

bool WaitForClose(HWND window, DWORD waitMs) {
  return Poll(waitMs, [&]() -> HWND {
           // Poll takes a non-null handle as success, so the old handle value serves here only as
           // a flag.
           return !IsWindow(window) || !IsWindowVisible(window) ? window : nullptr;
         }) != nullptr;
}

std::wstring WindowText(HWND window) {
  std::vector<wchar_t> text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
  GetWindowTextW(window, text.data(), int(text.size()));
  return text.data();
}

std::wstring ControlText(HWND dialog, int control) {
  return WindowText(GetDlgItem(dialog, control));
}

void SetControlText(HWND dialog, int control, const std::wstring& text) {
  SetWindowTextW(GetDlgItem(dialog, control), text.c_str());
}

bool IsChecked(HWND dialog, int control) {
  return SendMessageW(GetDlgItem(dialog, control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetChecked(HWND dialog, int control, bool checked) {
  SendMessageW(GetDlgItem(dialog, control), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void PressButton(HWND dialog, int button) {
  // Posted, not sent: a handler that opens a modal box would hold SendMessage until that box
  // closed.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

std::wstring MessageBoxText(HWND box) {
  std::wstring text;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    if (lstrcmpiW(name, L"Static") != 0) continue;
    const std::wstring part = WindowText(child);
    // An icon is a Static control too but has no text, so it adds no blank line.
    if (part.empty()) continue;
    if (!text.empty()) text += L"\n";
    text += part;
  }
  return text;
}

bool WaitForFocus(HWND control, DWORD waitMs) {
  const DWORD thread = GetWindowThreadProcessId(control, nullptr);
  return Poll(waitMs, [&]() -> HWND {
           GUITHREADINFO info = {};
           // GetGUIThreadInfo fails unless cbSize is set. It is used because GetFocus sees only
           // the calling thread's focus.
           info.cbSize = sizeof info;
           return GetGUIThreadInfo(thread, &info) && info.hwndFocus == control ? control : nullptr;
         }) != nullptr;
}

}  // namespace AmiHost
