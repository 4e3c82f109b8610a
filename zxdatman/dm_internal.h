/* Internal structures of the data manager: the connection context, the HTTP
 * request object, stream descriptors and listeners. Only zxdatman/ and its
 * tests include this. */
#ifndef ZX_DM_INTERNAL_H
#define ZX_DM_INTERNAL_H

#include <winsock.h>
#include <windows.h>
#include <stdint.h>

#include "zxdatman.h"
#include "dm_list.h"
#include "zbin.h"
#include "dm_stream.h"
#include "dm_login_reply.h"
#include "dm_url.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Window messages of the socket window. */
#define WM_USER_INIT (WM_USER + 0)
#define WM_USER_DNS (WM_USER + 1)
#define WM_USER_SOCK (WM_USER + 2)
#define WM_USER_PRICES (WM_USER + 3)
#define WM_USER_CLOSED (WM_USER + 4)
#define WM_USER_DISCONNECT (WM_USER + 5)

#define DM_PING_TIMER 1
#define DM_LOGIN_TIMER 2 /* bounds the wait for a complete login reply */
#define DM_SOCKET_EVENTS (FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE)

#define DM_RECV_BUFFER 8192

/* dm_http flags. */
#define DM_HTTP_WRITABLE 1
#define DM_HTTP_STATUS_OK 4
#define DM_HTTP_HEADER_ENDED 8
#define DM_HTTP_USER_FLAG 16 /* left to the data callback */
#define DM_HTTP_DESTROYED 0x100 /* destroyed while one of its callbacks ran */

/* Events the window procedure defers while nested, beside the socket
 * events (FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE = 0x33). */
#define DM_DEFERRED_SOCKET_EVENTS 0x33
#define DM_DEFERRED_CLOSED 0x8000 /* WM_USER_CLOSED waits for the outermost call */

typedef struct dm_http dm_http;

typedef void (*dm_http_failure_cb)(zx_dm_connection *dm, void *user, int value, const char *text);
typedef void (*dm_http_connected_cb)(zx_dm_connection *dm, void *user, int zero);
/* Returns the bytes taken (> 0), 0 for more data, or a negative error value.
 * Called once with (NULL, 0) after the server has closed the connection. */
typedef int (*dm_http_data_cb)(zx_dm_connection *dm, void *user, const char *data, int len);
typedef void (*dm_http_header_cb)(zx_dm_connection *dm, void *user, char *name, char *value);

/* One queued request text. */
typedef struct dm_message {
    list_node link;
    uint32_t flags; /* DM_MESSAGE_HOLD */
    int32_t length;
    char *text;
    int32_t sent; /* bytes of text already accepted by send */
} dm_message;
#define DM_MESSAGE_HOLD 1

/* One HTTP/1.0 request on a socket of its own. */
struct dm_http {
    SOCKET socket; /* INVALID_SOCKET when none */
    uint16_t deferred_events;
    uint16_t deferred_error;
    list_node link; /* in the connection's open requests */
    zbin_decoder *decoder; /* NULL for plain bodies */
    uint32_t flags;
    void *user;
    dm_http_failure_cb on_failure;
    dm_http_connected_cb on_connected;
    dm_http_data_cb on_data;
    dm_http_header_cb on_header;
    list_node send_queue;
    int32_t received;
    char buffer[DM_RECV_BUFFER];
    /* Callbacks of this object in progress; a destroy meanwhile only marks
     * it (DM_HTTP_DESTROYED) and the transport frees it when they return. */
    int32_t busy;
};

struct zx_dm_connection {
    HWND window;
    int32_t nesting;
    int32_t state;
    int32_t error_line;
    zx_dm_status_callback status_cb;
    void *user;
    char host[128];
    char login[64];
    char password[64];
    char reason[256];
    int32_t port; /* host order, for the request headers */
    struct sockaddr_in server_address;
    HANDLE lookup;
    char lookup_buffer[MAXGETHOSTSTRUCT];
    dm_http *login_request;
    /* Kept until zx_dm_close, also after an abort, so the getters and the
     * name checks keep answering. */
    dm_login_data login_data;
    int32_t ping_countdown;
    uint64_t ping_send_time;
    zx_dm_info info;
    list_node info_listeners;
    list_node open_requests;
    uint16_t deferred_events;
    dm_stream trades;
    dm_stream orders;
    dm_stream quotes;
    dm_stream messages;
    list_node portfolio_channels;
    list_node price_series;
    list_node bar_requests;
    list_node bar_blocks;
    dm_http *bar_download;
    list_node queries;
    list_node order_requests;
    int32_t info_walks; /* info-listener walks in progress */
    int32_t closed_reported; /* status -2 has been reported */
    /* zx_dm_close has begun: set before any callback of the close runs, so
     * those callbacks can start nothing and a second close does nothing.
     * A close called while a window message of the connection is being
     * handled frees the context when the outermost call has ended. */
    int32_t closing;
};

