// A modal dialog from a dialog template, with the framework-style hooks:
// initialisation, data exchange and command handling. The dialog procedure
// lets no C++ exception escape into the system's message loop.
#ifndef ZX_WINUI_MODAL_DIALOG_H
#define ZX_WINUI_MODAL_DIALOG_H

#include <windows.h>

#include "data_exchange.h"

namespace WinUi {

class ModalDialog {
 public:
  ModalDialog(HINSTANCE resources, int templateId, HWND parent);
  virtual ~ModalDialog() = default;
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // Runs the dialog until it ends; its result (IDOK, IDCANCEL), or -1 when
  // it could not be made.
  INT_PTR Run();

 protected:
  HWND Window() const { return window; }
  void End(INT_PTR result) { EndDialog(window, result); }

  // Moves the values in the given direction; false when a control failed
  // its validation (the warning has been shown).
  bool UpdateData(bool save);

  // Loads the controls; return false when the focus has been set.
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange& dx) = 0;
  // Default: IDOK updates from the controls and ends with IDOK when that
  // passes; IDCANCEL ends with IDCANCEL.
  virtual void OnCommand(int id, int notification);
  virtual void OnOK();

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HINSTANCE resources;
  int templateId;
  HWND parent;
  HWND window = nullptr;
};

}  // namespace WinUi

#endif
