// Moving values between a dialog's controls and variables, in one
// direction at a time, with validation: the plain Win32 form of the
// framework-style data exchange. A dialog calls the exchange functions in
// control order; after the first failure the rest do nothing, so the caller
// sees one warning and the focus on the failing control.
#ifndef ZX_WINUI_DATA_EXCHANGE_H
#define ZX_WINUI_DATA_EXCHANGE_H

#include <windows.h>

#include <string>

namespace WinUi {

class DataExchange {
 public:
  // save: controls to variables (and validate); otherwise variables to
  // controls. Texts are in the ANSI code page.
  DataExchange(HWND dialog, bool save);

  bool Saving() const { return save; }
  bool Failed() const { return failedControl != 0; }
  // The id of the control that failed, or 0.
  int FailedControl() const { return failedControl; }

  void Text(int control, std::string& value);
  // A whole decimal number (optional sign, surrounding blanks allowed).
  void Int(int control, int& value);
  // Validation only: value must lie in [low, high].
  void IntRange(int control, int value, int low, int high);
  // Checked exactly when value is 1; saved as 1 when checked, else 0.
  void Check(int control, int& value);

 private:
  // Shows the warning once, puts the focus on the control and stops the
  // exchange.
  void Fail(int control, const std::string& warning);

  HWND dialog;
  bool save;
  int failedControl = 0;
};

// Parses a whole decimal number that fits an int; false for anything else.
bool ParseInt(const std::string& text, int& value);

}  // namespace WinUi

#endif
