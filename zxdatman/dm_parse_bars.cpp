/* Readers of the bar download replies ("get-prices-zbin.php"): a run of
 * bar records ended by an end mark where the next record would start. A
 * record is a timestamp, five required decimals (open, high, low, close,
 * volume), an optional open interest and items a newer server may append.
 *
 * Block replies are merged into the block by time; count replies are
 * aggregated into the request's result as they come. */
#define DM_FILE_ID 74

#include <stddef.h>
#include <string.h>

#include "dm_bars.h"
#include "zbin.h"

namespace {

/* The required decimals, in wire order. */
const size_t kRequired[] = {
    offsetof(zx_dm_bar, open),  offsetof(zx_dm_bar, high),   offsetof(zx_dm_bar, low),
    offsetof(zx_dm_bar, close), offsetof(zx_dm_bar, volume),
};

/* 1 a record read (cursor advanced), 0 incomplete, -1 malformed. */
int read_bar(const char **cursor, int *nibbles, zx_dm_bar *bar)
{
    const char *p = *cursor;
    int n = *nibbles;
    memset(bar, 0, sizeof *bar);
    int r = zbin_read_time(&p, &n, &bar->time);
    if (r <= 0)
        return r;
    for (size_t offset : kRequired)
        if ((r = zbin_read_double(&p, &n, (double *)((char *)bar + offset))) <= 0)
            return r;
    /* Absent open interest (-1) is 0; data that ends inside it waits. */
    if ((r = zbin_read_double(&p, &n, &bar->open_int)) == 0)
        return 0;
    if (r < 0)
        bar->open_int = 0.0;
    if ((r = zbin_skip_record(&p, &n)) <= 0)
        return r;
    *cursor = p;
    *nibbles = n;
    return 1;
}

/* Reads the final end mark or one record: bytes taken with *ended set or
 * the record in *bar, 0 for more data, or ZX_DM_E_PROTOCOL. */
int next_item(const char *data, int len, int *ended, zx_dm_bar *bar)
{
    const char *p = data;
    int n = len * 2;
    *ended = 0;
    int r = zbin_read_end(&p, &n);
    if (r > 0) {
        *ended = 1;
        return len - n / 2;
    }
    if (r == 0)
        return ZBIN_INCOMPLETE(len);
    r = read_bar(&p, &n, bar);
    if (r == 0)
        return ZBIN_INCOMPLETE(len);
    if (r < 0)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    return len - n / 2;
}

void widen(zx_dm_bar *into, const zx_dm_bar *bar)
{
    if (bar->high > into->high)
        into->high = bar->high;
    if (bar->low < into->low)
        into->low = bar->low;
}

}  // namespace

int dm_bar_block_parse(dm_bar_block *b, const char *data, int len, int *ended)
{
    zx_dm_bar bar;
    int taken = next_item(data, len, ended, &bar);
    if (taken <= 0 || *ended)
        return taken;
    if (b->count >= b->capacity)
        return DM_ERR(ZX_DM_E_PROTOCOL);
    /* A bar of another range would break the blocks' order: not ours. */
    if (bar.time < b->start || bar.time >= b->end)
        return taken;
    if (dm_block_reserve(b) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    int i = dm_block_lower_bound(b, bar.time);
    if (i < b->count && b->bars[i].time == bar.time) {
        zx_dm_bar *same = &b->bars[i];
        if (i == b->count - 1) {
            /* The live bar: its close and open interest are newer. */
            same->open = bar.open;
            widen(same, &bar);
            same->volume = bar.volume;
        } else {
            *same = bar;
        }
        return taken;
    }
    memmove(&b->bars[i + 1], &b->bars[i], (size_t)(b->count - i) * sizeof(zx_dm_bar));
    b->bars[i] = bar;
    b->count++;
    return taken;
}

int dm_bar_counts_parse(dm_bar_request *r, const char *data, int len, int *ended)
{
    zx_dm_bar bar;
    int taken = next_item(data, len, ended, &bar);
    if (taken <= 0 || *ended)
        return taken;
    zx_dm_time key = dm_bar_key_of(r->interval, bar.time);
    if (r->count > 0 && r->bars[r->count - 1].time == key) {
        zx_dm_bar *last = &r->bars[r->count - 1];
        if (r->remaining < 0) {
            last->open = bar.open;
        } else {
            last->close = bar.close;
            last->open_int = bar.open_int;
        }
        widen(last, &bar);
        last->volume += bar.volume;
        return taken;
    }
    if (r->remaining == 0)
        return taken;
    bar.time = key;
    if (dm_request_append(r, &bar) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    r->remaining += r->remaining < 0 ? 1 : -1;
    return taken;
}
