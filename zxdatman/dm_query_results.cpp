/* Result book-keeping shared by the query parsers: the growing results
 * array and the one-time hand-over of the callback. Pure. */
#define DM_FILE_ID 31

#include <stdlib.h>
#include <string.h>

#include "dm_query.h"

#define DM_QUERY_FIRST_ROOM 32

int dm_query_reserve(dm_query *query, int item_size)
{
    if (query->count < query->capacity)
        return 0;
    int32_t room = query->capacity ? query->capacity * 2 : DM_QUERY_FIRST_ROOM;
    if (room <= query->capacity || (size_t)room > ((size_t)-1) / (size_t)item_size)
        return -1;
    char *grown = (char *)realloc(query->results, (size_t)room * (size_t)item_size);
    if (!grown)
        return -1;
    memset(grown + (size_t)query->capacity * (size_t)item_size, 0,
           (size_t)(room - query->capacity) * (size_t)item_size);
    query->results = grown;
    query->capacity = room;
    return 0;
}

void *dm_query_take_callback(dm_query *query)
{
    void *cb = query->callback;
    query->callback = NULL;
    return cb;
}
