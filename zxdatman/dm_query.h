/* One-shot requests of a connection: zbin queries, which run one at a time
 * in the connection's query queue, and order commands, which each get an
 * HTTP connection of their own at once. The records, routines and pure
 * helpers here have no Windows header, so parsers and completions run in
 * tests without a socket; the transport functions live in dm_query.cpp and
 * dm_command.cpp.
 *
 * Every accepted query reports exactly once. A parser that has read the
 * whole reply takes the callback (dm_query_take_callback) and calls it with
 * a status of 0 or more and its records. When the query ends without that
 * (the server closed before the end mark, the request failed, the
 * connection ended) the transport calls the query's failure routine with a
 * negative zx_dm_error value, which calls the callback with that status and
 * no records; callers treat a negative status as failure. */
#ifndef ZX_DM_QUERY_H
#define ZX_DM_QUERY_H

#include <stdint.h>

#include "zxdatman.h"
#include "dm_list.h"
#include "zbin.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dm_http dm_http;
typedef struct dm_query dm_query;
typedef struct dm_command dm_command;

/* Reads one record (or the end of the reply) from the start of the decoded
 * data: the parser contract of the zbin readers (bytes taken, 0 for more
 * data, or a negative error value that fails the request). Called once with
 * (NULL, 0) when the server has closed the connection: a parser whose reply
 * is complete only then delivers here; a negative result there names the
 * failure status to report. */
typedef int (*dm_query_parser)(zx_dm_connection *dm, dm_query *query, const char *data, int len);
/* Releases what the parser built beside the results array; runs whenever
 * the query is freed, reported or not. */
typedef void (*dm_query_completion)(zx_dm_connection *dm, dm_query *query);
/* Takes the query's callback (dm_query_take_callback; its type is fixed by
 * the builder) and calls it with the negative status and no records. The
 * transport calls it only while the callback has not been taken. */
typedef void (*dm_query_failure)(zx_dm_connection *dm, dm_query *query, int status);

/* One zbin query; allocated by dm_query_start, freed by dm_query_free. */
struct dm_query {
    list_node link; /* in the connection's query queue */
    dm_http *request; /* NULL once its connection has ended */
    dm_query_parser parser;
    dm_query_completion completion;
    char *key1; /* own copies of the builder's keys, or NULL */
    char *key2;
    int64_t number; /* a number passed back to the callback, else 0 */
    int32_t state; /* the parser's place inside a multi-part record or reply */
    void *results; /* built by the parser, freed with the query */
    int32_t capacity; /* elements allocated in results */
    int32_t count; /* elements filled in results */
    void *callback; /* NULL once the result has been reported */
    void *user;
    dm_query_failure failure;
    int32_t partial; /* the data last offered ended inside a record */
    int32_t piece_length; /* bytes of a text received in pieces so far */
    int32_t opened; /* its HTTP object has been opened */
    int32_t busy; /* its parser is running */
    int32_t retired; /* ended while its parser ran: freed when it returns */
};

/* Called with each line of the command's tag block, then once with NULL
 * when the server has closed the connection (the result callback then
 * runs). 0, or a negative error value that fails the request. */
typedef int (*dm_command_completion)(zx_dm_connection *dm, dm_command *command, const char *line);

/* One order command in flight; allocated by dm_command_send or
 * zx_dm_post_message, freed by dm_command_free. */
struct dm_command {
    list_node link; /* in the connection's order-requests list */
    dm_http *request; /* NULL once its connection has ended */
    const char *tag; /* the expected reply tag line, a constant text */
    dm_command_completion completion;
    char *portfolio; /* own copies, or NULL */
    char *exchange;
    char *security;
    int64_t number; /* the builder's, replaced by the "X-Order-NO" header */
    char *reply; /* own copy of the last line inside the tag block, or NULL */
    void *callback;
    void *user;
    int32_t cookie;
};

/* Queries. `url` is the request path with its query string, which already
 * holds the "?"; the session cookie is appended as its last item. Returns 0
 * when the query has been queued (then it reports exactly once), or an
 * error value (then nothing was queued and no callback ever comes):
 * ZX_DM_E_GENERAL without a callback, ZX_DM_E_NOT_CONNECTED unless logged
 * in (or once the context is closing), ZX_DM_E_NO_MEMORY, or the
 * ZX_DM_E_SOCKET value of a failed open, which has aborted the connection. */
