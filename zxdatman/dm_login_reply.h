/* The login data and the parser of the login reply that fills them. Pure:
 * no Windows header, so the parser also builds natively for fuzzing; the
 * request, its callbacks and the end of the reply live in dm_login.cpp. */
#ifndef ZX_DM_LOGIN_REPLY_H
#define ZX_DM_LOGIN_REPLY_H

#include <stdint.h>
#include "zxdatman.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the login reply gave, in reply order. Zero-filled means nothing yet
 * (empty lists, NULL texts, empty cookie); every array and text belongs to
 * the struct and goes with dm_login_data_free. */
typedef struct dm_login_data {
    zx_dm_account *accounts;
    int32_t account_count;
    char **exchanges;
    int32_t exchange_count;
    char **news;
    int32_t news_count;
    char *update_name;
    uint64_t update_version; /* the version's decimal digits as hex nibbles, << 8 */
    char *update_text;
    char session_cookie[128]; /* NUL-terminated at 127 characters */
    char *caps;
} dm_login_data;

/* The section of the reply being read; a reply starts in DM_LOGIN_SECTION_NONE. */
enum dm_login_section {
    DM_LOGIN_SECTION_NONE = 0,
    DM_LOGIN_SECTION_COOKIE,
    DM_LOGIN_SECTION_CAPS,
    DM_LOGIN_SECTION_UPDATE,
    DM_LOGIN_SECTION_PORTFOLIOS,
    DM_LOGIN_SECTION_EXCHANGES,
    DM_LOGIN_SECTION_NEWS
};

/* Reads the complete lines at the start of the len bytes of reply body into
 * data. A line ends at CR or LF; runs of CR and LF (so empty lines) are
 * skipped. *section carries the current section from call to call. Returns
 * the bytes up to the start of the first incomplete line (left for the next
 * call), or a ZX_DM_E_NO_MEMORY value. An entry that cannot be stored for
 * lack of memory is dropped. */
int dm_login_reply_take(dm_login_data *data, int *section, const char *bytes, int len);

/* 0 when the login data read so far make a session (a non-empty session
 * cookie), else a ZX_DM_E_PROTOCOL value. The body reaches the parser only
 * after a 200 status and the end of the header, and a line only once its
 * line end has arrived, so a cookie proves all of these and is never a
 * truncated one. */
int dm_login_reply_check(const dm_login_data *data);

/* Frees every array and text of data and zero-fills it. */
void dm_login_data_free(dm_login_data *data);

/* 0 when the name equals (case-sensitive) one of the exchange codes,
 * respectively the portfolio code of one of the accounts; else a
 * ZX_DM_E_UNKNOWN_NAME value (also for a NULL name). */
int dm_login_check_exchange(const dm_login_data *data, const char *exchange);
int dm_login_check_portfolio(const dm_login_data *data, const char *portfolio);

#ifdef __cplusplus
}
#endif

#endif
