/* Stand-in for the WinSock declarations of the data manager's internal
 * header (see windows.h beside this file). Harness only. */
#ifndef ZX_WINSHIM_WINSOCK_H
#define ZX_WINSHIM_WINSOCK_H

#include <netinet/in.h>
#include <stdint.h>

typedef uintptr_t SOCKET;
#define INVALID_SOCKET ((SOCKET)~0)
#define SOCKET_ERROR (-1)
#define MAXGETHOSTSTRUCT 1024
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

#ifdef __cplusplus
extern "C" {
#endif
int WSAGetLastError(void);
void WSASetLastError(int error);
#ifdef __cplusplus
}
#endif

#endif
