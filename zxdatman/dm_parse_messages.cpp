/* Parser of the messages channel: one message notice per message.
 *
 * A message is the subscription id with an end mark, then a record of a
 * record header (its type unused), the 64-bit message number, an optional
 * integer value and possibly more items that are skipped. */
#define DM_FILE_ID 14

#include <stdlib.h>
#include <string.h>

#include "dm_parse.h"

int dm_parse_messages(zx_dm_connection *dm, dm_stream *stream, const char *data, int len)
{
    const char *p = data;
    int n = len * 2;
    int id = -1, type;
    zx_dm_message_notice notice = {0, 0};
    int r = zbin_read_int(&p, &n, &id);
    if (r > 0)
        r = zbin_read_end(&p, &n);
    if (r > 0)
        r = zbin_read_type(&p, &n, &type);
    if (r > 0)
        r = zbin_read_int64(&p, &n, &notice.msgno);
    if (r > 0) {
        int32_t value;
        if (zbin_read_int(&p, &n, &value) > 0)
            notice.value = value;
        r = zbin_skip_record(&p, &n);
    }
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    int taken = dm_parse_taken(len, n);

    dm_subscription *sub = dm_find_subscription(stream, id);
    if (!sub)
        return taken;
    dm_listener_walk walk;
    dm_walk_begin(&walk, sub);
    for (dm_listener *l; (l = dm_walk_next(&walk));)
        ((zx_dm_message_callback)l->callback)(l->user, dm, 0, sub->key1, sub->key2, &notice);
    /* Only after the walk (see dm_listener_walk). */
    int cached = dm_cache_record(sub, &notice, sizeof notice);
    if (cached < 0)
        taken = cached;
    dm_walk_end(&walk);
    return taken;
}