int dm_query_start(zx_dm_connection *dm, const char *url, dm_query_parser parser,
                   dm_query_completion completion, dm_query_failure failure, const char *key1,
                   const char *key2, int64_t number, void *callback, void *user);
/* Unlinks the query, destroys its HTTP object when it still has one, runs
 * its completion and frees it with its results and keys. No callback. */
void dm_query_free(dm_query *query, zx_dm_connection *dm);
/* The HTTP callbacks of a query (user = the query). */
int dm_query_data(zx_dm_connection *dm, void *user, const char *data, int len);
void dm_query_failed(zx_dm_connection *dm, void *user, int value, const char *text);
/* Teardown: every queued query reports ZX_DM_E_NOT_CONNECTED and is freed. */
void dm_queries_teardown(zx_dm_connection *dm);

/* Commands. Returns 0 when the command has been sent (its callback then
 * comes once, when the server closes the connection), else an error value:
 * ZX_DM_E_GENERAL without a callback, ZX_DM_E_NOT_CONNECTED unless logged
 * in (or once the context is closing), ZX_DM_E_NO_MEMORY, or the
 * ZX_DM_E_SOCKET value of a failed open, which has aborted the connection. */
int dm_command_send(zx_dm_connection *dm, const char *url, const char *tag,
                    dm_command_completion completion, const char *portfolio,
                    const char *exchange, const char *security, int64_t number, void *callback,
                    void *user, int cookie);
/* Sends a command whose request text is already queued in `http` (a plain
 * dm_http of its own): makes the record, sets the callbacks (the header
 * callback only when `with_header` is not 0) and opens it. Takes `http` in
 * every case; results as dm_command_send. */
int dm_command_open(zx_dm_connection *dm, dm_http *http, int with_header, const char *tag,
                    dm_command_completion completion, const char *portfolio,
                    const char *exchange, const char *security, int64_t number, void *callback,
                    void *user, int cookie);
/* Unlinks the command, destroys its HTTP object when it still has one and
 * frees it with its texts. No callback. */
void dm_command_free(dm_command *command);
/* The HTTP callbacks of a command (user = the command). */
int dm_command_data(zx_dm_connection *dm, void *user, const char *data, int len);
void dm_command_header(zx_dm_connection *dm, void *user, char *name, char *value);
void dm_command_failed(zx_dm_connection *dm, void *user, int value, const char *text);
/* Teardown: every command in flight is freed without its callback (whether
 * the server carried an order out is not known, so no outcome is claimed). */
void dm_commands_teardown(zx_dm_connection *dm);

/* Pure helpers. */

/* Makes room for one more element of item_size bytes in the query's
 * results: 32 at first, then doubling; new room is zero-filled. 0, or -1
 * when out of memory. */
int dm_query_reserve(dm_query *query, int item_size);
/* The query's callback, which is cleared: a parser calls what this returns
 * to report its result, so the query reports once. */
void *dm_query_take_callback(dm_query *query);

/* Takes the complete lines at the start of a command's reply data: a line
 * runs to the first CR or LF and takes the run of CR and LF behind it. The
 * tag line sets DM_COMMAND_IN_BLOCK in *flags, any other line beginning
 * with "</" clears it, and lines inside the block go to the completion.
 * Returns the bytes taken (0 when no line is complete) or the completion's
 * error value. */
#define DM_COMMAND_IN_BLOCK 16 /* the dm_http flag left to the data callback */
int dm_command_take_lines(zx_dm_connection *dm, dm_command *command, uint32_t *flags,
                          const char *data, int len);
/* Reads a signed decimal 64-bit number; 1 when the text starts (after
 * blanks) with one that fits, else 0 and *value unchanged. */
int dm_parse_int64_text(const char *text, int64_t *value);

/* Completions offered to command builders: each keeps the last block line
 * as the reply; at the end (NULL) it calls the result callback:
 * dm_command_done_long  zx_dm_order_callback(user, dm, 0, portfolio,
 *                       exchange, security, number, reply, cookie);
 * dm_command_done_short zx_dm_command_callback(user, dm, 0, portfolio,
 *                       exchange, security, reply);
 * dm_post_done          zx_dm_post_callback(user, dm, 0, portfolio (the
 *                       addressee), reply). */
int dm_command_done_long(zx_dm_connection *dm, dm_command *command, const char *line);
int dm_command_done_short(zx_dm_connection *dm, dm_command *command, const char *line);
int dm_post_done(zx_dm_connection *dm, dm_command *command, const char *line);

#ifdef __cplusplus
}
#endif

#endif
