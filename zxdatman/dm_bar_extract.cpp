/* Extraction of a request's bars from a block of base bars, aggregated to
 * the asked interval, and the growth of its result. */
#define DM_FILE_ID 73

#include <stdlib.h>

#include "dm_bars.h"

namespace {

const zx_dm_time kYear1900 = 0x1900010100000000ull;
/* The last second a packed time can say: no block reaches past it. */
const zx_dm_time kLastTime = 0x9999123123595900ull;

void widen(zx_dm_bar *agg, const zx_dm_bar *bar)
{
    if (bar->high > agg->high)
        agg->high = bar->high;
    if (bar->low < agg->low)
        agg->low = bar->low;
    agg->volume += bar->volume;
}

/* Index of the first bar whose time is > key. */
int upper_bound(const dm_bar_block *b, zx_dm_time key)
{
    int lo = 0, hi = b->count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (b->bars[mid].time <= key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int extract_back(dm_bar_request *r, const dm_bar_block *b)
{
    int range = r->to != 0;
    int open = 0;
    zx_dm_bar agg = {};
    for (int i = upper_bound(b, r->cursor) - 1; i >= 0; i--) {
        const zx_dm_bar *bar = &b->bars[i];
        zx_dm_time key = dm_bar_key_of(r->interval, bar->time);
        if (open && key == agg.time) {
            agg.open = bar->open;
            widen(&agg, bar);
            continue;
        }
        if (open) {
            open = 0;
            if (dm_request_append(r, &agg) < 0)
                return DM_ERR(ZX_DM_E_NO_MEMORY);
            if (!range && ++r->remaining == 0)
                return 0;
        }
        /* The range ends before its end key's bar, also at a block's
         * first bar. */
        if (range && key <= r->to) {
            r->remaining = 0;
            return 0;
        }
        agg = *bar;
        agg.time = key;
        open = 1;
    }
    if (open) {
        if (dm_request_append(r, &agg) < 0)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        if (!range)
            r->remaining++;
    }
    r->cursor = dm_time_add_seconds(b->start, -1);
    if ((range && r->cursor <= r->to) || r->cursor < kYear1900)
        r->remaining = 0;
    return 0;
}

int extract_forward(dm_bar_request *r, const dm_bar_block *b)
{
    int range = r->to != 0;
    int open = 0;
    zx_dm_bar agg = {};
    /* The cursor is the key of the first bar: its earlier base bars belong
     * to it too, or a longer interval's first bar would start partway. */
    int first = dm_block_lower_bound(b, r->cursor);
    while (first > 0 && dm_bar_key_of(r->interval, b->bars[first - 1].time) >= r->cursor)
        first--;
    for (int i = first; i < b->count; i++) {
        const zx_dm_bar *bar = &b->bars[i];
        zx_dm_time key = dm_bar_key_of(r->interval, bar->time);
        if (open && key == agg.time) {
            agg.close = bar->close;
            agg.open_int = bar->open_int;
            widen(&agg, bar);
            continue;
        }
        if (open) {
            open = 0;
            if (dm_request_append(r, &agg) < 0)
                return DM_ERR(ZX_DM_E_NO_MEMORY);
            if (!range && --r->remaining == 0)
                return 0;
        }
        if (range && key >= r->to) {
            r->remaining = 0;
            return 0;
        }
        agg = *bar;
        agg.time = key;
        open = 1;
    }
    if (open) {
        if (dm_request_append(r, &agg) < 0)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        if (!range)
            r->remaining--;
    }
    r->cursor = b->end;
    if ((range && r->cursor >= r->to) || r->cursor >= kLastTime)
        r->remaining = 0;
    return 0;
}

}  // namespace

int dm_request_append(dm_bar_request *r, const zx_dm_bar *bar)
{
    if (r->count == r->capacity) {
        int capacity = r->capacity ? r->capacity * 2 : 128;
        if (capacity <= r->capacity)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        zx_dm_bar *grown = (zx_dm_bar *)realloc(r->bars, (size_t)capacity * sizeof *grown);
        if (!grown)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        r->bars = grown;
        r->capacity = capacity;
    }
    r->bars[r->count++] = *bar;
    return 0;
}

int dm_request_extract(dm_bar_request *r, const dm_bar_block *b)
{
    int value = r->remaining < 0   ? extract_back(r, b)
                : r->remaining > 0 ? extract_forward(r, b)
                                   : 0;
    if (value < 0)
        r->remaining = 0;
    return value;
}

const char *dm_interval_text(int interval)
{
    int base = dm_base_interval(interval);
    return base == ZX_DM_BAR_DAY ? "1day" : base == ZX_DM_BAR_30MIN ? "30min" : "1min";
}

int dm_interval_factor(int interval)
{
    static const int factors[14] = {1, 1, 5, 10, 15, 1, 2, 4, 8, 1, 7, 31, 124, 366};
    return interval >= 0 && interval < 14 ? factors[interval] : 1;
}
