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
    /* A parser that is calling this subscription's listeners pins it; a
     * removal meanwhile unlinks it and marks it retired, and the last unpin
     * frees it, so no listener frees what its caller still uses. */
    int32_t pins;
    int32_t retired;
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

/* Subscription book-keeping shared by the parsers and the channels. A
 * listener whose callback is NULL was removed while its subscription was
 * pinned; walks skip it and the last unpin frees it. */

/* Puts a zeroed descriptor into its closed state with its parser. */
void dm_stream_init(dm_stream *stream, dm_stream_parser parser);
/* Frees the group being received and resets it (no group open). */
void dm_stream_reset_group(dm_stream *stream);
/* The first live subscription with this id, or NULL. */
/* Frees the listeners of a list: all of them, or only the tombstones
 * (entries whose callback was cleared during a walk). */
void dm_free_listeners(list_node *head, int tombstones_only);
dm_subscription *dm_find_subscription(dm_stream *stream, int id);
/* A new subscription with copies of both keys and no listener, not linked;
 * NULL when out of memory. */
dm_subscription *dm_subscription_create(const char *key1, const char *key2, int id);
/* Appends a listener; 0, or a ZX_DM_E_NO_MEMORY value. */
int dm_subscription_add_listener(dm_subscription *sub, void *callback, void *user);
/* Removes the first live listener with this callback and user; 1 when one
 * was found. */
int dm_subscription_remove_listener(dm_subscription *sub, void *callback, void *user);
int dm_subscription_has_listeners(const dm_subscription *sub);
/* Takes an unlinked subscription out of service: freed now, or at the last
 * unpin when a parser is calling its listeners. */
void dm_subscription_retire(dm_subscription *sub);
/* Bracket calls that hand a subscription's data to its listeners. */
void dm_subscription_pin(dm_subscription *sub);
void dm_subscription_unpin(dm_subscription *sub);

/* A walk over a subscription's listeners in list order, for handing them
 * one piece of data. Listeners removed meanwhile are skipped; listeners
 * added meanwhile (appended) are called too, in the same walk: a listener
 * added from inside a call has had the cache replayed, which the parsers
 * update only after the walk, so it gets this data once and loses nothing.
 * The subscription stays pinned from begin to end, so it may be used after
 * the last call. */
typedef struct dm_listener_walk {
    dm_subscription *sub;
    list_node *at; /* the listener called last, or the list head */
    int done;
} dm_listener_walk;
void dm_walk_begin(dm_listener_walk *walk, dm_subscription *sub);
dm_listener *dm_walk_next(dm_listener_walk *walk);
void dm_walk_end(dm_listener_walk *walk);
/* Unlinks and retires every subscription of the stream. */
void dm_stream_drop_subscriptions(dm_stream *stream);

/* Called by the trades parser for every ping answer. */
void dm_ping_answer(zx_dm_connection *dm, zx_dm_time server_time);

#ifdef __cplusplus
}
#endif

#endif
