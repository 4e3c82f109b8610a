// A pop-up menu taken from a menu resource and tracked at a screen point.
#ifndef ZX_WINUI_POPUP_MENU_H
#define ZX_WINUI_POPUP_MENU_H

#include <windows.h>

namespace WinUi {

// Loads menu `menuId` from `resources`, enables `item` in its first
// sub-menu, shows that sub-menu at `at` owned by `owner` (right-button
// tracking, no notifications, the choice returned) and destroys the menu.
// Returns the chosen command, or 0 when the menu was closed without one or
// could not be shown.
UINT TrackResourcePopup(HINSTANCE resources, int menuId, UINT item, HWND owner, POINT at);

}  // namespace WinUi

#endif
