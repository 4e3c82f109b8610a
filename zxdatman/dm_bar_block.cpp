/* Blocks of base bars: lookup in the connection's block list, ordered
 * insertion and the aggregation of a block's newest bars into the current
 * bar of any interval. */
#define DM_FILE_ID 70

#include <stdlib.h>
#include <string.h>

#include "dm_bars.h"

static char *copy_text(const char *text)
{
    size_t n = strlen(text) + 1;
    char *out = (char *)malloc(n);
    if (out)
        memcpy(out, text, n);
    return out;
}

// Copies both keys or neither: on failure both outputs are NULL, so a caller's cleanup can pass
// them to free() again.
int dm_copy_keys(char **exchange, char **security, const char *e, const char *s)
{
    *exchange = copy_text(e);
    *security = copy_text(s);
    if (*exchange && *security)
        return 0;
    free(*exchange);
    free(*security);
    *exchange = *security = NULL;
    return DM_ERR(ZX_DM_E_NO_MEMORY);
}

// A block covers start <= key < end, so a key equal to one block's end belongs to the next block.
// The cheap number tests run before the string compares.
dm_bar_block *dm_block_find(list_node *blocks, const char *exchange, const char *security,
                            int base, zx_dm_time key)
{
    for (list_node *n = blocks->next; n != blocks; n = n->next) {
        dm_bar_block *b = list_entry(n, dm_bar_block, link);
        if (b->base == base && b->start <= key && key < b->end &&
            strcmp(b->security, security) == 0 && strcmp(b->exchange, exchange) == 0)
            return b;
    }
    return NULL;
}

dm_bar_block *dm_block_get(list_node *blocks, const char *exchange, const char *security,
                           int base, zx_dm_time key)
{
    dm_bar_block *b = dm_block_find(blocks, exchange, security, base, key);
    if (b)
        return b;
    b = (dm_bar_block *)calloc(1, sizeof *b);
    if (!b)
        return NULL;
    if (dm_copy_keys(&b->exchange, &b->security, exchange, security) < 0) {
        free(b);
        return NULL;
    }
    b->base = base;
    b->load_state = DM_BLOCK_NOT_LOADED;
    // Derives the range from the key: a 30-minute key in May 2024 gives 1 May to 1 June and room
    // for 1488 bars.
    dm_block_bounds(base, key, &b->start, &b->end, &b->capacity);
    // Newest at the head, where the linear search of dm_block_find meets it first.
    list_add_head(&b->link, blocks);
    return b;
}

// Index of the first bar with time >= key, or count when every bar is earlier. With times 10, 20,
// 30, key 20 gives 1, key 25 gives 2 and key 40 gives 3.
int dm_block_lower_bound(const dm_bar_block *block, zx_dm_time key)
{
    int lo = 0, hi = block->count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (block->bars[mid].time < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Allocates the full capacity at once, on first use, so inserting a bar never moves the array.
int dm_block_reserve(dm_bar_block *block)
{
    if (block->bars)
        return 0;
    block->bars = (zx_dm_bar *)calloc((size_t)block->capacity, sizeof(zx_dm_bar));
    return block->bars ? 0 : DM_ERR(ZX_DM_E_NO_MEMORY);
}

void dm_blocks_free(list_node *blocks)
{
    while (!list_is_empty(blocks)) {
        dm_bar_block *b = list_entry(list_unlink(blocks->next), dm_bar_block, link);
        free(b->exchange);
        free(b->security);
        free(b->bars);
        free(b);
    }
}

// Needs at least one bar in the block, since it starts from the last one. That bar supplies close
// and open_int; the older bars of the same period only move open, widen high and low and add
// volume.
void dm_block_current_bar(const dm_bar_block *block, int interval, zx_dm_bar *out)
{
    const zx_dm_bar *last = &block->bars[block->count - 1];
    zx_dm_time key = dm_bar_key_of(interval, last->time);
    *out = *last;
    out->time = key;
    for (int i = block->count - 2; i >= 0; i--) {
        const zx_dm_bar *b = &block->bars[i];
        // Bars are in time order, so the first foreign key ends the period. For 5 minutes, bars
        // 10:07 and 10:06 share key 10:10, and 10:05 stops the walk.
        if (dm_bar_key_of(interval, b->time) != key)
            break;
        out->open = b->open;
        if (b->high > out->high)
            out->high = b->high;
        if (b->low < out->low)
            out->low = b->low;
        out->volume += b->volume;
    }
}
