/* The plain-text reply of an order command: its lines, the tag block whose
 * last line becomes the reply, the order number header, and the
 * completions that call the caller's callback. Pure. */
#define DM_FILE_ID 33

#include <stdlib.h>
#include <string.h>

#include "dm_query.h"

/* Hands one NUL-terminated line to the block logic. */
static int take_line(zx_dm_connection *dm, dm_command *command, uint32_t *flags,
                     const char *line)
{
    if (strcmp(line, command->tag) == 0) {
        *flags |= DM_COMMAND_IN_BLOCK;
        return 0;
    }
    if (line[0] == '<' && line[1] == '/') {
        *flags &= ~(uint32_t)DM_COMMAND_IN_BLOCK;
        return 0;
    }
    if (*flags & DM_COMMAND_IN_BLOCK)
        return command->completion(dm, command, line);
    return 0;
}

int dm_command_take_lines(zx_dm_connection *dm, dm_command *command, uint32_t *flags,
                          const char *data, int len)
{
    char small[256];
    int taken = 0;
    while (taken < len) {
        const char *start = data + taken;
        int left = len - taken;
        int n = 0;
        while (n < left && start[n] != '\r' && start[n] != '\n')
            n++;
        if (n == left)
            break; /* the piece waits for its line end */
        int end = n;
        while (end < left && (start[end] == '\r' || start[end] == '\n'))
            end++;
        /* A run of line ends split across two reads leaves its rest at the
         * start of the next data: no line, only its end. */
        if (n == 0) {
            taken += end;
            continue;
        }
        char *line = n < (int)sizeof small ? small : (char *)malloc((size_t)n + 1);
        if (!line)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        memcpy(line, start, (size_t)n);
        line[n] = '\0';
        int r = take_line(dm, command, flags, line);
        if (line != small)
            free(line);
        if (r < 0)
            return r;
        taken += end;
    }
    return taken;
}

int dm_parse_int64_text(const char *text, int64_t *value)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    int negative = 0;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return 0;
    /* Accumulate as a negative number so that INT64_MIN fits as well. */
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        int digit = *p - '0';
        if (v < (INT64_MIN + digit) / 10)
            return 0;
        v = v * 10 - digit;
    }
    if (!negative) {
        if (v == INT64_MIN)
            return 0;
        v = -v;
    }
    *value = v;
    return 1;
}

/* With a line: it becomes the reply (the last line of the block wins). */
static int keep_line(dm_command *command, const char *line)
{
    char *copy = strdup(line);
    if (!copy)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    free(command->reply);
    command->reply = copy;
    return 0;
}

int dm_command_done_long(zx_dm_connection *dm, dm_command *command, const char *line)
{
    if (line)
        return keep_line(command, line);
    zx_dm_order_callback cb = (zx_dm_order_callback)command->callback;
    command->callback = NULL;
    if (cb)
        cb(command->user, dm, 0, command->portfolio, command->exchange, command->security,
           command->number, command->reply, command->cookie);
    return 0;
}

int dm_command_done_short(zx_dm_connection *dm, dm_command *command, const char *line)
{
    if (line)
        return keep_line(command, line);
    zx_dm_command_callback cb = (zx_dm_command_callback)command->callback;
    command->callback = NULL;
    if (cb)
        cb(command->user, dm, 0, command->portfolio, command->exchange, command->security,
           command->reply);
    return 0;
}

int dm_post_done(zx_dm_connection *dm, dm_command *command, const char *line)
{
    if (line)
        return keep_line(command, line);
    zx_dm_post_callback cb = (zx_dm_post_callback)command->callback;
    command->callback = NULL;
    if (cb)
        cb(command->user, dm, 0, command->portfolio, command->reply);
    return 0;
}
