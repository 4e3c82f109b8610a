/* Helpers shared by the stream record parsers. Pure: no Windows header. */
#ifndef ZX_DM_PARSE_H
#define ZX_DM_PARSE_H

#include "dm_stream.h"

/* A reader ran out of data: ask for more while the record may still be
 * short enough, else the record is malformed (no record reaches 1024
 * bytes). Uses the including file's DM_FILE_ID. */
#define DM_PARSE_INCOMPLETE(offered) \
    ((offered) < ZBIN_MAX_RECORD ? 0 : DM_ERR(ZX_DM_E_PROTOCOL))

/* Bytes taken when `nibbles` of the 2 * offered nibbles are left; callers
 * only ask after an end mark, so the count is even. */
static inline int dm_parse_taken(int offered, int nibbles)
{
    return offered - nibbles / 2;
}

/* Makes room for one more item of item_size bytes in the stream's group
 * array (16 at first, then doubling); 0, or an error value: out of memory,
 * or a protocol error past DM_GROUP_MAX_ITEMS items. */
#define DM_GROUP_MAX_ITEMS (1 << 20)
int dm_group_reserve(dm_stream *stream, int item_size);

/* Reads a group header (subscription id, end) and opens the group; bytes
 * taken, 0 for more data, or ZX_DM_E_PROTOCOL. */
int dm_parse_group_header(dm_stream *stream, const char *data, int len);

/* Keeps a copy of one record as the subscription's cached last data
 * (cached count 1); 0, or ZX_DM_E_NO_MEMORY. */
int dm_cache_record(dm_subscription *sub, const void *record, int size);

#endif
