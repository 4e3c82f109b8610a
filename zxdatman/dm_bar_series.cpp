/* Folding live trades into a price series' base bars. */
#define DM_FILE_ID 71

#include <string.h>

#include "dm_bars.h"

namespace {

void update_bar(zx_dm_bar *bar, const zx_dm_trade *t)
{
    bar->close = t->price;
    bar->open_int = t->open_int;
    if (t->price > bar->high)
        bar->high = t->price;
    if (t->price < bar->low)
        bar->low = t->price;
    bar->volume += t->volume;
}

/* Puts the trade into the block's bar keyed `key`: updated when there is
 * one, else a new bar in time order. A block holds at most one bar per
 * base period of its range, so there is always room for a key inside it. */
int put_trade(dm_bar_block *block, zx_dm_time key, const zx_dm_trade *t)
{
    int r = dm_block_reserve(block);
    if (r < 0)
        return r;
    int i = dm_block_lower_bound(block, key);
    if (i < block->count && block->bars[i].time == key) {
        update_bar(&block->bars[i], t);
        return 0;
    }
    if (block->count >= block->capacity)
        return 0;
    memmove(&block->bars[i + 1], &block->bars[i], (size_t)(block->count - i) * sizeof(zx_dm_bar));
    zx_dm_bar *bar = &block->bars[i];
    bar->time = key;
    bar->open = bar->high = bar->low = bar->close = t->price;
    bar->volume = t->volume;
    bar->open_int = t->open_int;
    block->count++;
    return 0;
}

}  // namespace

int dm_series_fold(dm_price_series *series, list_node *blocks, const zx_dm_trade *trades,
                   int count, dm_series_report report, void *context)
{
    for (int i = count - 1; i >= 0; i--) {
        const zx_dm_trade *t = &trades[i];
        zx_dm_time key = dm_base_key(t->time, series->base);
        dm_bar_block *block = series->current;
        if (!block || key < block->start || key >= block->end) {
            block = dm_block_get(blocks, series->exchange, series->security, series->base, key);
            if (!block)
                return DM_ERR(ZX_DM_E_NO_MEMORY);
        }
        dm_bar_block *current = series->current;
        if (block != current && current && block->start < current->start) {
            /* Older than the current block: its own block takes it quietly. */
            int r = put_trade(block, key, t);
            if (r < 0)
                return r;
            continue;
        }
        /* A bar newer than the last one ends the last one: its final state
         * goes out first. */
        if (current && current->count > 0 &&
            (block != current || current->bars[current->count - 1].time < key))
            report(series, context);
        series->current = block;
        int r = put_trade(block, key, t);
        if (r < 0)
            return r;
    }
    if (series->current && series->current->count > 0 && count > 0)
        report(series, context);
    return 0;
}
