/*
 * Runs a template dialog by passing the object's address through DialogBoxParamW to the static
 * Procedure, which stores it in the window and forwards initialisation and commands to the virtual
 * hooks. UpdateData calls the derived DoDataExchange in either direction, and OnOK ends the dialog
 * only when that succeeds.
 */
#include "modal_dialog.h"

namespace WinUi {

ModalDialog::ModalDialog(HINSTANCE resources, int templateId, HWND parent)
    : resources(resources), templateId(templateId), parent(parent) {}

INT_PTR ModalDialog::Run() {
  return DialogBoxParamW(resources, MAKEINTRESOURCEW(templateId), parent, Procedure,
                         reinterpret_cast<LPARAM>(this));
}

bool ModalDialog::UpdateData(bool save) {
  DataExchange dx(window, save);
  DoDataExchange(dx);
  return !dx.Failed();
}

bool ModalDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void ModalDialog::OnCommand(int id, int) {
  if (id == IDOK) OnOK();
  else if (id == IDCANCEL) End(IDCANCEL);
}

void ModalDialog::OnOK() {
  if (UpdateData(true)) End(IDOK);
}

INT_PTR CALLBACK ModalDialog::Procedure(HWND window, UINT message, WPARAM wParam,
                                        LPARAM lParam) {
  try {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<ModalDialog*>(lParam);
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      // Must be set before OnInitDialog, whose UpdateData call needs the window handle.
      self->window = window;
      return self->OnInitDialog() ? TRUE : FALSE;
    }
    auto* self = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    // Messages such as WM_SETFONT can arrive before WM_INITDIALOG, when no object is stored yet.
    if (!self) return FALSE;
    if (message == WM_COMMAND) {
      self->OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    }
  } catch (...) {
    // A failed handler leaves the dialog as it was; the user can retry or
    // cancel.
  }
  return FALSE;
}

}  // namespace WinUi
