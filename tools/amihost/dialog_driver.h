// Drives a modal dialog that another thread of this process runs, the way
// a user would: finds it among that thread's windows, types into its
// controls, presses its buttons and reads the message boxes it shows. Every
// wait is bounded, so a dialog that never appears fails a test instead of
// hanging it.
#ifndef ZX_TOOLS_AMIHOST_DIALOG_DRIVER_H
#define ZX_TOOLS_AMIHOST_DIALOG_DRIVER_H

#include <windows.h>

#include <string>

namespace AmiHost {

const DWORD kDefaultWaitMs = 5000;

// The first visible dialog-class window of thread that holds a control with
// id `control`, waiting up to waitMs; null when none appears.
HWND WaitForDialog(DWORD thread, int control, DWORD waitMs = kDefaultWaitMs);
// A visible message box (dialog class) owned by owner; null when none
// appears within waitMs.
HWND WaitForMessageBox(HWND owner, DWORD waitMs = kDefaultWaitMs);
// A visible pop-up menu window of thread; null when none appears.
HWND WaitForMenu(DWORD thread, DWORD waitMs = kDefaultWaitMs);
// Posts a key press to a tracked menu, as the keyboard sends it.
void PressMenuKey(HWND menu, WPARAM key);
// True when window is gone (or hidden) within waitMs.
bool WaitForClose(HWND window, DWORD waitMs = kDefaultWaitMs);

std::wstring WindowText(HWND window);
std::wstring ControlText(HWND dialog, int control);
void SetControlText(HWND dialog, int control, const std::wstring& text);
bool IsChecked(HWND dialog, int control);
void SetChecked(HWND dialog, int control, bool checked);
// Posts the button's click to the dialog, as pressing it does.
void PressButton(HWND dialog, int button);
// The texts of a message box's static controls, joined with line breaks.
std::wstring MessageBoxText(HWND box);
// True when control gets the keyboard focus of its thread within waitMs.
// Wine without a window manager may hold a closing window's thread about
// two seconds, so allow more than that.
bool WaitForFocus(HWND control, DWORD waitMs = kDefaultWaitMs);

}  // namespace AmiHost

#endif
