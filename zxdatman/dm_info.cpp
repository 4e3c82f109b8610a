/* Traffic figures of a connection and the listeners that hear the ping
 * figures.
 *
 * Listeners may remove themselves or each other while they are called. A
 * walk therefore never unlinks: a removal during a walk leaves a tombstone
 * (NULL callback) that the end of the outermost walk frees. */
#define DM_FILE_ID 5

#include <stdlib.h>

#include "dm_internal.h"

int zx_dm_get_info(zx_dm_connection *dm, zx_dm_info *out)
{
    if (dm && out)
        *out = dm->info;
    return 0;
}

int zx_dm_add_info_listener(zx_dm_connection *dm, zx_dm_info_callback cb, void *user)
{
    /* A NULL callback would be taken for a removed entry and dropped. */
    if (!cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    dm_listener *l = (dm_listener *)calloc(1, sizeof *l);
    if (!l)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    l->callback = (void *)cb;
    l->user = user;
    list_add_tail(&l->link, &dm->info_listeners);
    return 0;
}

/* Removes the first live entry with this callback and user; none: nothing. */
int zx_dm_remove_info_listener(zx_dm_connection *dm, zx_dm_info_callback cb, void *user)
{
    list_node *head = &dm->info_listeners;
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_listener *l = list_entry(n, dm_listener, link);
        if (l->callback && l->callback == (void *)cb && l->user == user) {
            if (dm->info_walks > 0) {
                l->callback = NULL;
            } else {
                list_unlink(n);
                free(l);
            }
            break;
        }
    }
    return 0;
}

/* Calls every listener registered when the walk starts, in order, with the
 * connection's info record. Listeners added meanwhile wait for the next
 * walk. */
void dm_call_info_listeners(zx_dm_connection *dm)
{
    list_node *head = &dm->info_listeners;
    if (list_is_empty(head))
        return;
    list_node *last = head->prev;
    dm->info_walks++;
    for (list_node *n = head->next; n != head; n = n->next) {
        dm_listener *l = list_entry(n, dm_listener, link);
        if (l->callback)
            ((zx_dm_info_callback)l->callback)(l->user, dm, 0, &dm->info);
        if (n == last)
            break;
    }
    if (--dm->info_walks == 0)
        dm_free_listeners(head, 1);
}

void dm_free_info_listeners(zx_dm_connection *dm)
{
    dm_free_listeners(&dm->info_listeners, 0);
}
