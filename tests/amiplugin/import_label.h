// A stand-in for the settings dialog's import label: a message-only window
// that keeps every text set on it, so a test sees the label's sequence.
#ifndef ZX_TESTS_AMIPLUGIN_IMPORT_LABEL_H
#define ZX_TESTS_AMIPLUGIN_IMPORT_LABEL_H

#include <windows.h>

#include <string>
#include <vector>

class RecordingLabel {
 public:
  RecordingLabel() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &RecordingLabel::Procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZxRecordingLabel";
    RegisterClassW(&wc);  // a second registration fails harmlessly
    window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&texts));
  }
  ~RecordingLabel() { DestroyWindow(window); }
  RecordingLabel(const RecordingLabel&) = delete;
  RecordingLabel& operator=(const RecordingLabel&) = delete;

  HWND Window() const { return window; }
  std::vector<std::wstring> texts;

 private:
  static LRESULT CALLBACK Procedure(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_SETTEXT && lp) {
      auto* list = reinterpret_cast<std::vector<std::wstring>*>(GetWindowLongPtrW(w, GWLP_USERDATA));
      if (list) list->push_back(reinterpret_cast<const wchar_t*>(lp));
    }
    return DefWindowProcW(w, message, wp, lp);
  }
  HWND window = nullptr;
};

#endif
