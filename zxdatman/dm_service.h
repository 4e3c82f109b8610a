/* Parsers, completions and failure routines of the service queries
 * (trailing moves, cancel description, slaves, alerts, baskets). Pure: no
 * Windows header; the builders are in dm_service.cpp. */
#ifndef ZX_DM_SERVICE_H
#define ZX_DM_SERVICE_H

#include "dm_login_reply.h"
#include "dm_query.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value points ended by an end mark; key1 the portfolio, number the order
 * number (in dm_parse_history.cpp). */
int dm_parse_trailing_moves(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_trailing_moves_failed(zx_dm_connection *dm, dm_query *query, int status);

/* The first record is the result; nothing is awaited behind it. */
int dm_parse_cancel_descr(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_cancel_descr_done(zx_dm_connection *dm, dm_query *query);
void dm_cancel_descr_failed(zx_dm_connection *dm, dm_query *query, int status);

/* Records ended by an end mark. At the end the slaves that are not yet
 * accounts of the login become accounts, then the callback runs. */
int dm_parse_slaves(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_slaves_done(zx_dm_connection *dm, dm_query *query);
void dm_slaves_failed(zx_dm_connection *dm, dm_query *query, int status);

int dm_parse_alerts(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_alerts_done(zx_dm_connection *dm, dm_query *query);
void dm_alerts_failed(zx_dm_connection *dm, dm_query *query, int status);

/* Basket records, each followed by its items and a record that is not an
 * item; the callback comes when the server closes the reply. */
int dm_parse_baskets(zx_dm_connection *dm, dm_query *query, const char *data, int len);
void dm_baskets_done(zx_dm_connection *dm, dm_query *query);
void dm_baskets_failed(zx_dm_connection *dm, dm_query *query, int status);

/* Adds an account whose three codes are copies of `portfolio`, with a copy
 * of `exchange` and status 0; 0, or ZX_DM_E_NO_MEMORY. */
int dm_login_add_account(dm_login_data *data, const char *portfolio, const char *exchange);
/* The login data of the connection; supplied by dm_service.cpp (the
 * connection record is not pure). */
dm_login_data *dm_service_login_data(zx_dm_connection *dm);

#ifdef __cplusplus
}
#endif

#endif
