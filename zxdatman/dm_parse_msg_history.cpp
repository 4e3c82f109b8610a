/* Parser of the message history query. A record is the message number,
 * its time and three texts of any length, each a string mark and raw bytes
 * up to a NUL, then items a newer server may append; an end mark where a
 * record would start ends the reply.
 *
 * Texts are taken piece by piece as they arrive, so the record-size limit
 * of the zbin readers applies only to the items before the first text; a
 * text is bounded by DM_MESSAGE_TEXT_MAX instead. The query's state is the
 * place inside the record being read. */
#define DM_FILE_ID 37

#include <stdlib.h>
#include <string.h>

#include "dm_market.h"
#include "dm_parse.h"

enum {
    AT_RECORD = 0, /* a record or the end mark */
    IN_TEXT1 = 1,
    AT_TEXT2 = 2, /* the string mark of text 2 */
    IN_TEXT2 = 3,
    AT_TEXT3 = 4,
    IN_TEXT3 = 5,
    AT_REST = 6 /* appended items up to the record's end mark */
};

static void deliver(zx_dm_connection *dm, dm_query *query, void *callback, int status,
                    const zx_dm_message *messages, int count)
{
    if (callback)
        ((zx_dm_messages_callback)callback)(query->user, dm, status, query->key1, messages, count);
}

/* The smallest power of two above n (room for n bytes and the NUL). */
static size_t room_for(size_t n)
{
    size_t room = 1;
    while (room <= n)
        room *= 2;
    return room;
}

/* Appends a piece to the text being received; 0 or an error value. */
static int append(dm_query *query, char **text, const char *piece, int length)
{
    size_t old_length = (size_t)query->piece_length;
    size_t new_length = old_length + (size_t)length;
    if (new_length > DM_MESSAGE_TEXT_MAX)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    size_t room = room_for(new_length);
    if (!*text || room > room_for(old_length)) {
        char *grown = (char *)realloc(*text, room);
        if (!grown)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        *text = grown;
    }
    memcpy(*text + old_length, piece, (size_t)length);
    (*text)[new_length] = '\0';
    query->piece_length = (int32_t)new_length;
    return 0;
}

static char **text_field(zx_dm_message *m, int state)
{
    return state == IN_TEXT1 ? &m->text1 : state == IN_TEXT2 ? &m->text2 : &m->text3;
}

static int read_record_start(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    const char *p = data;
    int n = len * 2;
    int r = zbin_read_end(&p, &n);
    if (r > 0) {
        int taken = dm_parse_taken(len, n);
        deliver(dm, query, dm_query_take_callback(query), 0, (const zx_dm_message *)query->results,
                query->count);
        return taken;
    }
    if (dm_query_reserve(query, sizeof(zx_dm_message)) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    int64_t msgno;
    zx_dm_time time;
    if ((r = zbin_read_int64(&p, &n, &msgno)) > 0 && (r = zbin_read_time(&p, &n, &time)) > 0)
        r = zbin_check_string(&p, &n);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    zx_dm_message *m = (zx_dm_message *)query->results + query->count;
    m->msgno = msgno;
    m->time = time;
    query->piece_length = 0;
    query->state = IN_TEXT1;
    return dm_parse_taken(len, n);
}

int dm_parse_message_history(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    if (!data || len <= 0)
        return 0;
    if (!query->callback)
        return len;
    zx_dm_message *m = (zx_dm_message *)query->results + query->count;
    const char *p = data;
    int n = len * 2;
    int r;
    switch (query->state) {
    case AT_RECORD:
        return read_record_start(dm, query, data, len);
    case IN_TEXT1:
    case IN_TEXT2:
    case IN_TEXT3: {
        const char *nul = (const char *)memchr(data, '\0', (size_t)len);
        int piece = nul ? (int)(nul - data) : len;
        if (piece > 0 && (r = append(query, text_field(m, query->state), data, piece)) < 0)
            return r;
        if (!nul)
            return len;
        query->piece_length = 0;
        query->state++;
        return piece + 1;
    }
    case AT_TEXT2:
    case AT_TEXT3:
        r = zbin_check_string(&p, &n);
        if (r == 0)
            return DM_PARSE_INCOMPLETE(len);
        if (r < 0)
            return DM_ERR(ZX_DM_E_PROTOCOL);
        query->state++;
        return dm_parse_taken(len, n);
    case AT_REST:
        r = zbin_skip_record(&p, &n);
        if (r <= 0)
            return DM_PARSE_INCOMPLETE(len);
        query->count++;
        query->state = AT_RECORD;
        return dm_parse_taken(len, n);
    }
    return DM_ERR(ZX_DM_E_PROTOCOL);
}

void dm_message_history_done(zx_dm_connection *dm, dm_query *query)
{
    (void)dm;
    zx_dm_message *messages = (zx_dm_message *)query->results;
    /* Every slot is zero-filled when reserved, so the record being read
     * when the reply ended is freed alike. */
    for (int i = 0; i < query->capacity; i++) {
        free(messages[i].text1);
        free(messages[i].text2);
        free(messages[i].text3);
    }
}

void dm_message_history_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    deliver(dm, query, dm_query_take_callback(query), status, NULL, 0);
}
