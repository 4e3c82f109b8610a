/* Parsers, completions and failure routines of the market and directory
 * queries (trade history, portfolio value history, exchange schedules,
 * message history, the symbol directory). Pure: no Windows header. The
 * builders that issue them are in dm_market.cpp. */
#ifndef ZX_DM_MARKET_H
#define ZX_DM_MARKET_H

#include "dm_query.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message text longer than this is taken for a broken reply. */
#define DM_MESSAGE_TEXT_MAX (1 << 20)

/* Reads one record into a zeroed slot: 1 read (cursor advanced), 0
 * incomplete, -1 not such a record, DM_RECORD_NO_MEMORY. */
#define DM_RECORD_NO_MEMORY (-2)
typedef int (*dm_record_reader)(const char **cursor, int *nibbles, void *slot);
/* Calls the taken callback (NULL once reported) with the query's keys. */
typedef void (*dm_record_delivery)(zx_dm_connection *dm, dm_query *query, void *callback,
                                   int status, const void *records, int count);
/* One record of item_size bytes per call, into the query's results, until
 * an end mark where a record would start: then the delivery. */
int dm_parse_record_list(zx_dm_connection *dm, dm_query *query, const char *data, int len,
                         int item_size, dm_record_reader read, dm_record_delivery deliver);

/* Records ended by an end mark where a record would start; the callback
 * comes at that end mark. Keys: exchange and security (trades), portfolio
 * (values), exchange (sessions), channel (messages). */
int dm_parse_trade_history(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_trade_history_failed(zx_dm_connection *dm, dm_query *query, int status);
int dm_parse_value_history(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_value_history_failed(zx_dm_connection *dm, dm_query *query, int status);
int dm_parse_schedule(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_schedule_failed(zx_dm_connection *dm, dm_query *query, int status);

/* Messages whose texts arrive in pieces of any size; the completion frees
 * the texts. */
int dm_parse_message_history(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_message_history_done(zx_dm_connection *dm, dm_query *query);
void dm_message_history_failed(zx_dm_connection *dm, dm_query *query, int status);

/* The symbol directory: the results of its query, built section by
 * section. The callback comes when the server closes the reply; a reply
 * that ends inside a section or a record is reported as cut off. */
typedef struct dm_guide_build {
    zx_dm_guide guide;
    int32_t list_room[3];
    int32_t security_room;
} dm_guide_build;

int dm_parse_guide(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_guide_done(zx_dm_connection *dm, dm_query *query);
void dm_guide_failed(zx_dm_connection *dm, dm_query *query, int status);

#ifdef __cplusplus
}
#endif

#endif
