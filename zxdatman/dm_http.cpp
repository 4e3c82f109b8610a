/* One HTTP/1.0 request on a socket of its own: the send queue, the status
 * line and header parsing, body delivery (plain or through the zbin
 * decoder) and the failure path with its failure texts.
 *
 * Objects are driven by the socket window's events (dm_window.cpp). An
 * object ends in exactly one of three ways: the server closes (data
 * callback with NULL, 0 after the object is gone), a failure (failure
 * callback after the object is gone), or a destroy by its owner (no
 * callback). Callbacks that run while the object lives (connected, header,
 * data) may destroy it or its whole connection: the object is pinned for
 * their length and freed once they return. */
#define DM_FILE_ID 3

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"

/* Data bytes the receive buffer holds; the byte behind them is a NUL. */
#define DM_RECV_DATA (DM_RECV_BUFFER - 1)

dm_http *dm_http_create(int with_decoder)
{
    size_t size = sizeof(dm_http) + (with_decoder ? sizeof(zbin_decoder) : 0);
    dm_http *http = (dm_http *)calloc(1, size);
    if (!http)
        return NULL;
    http->socket = INVALID_SOCKET;
    list_init(&http->link);
    list_init(&http->send_queue);
    if (with_decoder) {
        http->decoder = (zbin_decoder *)(http + 1);
        zbin_decoder_init(http->decoder);
    }
    return http;
}

/* The object's memory goes back to the heap. Kept out of line: callers
 * only reach it when no callback of the object is in progress, which the
 * compiler cannot see through the pin count. */
static __attribute__((noinline)) void release(dm_http *http)
{
    free(http);
}

static void free_queue(dm_http *http)
{
    while (!list_is_empty(&http->send_queue))
        free(list_entry(list_unlink(http->send_queue.next), dm_message, link));
}

void dm_http_destroy(dm_http *http)
{
    if (!http || (http->flags & DM_HTTP_DESTROYED))
        return;
    list_unlink(&http->link);
    list_init(&http->link);
    dm_trace("destroing http  %08x  %d  , %08x\n", (unsigned)(uintptr_t)http, (int)http->socket,
             (unsigned)http->deferred_events);
    if (http->socket != INVALID_SOCKET) {
        closesocket(http->socket);
        http->socket = INVALID_SOCKET;
    }
    free_queue(http);
    if (http->busy > 0) {
        http->flags |= DM_HTTP_DESTROYED;
        http->on_failure = NULL;
        http->on_connected = NULL;
        http->on_data = NULL;
        http->on_header = NULL;
        return;
    }
    release(http);
}

static void pin(dm_http *http)
{
    http->busy++;
}

/* Ends a pin; 1 when the object was destroyed meanwhile (its memory is
 * freed by the last unpin), else 0. */
static int unpin(dm_http *http)
{
    http->busy--;
    if (!(http->flags & DM_HTTP_DESTROYED))
        return 0;
    if (http->busy == 0)
        release(http);
    return 1;
}

int dm_http_open(dm_http *http, zx_dm_connection *dm, const struct sockaddr_in *address)
{
    http->flags &= ~(DM_HTTP_WRITABLE | DM_HTTP_STATUS_OK | DM_HTTP_HEADER_ENDED);
    http->deferred_events = 0;
    http->deferred_error = 0;
    http->socket = socket(AF_INET, SOCK_STREAM, 0);
    if (http->socket == INVALID_SOCKET)
        return DM_ERR(ZX_DM_E_SOCKET);
    int nodelay = 1;
    setsockopt(http->socket, IPPROTO_TCP, TCP_NODELAY, (const char *)&nodelay, sizeof nodelay);
    if (WSAAsyncSelect(http->socket, dm->window, WM_USER_SOCK, DM_SOCKET_EVENTS) == SOCKET_ERROR)
        return DM_ERR(ZX_DM_E_SOCKET);
    list_add_head(&http->link, &dm->open_requests);
    if (connect(http->socket, (const struct sockaddr *)address, sizeof *address) == SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK)
        return DM_ERR(ZX_DM_E_SOCKET);
    return 0;
}

