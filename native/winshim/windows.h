/* Stand-in for the few Windows declarations that the data manager's
 * internal header and its login file use, so that the login reply parser
 * builds natively for fuzzing. Harness only: nothing here runs a window;
 * the fuzz harness defines what the declared functions do. */
#ifndef ZX_WINSHIM_WINDOWS_H
#define ZX_WINSHIM_WINDOWS_H

#include <stdint.h>

typedef void *HWND;
typedef void *HANDLE;
typedef unsigned int UINT;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef unsigned long DWORD;
#define CALLBACK
#define WM_USER 0x0400

typedef void (CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#ifdef __cplusplus
extern "C" {
#endif
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
#ifdef __cplusplus
}
#endif

#endif
