/* Subscriptions and their listeners, shared by the stream parsers (which
 * call the listeners) and the stream channels (which add and remove them).
 *
 * Listeners may remove listeners, whole subscriptions or close the channel
 * while a parser calls them. A parser therefore pins the subscription for
 * the length of its calls: removals meanwhile leave tombstones (a listener
 * with a NULL callback, a retired subscription unlinked from its stream)
 * that the last unpin frees. Pure: no Windows header. */
#define DM_FILE_ID 15

#include <stdlib.h>
#include <string.h>

#include "dm_parse.h"

static char *copy_text(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = (char *)malloc(n);
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

void dm_stream_init(dm_stream *stream, dm_stream_parser parser)
{
    list_init(&stream->subscriptions);
    stream->next_id = 0;
    stream->channel = NULL;
    stream->parser = parser;
    stream->items = NULL;
    stream->group_id = -1;
    stream->capacity = 0;
    stream->count = 0;
}

void dm_stream_reset_group(dm_stream *stream)
{
    free(stream->items);
    stream->items = NULL;
    stream->capacity = 0;
    stream->count = 0;
    stream->group_id = -1;
}

int dm_group_reserve(dm_stream *stream, int item_size)
{
    if (stream->count < stream->capacity)
        return 0;
    /* A group that never ends would take all memory: no server sends one
     * this long. */
    if (stream->capacity >= DM_GROUP_MAX_ITEMS)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    int capacity = stream->capacity ? stream->capacity * 2 : 16;
    void *items = realloc(stream->items, (size_t)capacity * item_size);
    if (!items)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    stream->items = items;
    stream->capacity = capacity;
    return 0;
}

int dm_parse_group_header(dm_stream *stream, const char *data, int len)
{
    const char *p = data;
    int n = len * 2;
    int id = -1;
    int r = zbin_read_int(&p, &n, &id);
    if (r > 0)
        r = zbin_read_end(&p, &n);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    /* Ids are never negative; -1 would also read as "no group open". */
    if (r < 0 || id < 0)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    stream->group_id = id;
    return dm_parse_taken(len, n);
}

int dm_cache_record(dm_subscription *sub, const void *record, int size)
{
    if (!sub->cache)
        sub->cache = malloc((size_t)size);
    if (!sub->cache)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    memcpy(sub->cache, record, (size_t)size);
    sub->cached_count = 1;
    return 0;
}

dm_subscription *dm_find_subscription(dm_stream *stream, int id)
{
    for (list_node *n = stream->subscriptions.next; n != &stream->subscriptions; n = n->next) {
        dm_subscription *sub = list_entry(n, dm_subscription, link);
        if (sub->id == id)
            return sub;
    }
    return NULL;
}

dm_subscription *dm_subscription_create(const char *key1, const char *key2, int id)
{
    dm_subscription *sub = (dm_subscription *)calloc(1, sizeof *sub);
    if (!sub)
        return NULL;
    sub->key1 = copy_text(key1);
    sub->key2 = copy_text(key2);
    if (!sub->key1 || !sub->key2) {
        free(sub->key1);
        free(sub->key2);
        free(sub);
        return NULL;
    }
    sub->id = id;
    list_init(&sub->link);
    list_init(&sub->listeners);
    return sub;
}

int dm_subscription_add_listener(dm_subscription *sub, void *callback, void *user)
{
    dm_listener *l = (dm_listener *)calloc(1, sizeof *l);
    if (!l)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    l->callback = callback;
    l->user = user;
    list_add_tail(&l->link, &sub->listeners);
    return 0;
}

int dm_subscription_remove_listener(dm_subscription *sub, void *callback, void *user)
{
    for (list_node *n = sub->listeners.next; n != &sub->listeners; n = n->next) {
        dm_listener *l = list_entry(n, dm_listener, link);
        if (l->callback && l->callback == callback && l->user == user) {
            if (sub->pins > 0) {
                l->callback = NULL; /* a walk may stand on it */
            } else {
                list_unlink(n);
                free(l);
            }
            return 1;
        }
    }
    return 0;
}

int dm_subscription_has_listeners(const dm_subscription *sub)
{
    for (const list_node *n = sub->listeners.next; n != &sub->listeners; n = n->next)
        if (list_entry(n, dm_listener, link)->callback)
            return 1;
    return 0;
}

void dm_free_listeners(list_node *head, int tombstones_only)
{
    list_node *n = head->next;
    while (n != head) {
        list_node *next = n->next;
        dm_listener *l = list_entry(n, dm_listener, link);
        if (!tombstones_only || !l->callback) {
            list_unlink(n);
            free(l);
        }
        n = next;
    }
}

static void subscription_free(dm_subscription *sub)
{
    dm_free_listeners(&sub->listeners, 0);
    free(sub->cache);
    free(sub->key1);
    free(sub->key2);
    free(sub);
}

void dm_subscription_retire(dm_subscription *sub)
{
    if (sub->pins > 0)
        sub->retired = 1;
    else
        subscription_free(sub);
}

void dm_subscription_pin(dm_subscription *sub)
{
    sub->pins++;
}

void dm_subscription_unpin(dm_subscription *sub)
{
    if (--sub->pins > 0)
        return;
    if (sub->retired)
        subscription_free(sub);
    else
        dm_free_listeners(&sub->listeners, 1);
}

void dm_walk_begin(dm_listener_walk *walk, dm_subscription *sub)
{
    dm_subscription_pin(sub);
    walk->sub = sub;
    walk->at = &sub->listeners;
    walk->done = 0;
}

dm_listener *dm_walk_next(dm_listener_walk *walk)
{
    /* The successor is taken after the previous call has returned, so a
     * listener that call appended is reached, also behind the last one.
     * Nodes stay in the list while the subscription is pinned (removal
     * leaves a tombstone), so the node called last is still linked. */
    if (walk->done)
        return NULL;
    list_node *head = &walk->sub->listeners;
    for (list_node *n = walk->at->next; n != head; n = n->next) {
        dm_listener *l = list_entry(n, dm_listener, link);
        if (l->callback) {
            walk->at = n;
            return l;
        }
    }
    walk->done = 1;
    return NULL;
}

void dm_walk_end(dm_listener_walk *walk)
{
    dm_subscription_unpin(walk->sub);
}

void dm_stream_drop_subscriptions(dm_stream *stream)
{
    while (!list_is_empty(&stream->subscriptions)) {
        list_node *n = list_unlink(stream->subscriptions.next);
        dm_subscription_retire(list_entry(n, dm_subscription, link));
    }
}
