/* Stream descriptors, subscriptions, listeners and the stream record
 * parsers. Pure: no Windows header, so the parsers also build natively for
 * fuzzing and benchmarks; the connection stays opaque here. */
#ifndef ZX_DM_STREAM_H
#define ZX_DM_STREAM_H

#include <stdint.h>
#include "zxdatman.h"
#include "dm_list.h"
#include "zbin.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dm_http dm_http;

/* A (callback, user) registration in a list. */
typedef struct dm_listener {
    list_node link;
    int32_t interval; /* bar series only */
    void *callback;
    void *user;
} dm_listener;

/* A subscription of a stream channel: one (key 1, key 2) pair. */
typedef struct dm_subscription {
    list_node link;
    char *key1;
    char *key2;
    int32_t id;
    list_node listeners;
    void *cache;
    int32_t cached_count;
} dm_subscription;

typedef struct dm_stream dm_stream;
/* A stream parser: reads one unit from the start of the decoded data and
 * returns the bytes taken, 0 for more data, or a negative error value. */
typedef int (*dm_stream_parser)(zx_dm_connection *dm, dm_stream *stream, const char *data, int len);

struct dm_stream {
    list_node subscriptions;
    int32_t next_id;
    dm_http *channel;
    dm_stream_parser parser;
    /* the group being received */
    void *items;
    int32_t group_id;
    int32_t capacity;
    int32_t count;
};

/* Stream parsers. */
int dm_parse_trades(zx_dm_connection *dm, dm_stream *stream, const char *data, int len);
int dm_parse_book(zx_dm_connection *dm, dm_stream *stream, const char *data, int len);
int dm_parse_quotes(zx_dm_connection *dm, dm_stream *stream, const char *data, int len);
int dm_parse_messages(zx_dm_connection *dm, dm_stream *stream, const char *data, int len);

/* Called by the trades parser for every ping answer. */
void dm_ping_answer(zx_dm_connection *dm, zx_dm_time server_time);

#ifdef __cplusplus
}
#endif

#endif