/* Sends the queue from its head as far as the socket takes it. 0 while the
 * object lives, -1 when it failed (and is gone). A send that takes only
 * part of a message keeps the rest at the head of the queue. */
static int send_queue(dm_http *http, zx_dm_connection *dm)
{
    while (!list_is_empty(&http->send_queue)) {
        dm_message *m = list_entry(http->send_queue.next, dm_message, link);
        if ((m->flags & DM_MESSAGE_HOLD) && !(http->flags & DM_HTTP_HEADER_ENDED))
            return 0;
        int n = send(http->socket, m->text + m->sent, m->length - m->sent, 0);
        if (n == SOCKET_ERROR) {
            http->flags &= ~DM_HTTP_WRITABLE;
            int error = WSAGetLastError();
            /* Not connected yet: a write event of a closed socket whose
             * number this one reuses. The real one follows. */
            if (error == WSAEWOULDBLOCK || error == WSAENOTCONN)
                return 0;
            dm_http_fail(http, dm, DM_ERR(ZX_DM_E_SOCKET), "WINSOCK");
            return -1;
        }
        dm->info.bytes_send += (uint64_t)n;
        m->sent += n;
        if (m->sent >= m->length)
            free(list_entry(list_unlink(&m->link), dm_message, link));
    }
    return 0;
}

/* The write event: 0 while the object lives, -1 when it is gone. */
static int on_write(dm_http *http, zx_dm_connection *dm, int error)
{
    if (error) {
        WSASetLastError(error);
        dm_http_fail(http, dm, DM_ERR(ZX_DM_E_SOCKET), "WINSOCK");
        return -1;
    }
    if (http->on_connected) {
        dm_http_connected_cb cb = http->on_connected;
        http->on_connected = NULL;
        pin(http);
        cb(dm, http->user, 0);
        if (unpin(http))
            return -1;
    }
    http->flags |= DM_HTTP_WRITABLE;
    return send_queue(http, dm);
}

void dm_http_on_write(dm_http *http, zx_dm_connection *dm, int error)
{
    on_write(http, dm, error);
}

int dm_http_printf(dm_http *http, zx_dm_connection *dm, int hold, const char *format, ...)
{
    if (http->flags & DM_HTTP_DESTROYED)
        return 0;
    size_t capacity = 256;
    dm_message *m = NULL;
    int length;
    for (;;) {
        dm_message *grown = (dm_message *)realloc(m, sizeof *m + capacity);
        if (!grown) {
            free(m);
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        }
        m = grown;
        char *text = (char *)(m + 1);
        va_list args;
        va_start(args, format);
        length = vsnprintf(text, capacity, format, args);
        va_end(args);
        if (length >= 0 && (size_t)length < capacity)
            break;
        capacity *= 2;
    }
    m->text = (char *)(m + 1);
    m->flags = hold ? DM_MESSAGE_HOLD : 0;
    m->length = length;
    m->sent = 0;
    list_add_tail(&m->link, &http->send_queue);
    if (http->flags & DM_HTTP_WRITABLE)
        on_write(http, dm, 0);
    return 0;
}

/* First occurrence of the `n` bytes of `what` in [from, end), or NULL. */
static char *find(char *from, const char *end, const char *what, size_t n)
{
    for (char *p = from; p + n <= end; p++) {
        p = (char *)memchr(p, what[0], (size_t)(end - p));
        if (!p || p + n > end)
            return NULL;
        if (memcmp(p, what, n) == 0)
            return p;
    }
    return NULL;
}

static void copy_cut(char *out, size_t size, const char *from, size_t length)
{
    if (length > size - 1)
        length = size - 1;
    memcpy(out, from, length);
    out[length] = '\0';
}

/* The server's message behind the reply header ("<message>text</message>")
 * while the buffer still holds it; else the stage text. The status-line
 * parser has cut the version, code and reason phrase apart with NULs. */
