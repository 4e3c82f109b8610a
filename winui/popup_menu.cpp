/*
 * Shows a resource menu and hands the picked command back as the return value instead of messaging
 * the owner.
 */
#include "popup_menu.h"

namespace WinUi {

UINT TrackResourcePopup(HINSTANCE resources, int menuId, UINT item, HWND owner, POINT at) {
  HMENU menu = LoadMenuW(resources, MAKEINTRESOURCEW(menuId));
  if (!menu) return 0;
  UINT chosen = 0;
  if (HMENU popup = GetSubMenu(menu, 0)) {
    EnableMenuItem(popup, item, MF_BYCOMMAND | MF_ENABLED);
    chosen = UINT(TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD,
                                 at.x, at.y, 0, owner, nullptr));
  }
  // This also destroys the sub-menu `popup`.
  DestroyMenu(menu);
  return chosen;
}

}  // namespace WinUi
