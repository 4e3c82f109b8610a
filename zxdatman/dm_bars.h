/* Bar time bucketing, base-bar blocks and live price series. Pure: no
 * Windows header, so the bucketing and folding also build natively for
 * fuzzing and benchmarks; the connection stays opaque here.
 *
 * Bars are kept in three base intervals (1 minute, 30 minutes, 1 day) in
 * blocks of a day, a month or a year per security; every other interval is
 * aggregated from its base when a bar is reported or extracted. */
#ifndef ZX_DM_BARS_H
#define ZX_DM_BARS_H

#include <stdint.h>
#include "zxdatman.h"
#include "dm_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Block load states. */
#define DM_BLOCK_NOT_LOADED 0
#define DM_BLOCK_LOADED 1
#define DM_BLOCK_UNAVAILABLE (-1)

/* 1 (1 minute), 5 (30 minutes) or 9 (day). */
int dm_base_interval(int interval);
/* Adds (or, negative, subtracts) seconds along the calendar. Times are
 * normalised first (a field out of range rolls over), and results are kept
 * within 0000-01-01 00:00:00 .. 9999-12-31 23:59:59. */
zx_dm_time dm_time_add_seconds(zx_dm_time t, int seconds);
/* The key of the bar of `interval` that holds the instant t. */
zx_dm_time dm_bar_key(zx_dm_time t, int interval);
/* The key of the bar of `interval` that holds the base period keyed t (a
 * period end for intraday keys, so one second before it is looked up). */
zx_dm_time dm_bar_key_of(int interval, zx_dm_time t);
/* The date of t at 00:00:00. */
zx_dm_time dm_time_date(zx_dm_time t);
/* The key that a trade at t gets in the base `base`: the base bar key, the
 * date at 00:00:00 for the day base. */
zx_dm_time dm_base_key(zx_dm_time t, int base);
/* The block of `base` whose range holds the key: [start, end) and room. */
void dm_block_bounds(int base, zx_dm_time key, zx_dm_time *start, zx_dm_time *end,
                     int32_t *capacity);

/* Base bars of one security in the range [start, end), sorted by time. The
 * bar array is allocated once with the full capacity, when the first bar
 * arrives, and never moves afterwards. */
typedef struct dm_bar_block {
    list_node link; /* in the connection's block list, most recently used first */
    char *exchange;
    char *security;
    int32_t base;
    zx_dm_time start;
    zx_dm_time end;
    int32_t load_state;
    zx_dm_bar *bars;
    int32_t capacity;
    int32_t count;
} dm_bar_block;

/* Own copies of an exchange and a security code: 0, or a ZX_DM_E_NO_MEMORY
 * value with both NULL. */
int dm_copy_keys(char **exchange, char **security, const char *e, const char *s);

/* The block of this security and base whose range holds key, or NULL. */
dm_bar_block *dm_block_find(list_node *blocks, const char *exchange, const char *security,
                            int base, zx_dm_time key);
/* The block holding key, created (not loaded, no bars) at the head of the
 * list when there is none; NULL when out of memory. */
dm_bar_block *dm_block_get(list_node *blocks, const char *exchange, const char *security,
                           int base, zx_dm_time key);
/* Index of the first bar whose time is >= key (count when none). */
int dm_block_lower_bound(const dm_bar_block *block, zx_dm_time key);
/* Gives the block its bar array; 0, or a ZX_DM_E_NO_MEMORY value. */
int dm_block_reserve(dm_bar_block *block);
/* Unlinks and frees every block of the list. */
void dm_blocks_free(list_node *blocks);

/* The bar of `interval` that ends with the block's last bar, aggregated
 * from the block's bars of the same period. The block must have bars. */
void dm_block_current_bar(const dm_bar_block *block, int interval, zx_dm_bar *out);

/* A live series: one per exchange, security and base, listening to the
 * trades stream for the connection's life. */
typedef struct dm_price_series {
    list_node link;
    char *exchange;
    char *security;
    int32_t base;
    list_node listeners; /* dm_listener with interval, callback, user */
    dm_bar_block *current; /* the block of the newest bar; NULL until a trade */
    /* Listener walks in progress: removals meanwhile leave tombstones. */
    int32_t walks;
} dm_price_series;

/* Called whenever the series' current bar is to be reported to every
 * listener (before a newer bar opens, and once after a batch). */
typedef void (*dm_series_report)(dm_price_series *series, void *context);

/* Folds a stream message's trades (newest first, as the server sends them)
 * into the series' blocks, oldest first. A trade older than the newest bar
 * updates or joins its own bar, in its own block when it falls before the
 * current block, so time order and block capacity hold for any input.
 * 0, or a ZX_DM_E_NO_MEMORY value (the rest of the batch is dropped). */
int dm_series_fold(dm_price_series *series, list_node *blocks, const zx_dm_trade *trades,
                   int count, dm_series_report report, void *context);

/* A queued bar-history request. */
typedef struct dm_bar_request {
    list_node link; /* in the connection's bar-request queue */
    char *exchange;
    char *security;
    int32_t interval;
    /* Where the next extraction starts: a bar key at first, then a block
     * boundary. */
    zx_dm_time cursor;
    zx_dm_time to; /* range end key; 0 in count mode */
    /* Count mode: bars still wanted, negative going back; range mode: the
     * direction, -1 or +1; 0 when complete. */
    int32_t remaining;
    int32_t empty_run; /* loaded blocks without bars met in a row */
    /* The result: newest first going back, oldest first going forward. */
    zx_dm_bar *bars;
    int32_t capacity;
    int32_t count;
    zx_dm_bars_callback callback;
    void *user;
    /* A count download for this request is in flight: the queue walk
     * leaves it alone until the download ends. */
    int32_t counting;
} dm_bar_request;

/* Appends a bar to the result (room for 128 at first, then doubling); 0,
 * or a ZX_DM_E_NO_MEMORY value. */
int dm_request_append(dm_bar_request *request, const zx_dm_bar *bar);
/* Takes the block's bars from the cursor on, in the request's direction,
 * aggregated to its interval, and moves the cursor past the block (ending
 * the request at its range end, or going back before the year 1900). 0,
 * or a ZX_DM_E_NO_MEMORY value (the request is then ended). */
int dm_request_extract(dm_bar_request *request, const dm_bar_block *block);

/* The interval text of a count download and its factor (an upper bound of
 * base bars per bar of the interval); the block downloads name their base
 * with the same texts. */
const char *dm_interval_text(int interval);
int dm_interval_factor(int interval);

/* Readers of the two bar download replies. Each takes one record (or the
 * final end mark) from the decoded data: bytes taken, 0 for more data, or
 * a negative error value; *ended is set at the final end mark. */
int dm_bar_block_parse(dm_bar_block *block, const char *data, int len, int *ended);
int dm_bar_counts_parse(dm_bar_request *request, const char *data, int len, int *ended);

#ifdef __cplusplus
}
#endif

#endif