static void failure_text(dm_http *http, const char *stage, char *out, size_t size)
{
    copy_cut(out, size, stage, strlen(stage));
    if (http->received <= 0)
        return;
    char *p = http->buffer;
    char *end = http->buffer + http->received;
    for (int piece = 0; piece < 3 && p < end; piece++)
        p += strlen(p) + 1;
    if (p >= end)
        return;
    char *blank = find(p, end, "\r\n\r\n", 4);
    if (!blank || blank + 4 >= end)
        return;
    char *text = blank + 4 + 9; /* past the opening tag, unread */
    if (text > end)
        return;
    char *close = find(text, end, "</message>", 10);
    if (!close)
        return;
    copy_cut(out, size, text, (size_t)(close - text));
}

int dm_http_fail(dm_http *http, zx_dm_connection *dm, int value, const char *stage)
{
    int wsa_error = WSAGetLastError();
    char stage_text[256];
    copy_cut(stage_text, sizeof stage_text, stage, strlen(stage));
    char text[256];
    failure_text(http, stage_text, text, sizeof text);
    dm_http_failure_cb cb = http->on_failure;
    void *user = http->user;
    dm_http_destroy(http);
    WSASetLastError(wsa_error);
    if (cb)
        cb(dm, user, value, text);
    return value;
}