/* The process-wide User-Agent text given to zx_dm_init. */
const char *dm_user_agent(void);

/* Frame. */
/* Empty lists and stream descriptors with their parsers in a zero-filled
 * context. */
void dm_context_init(zx_dm_connection *dm);
void dm_set_state(zx_dm_connection *dm, int state, int code);
void dm_abort(zx_dm_connection *dm, int value, const char *text);
void dm_teardown(zx_dm_connection *dm);
void dm_trace(const char *format, ...);

/* Socket window and HTTP transport. */
LRESULT CALLBACK dm_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
dm_http *dm_http_create(int with_decoder);
/* Unlinks the object, closes its socket and frees it with its queue; no
 * callback of it runs afterwards. Safe inside one of the object's own
 * callbacks (connected, header, data): the memory then lives until the
 * callback has returned to the transport. */
void dm_http_destroy(dm_http *http);
int dm_http_open(dm_http *http, zx_dm_connection *dm, const struct sockaddr_in *address);
int dm_http_printf(dm_http *http, zx_dm_connection *dm, int hold, const char *format, ...);
void dm_http_on_write(dm_http *http, zx_dm_connection *dm, int error);
void dm_http_on_read(dm_http *http, zx_dm_connection *dm, int error);
/* The close event: reads until the server's end of data (the close event is
 * not repeated, so bytes still buffered at that moment are read here). */
void dm_http_on_close(dm_http *http, zx_dm_connection *dm, int error);
int dm_http_fail(dm_http *http, zx_dm_connection *dm, int value, const char *stage);
void dm_call_info_listeners(zx_dm_connection *dm);
void dm_free_info_listeners(zx_dm_connection *dm);

/* Nesting of the window procedure and the ping timer: every entry point
 * that runs on a connection's window messages brackets its work with these
 * (and so does dm_abort). dm_leave replays the events deferred meanwhile
 * when the outermost call ends, or frees the context when a close was
 * called inside; it returns 0 when the context is gone or may be (status
 * -2 was reported and the callback may have closed it), else 1. */
void dm_enter(zx_dm_connection *dm);
int dm_leave(zx_dm_connection *dm);
/* Teardown step shared with zx_dm_close: lookup, timer, every request. */
void dm_release_requests(zx_dm_connection *dm);
/* 1 while the connection may start requests: logged in and not closing. */
int dm_may_request(const zx_dm_connection *dm);
/* The rest of a close whose free waited for the outermost call. */
void dm_close_finish(zx_dm_connection *dm);

/* Login and ping. */
/* How long a login may take from its start to the end of a complete reply,
 * in milliseconds; a login that runs out aborts the connection. A variable
 * so that tests can shorten it. */
extern int dm_login_timeout_ms;
void dm_login_start(zx_dm_connection *dm);
int dm_check_exchange(zx_dm_connection *dm, const char *exchange);
int dm_check_portfolio(zx_dm_connection *dm, const char *portfolio);
void CALLBACK dm_ping_timer(HWND window, UINT message, UINT_PTR id, DWORD time);
void dm_ping_answer(zx_dm_connection *dm, zx_dm_time server_time);

/* Stream channels. */
int dm_stream_open(zx_dm_connection *dm, dm_stream *stream, const char *path);
void dm_stream_close(dm_stream *stream);
int dm_subscribe(zx_dm_connection *dm, dm_stream *stream, const char *path, const char *key1,
                 const char *key2, void *cb, void *user);
int dm_unsubscribe(zx_dm_connection *dm, dm_stream *stream, const char *key1, const char *key2,
                   void *cb, void *user);
dm_subscription *dm_find_subscription(dm_stream *stream, int id);
/* The data and failure callbacks of a stream channel (user = the stream). */
int dm_stream_data(zx_dm_connection *dm, void *user, const char *data, int len);
void dm_stream_failed(zx_dm_connection *dm, void *user, int value, const char *text);

/* Portfolio channels: "PING 1" on every open one; the teardown ends them
 * all without telling their listeners. */
void dm_portfolios_ping(zx_dm_connection *dm);
void dm_portfolios_teardown(zx_dm_connection *dm);

#ifdef __cplusplus
}
#endif

#endif