static char *skip_blanks(char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

static char *skip_token(char *p)
{
    while (*p && *p != ' ' && *p != '\t')
        p++;
    return p;
}

/* The status line, cut at its end. 0 for "200", else the object has failed
 * (and is gone) and the value is returned. */
static int parse_status_line(dm_http *http, zx_dm_connection *dm, char *line)
{
    char *p = skip_token(line);
    if (!*p)
        return dm_http_fail(http, dm, DM_ERR(ZX_DM_E_PROTOCOL), "SERVER");
    *p = '\0';
    char *code = skip_blanks(p + 1);
    p = skip_token(code);
    if (!*p)
        return dm_http_fail(http, dm, DM_ERR(ZX_DM_E_PROTOCOL), "SERVER");
    *p = '\0';
    char *reason = skip_blanks(p + 1);
    if (strcmp(code, "200") == 0) {
        http->flags |= DM_HTTP_STATUS_OK;
        return 0;
    }
    if (strcmp(code, "401") == 0)
        return dm_http_fail(http, dm, DM_ERR(ZX_DM_E_UNAUTHORIZED), reason);
    if (strcmp(code, "403") == 0)
        return dm_http_fail(http, dm, DM_ERR(ZX_DM_E_FORBIDDEN), reason);
    return dm_http_fail(http, dm, DM_ERR(ZX_DM_E_PROTOCOL), reason);
}

/* Header phase over the buffer from *pos. 0 while the object lives, -1 when
 * it is gone. Leaves *pos at the first byte not taken. */
static int parse_header(dm_http *http, zx_dm_connection *dm, int *pos)
{
    while (!(http->flags & DM_HTTP_HEADER_ENDED)) {
        char *line = http->buffer + *pos;
        char *end = http->buffer + http->received;
        char *crlf = find(line, end, "\r\n", 2);
        if (!crlf)
            return 0;
        if (crlf == line && (http->flags & DM_HTTP_STATUS_OK)) {
            http->flags |= DM_HTTP_HEADER_ENDED;
            *pos += 2;
            /* Messages held for the end of the header go out now. */
            if ((http->flags & DM_HTTP_WRITABLE) && on_write(http, dm, 0) < 0)
                return -1;
            return 0;
        }
        *crlf = '\0';
        *pos = (int)(crlf + 2 - http->buffer);
        if (!(http->flags & DM_HTTP_STATUS_OK)) {
            if (parse_status_line(http, dm, line) < 0)
                return -1;
            continue;
        }
        char *value = NULL;
        char *colon = strchr(line, ':');
        if (colon) {
            *colon = '\0';
            value = skip_blanks(colon + 1);
        }
        if (http->on_header) {
            pin(http);
            http->on_header(dm, http->user, line, value);
            if (unpin(http))
                return -1;
        }
    }
    return 0;
}

/* Body phase: hands the data from *pos to the data callback. 0 while the
 * object lives, -1 when it is gone. */
static int deliver_body(dm_http *http, zx_dm_connection *dm, int *pos)
{
    while ((http->flags & DM_HTTP_HEADER_ENDED) && *pos < http->received) {
        char *data = http->buffer + *pos;
        int length = http->received - *pos;
        int consumed;
        if (!http->on_data) {
            consumed = length;
        } else if (http->decoder) {
            consumed = zbin_decode(http->decoder, data, length);
            while (zbin_available(http->decoder) > 0) {
                pin(http);
                int taken = http->on_data(dm, http->user, zbin_data(http->decoder),
                                          zbin_available(http->decoder));
                if (unpin(http))
                    return -1;
                if (taken < 0) {
                    dm_http_fail(http, dm, taken, "PROTOCOL");
                    return -1;
                }
                if (taken == 0)
                    break;
                dm->info.bytes_parsed += (uint64_t)taken;
                zbin_consume(http->decoder, NULL, taken);
            }
            /* A consumer that leaves the whole window untaken can never be
             * served: no record comes near that size. */
            if (consumed == 0 && zbin_window_full(http->decoder)) {
                dm_http_fail(http, dm, DM_ERR(ZX_DM_E_PROTOCOL), "PROTOCOL");
                return -1;
            }
        } else {
            pin(http);
            int taken = http->on_data(dm, http->user, data, length);
            if (unpin(http))
                return -1;
            if (taken < 0) {
                dm_http_fail(http, dm, taken, "PROTOCOL");
                return -1;
            }
            if (taken > length)
                taken = length;
            dm->info.bytes_parsed += (uint64_t)taken;
            consumed = taken;
        }
        if (consumed == 0)
            break;
        *pos += consumed;
    }
    return 0;
}

/* One receive and its processing. 1 when bytes arrived and the object
 * still lives, else 0 (nothing to read, or the object is gone). */
static int read_once(dm_http *http, zx_dm_connection *dm, int error)
{
    if (error) {
        WSASetLastError(error);
        dm_http_fail(http, dm, DM_ERR(ZX_DM_E_SOCKET), "WINSOCK");
        return 0;
    }
    int n = recv(http->socket, http->buffer + http->received, DM_RECV_DATA - http->received, 0);
    if (n == 0) {
        dm_http_data_cb cb = http->on_data;
        void *user = http->user;
        dm_http_destroy(http);
        if (cb)
            cb(dm, user, NULL, 0);
        return 0;
    }
    if (n == SOCKET_ERROR) {
        int wsa_error = WSAGetLastError();
        /* A read event with nothing to read: a repeated event, or one of a
         * closed socket whose number a new, still connecting one reuses. */
        if (wsa_error == WSAEWOULDBLOCK || wsa_error == WSAENOTCONN)
            return 0;
        dm_http_fail(http, dm, DM_ERR(ZX_DM_E_SOCKET), "WINSOCK");
        return 0;
    }
    dm->info.bytes_rcvd += (uint64_t)n;
    http->received += n;
    http->buffer[http->received] = '\0';

    int pos = 0;
    pin(http);
    if (parse_header(http, dm, &pos) < 0) {
        unpin(http);
        return 0;
    }
    dm->info.bytes_parsed += (uint64_t)pos;
    if (deliver_body(http, dm, &pos) < 0) {
        unpin(http);
        return 0;
    }
    if (unpin(http))
        return 0;

    int left = http->received - pos;
    if (pos > 0 && left > 0)
        memmove(http->buffer, http->buffer + pos, (size_t)left + 1);
    http->received = left;
    http->buffer[left] = '\0';
    /* A header line or body piece that fills the whole buffer can never be
     * taken: the reply is malformed. */
    if (left >= DM_RECV_DATA) {
        dm_http_fail(http, dm, DM_ERR(ZX_DM_E_PROTOCOL), "PROTOCOL");
        return 0;
    }
    return 1;
}

void dm_http_on_read(dm_http *http, zx_dm_connection *dm, int error)
{
    read_once(http, dm, error);
}

void dm_http_on_close(dm_http *http, zx_dm_connection *dm, int error)
{
    while (read_once(http, dm, error))
        error = 0;
}
