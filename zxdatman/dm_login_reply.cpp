/* The login reply: a plain-text list of sections ("<cookie>", "<caps>",
 * "<update>", "<portfolios>", "<exchanges>", "<news>", each ended by a line
 * starting with "</") read line by line into the login data, and the name
 * checks that answer from those data. Pure: no Windows header. */
#define DM_FILE_ID 9

#include <stdlib.h>
#include <string.h>

#include "dm_login_reply.h"

static const struct {
    const char *tag;
    enum dm_login_section section;
} section_tags[] = {
    {"<cookie>", DM_LOGIN_SECTION_COOKIE},
    {"<caps>", DM_LOGIN_SECTION_CAPS},
    {"<update>", DM_LOGIN_SECTION_UPDATE},
    {"<portfolios>", DM_LOGIN_SECTION_PORTFOLIOS},
    {"<exchanges>", DM_LOGIN_SECTION_EXCHANGES},
    {"<news>", DM_LOGIN_SECTION_NEWS},
};

static char *copy_range(const char *from, size_t length)
{
    char *copy = (char *)malloc(length + 1);
    if (copy) {
        memcpy(copy, from, length);
        copy[length] = '\0';
    }
    return copy;
}

/* The text from `from` up to the next tab or its end. */
static size_t field_length(const char *from)
{
    return strcspn(from, "\t");
}

/* Appends a copy of text to a growing array of texts; out of memory drops
 * the entry. */
static void append_text(char ***array, int32_t *count, const char *text, size_t length)
{
    char *copy = copy_range(text, length);
    if (!copy)
        return;
    char **grown = (char **)realloc(*array, sizeof(char *) * (size_t)(*count + 1));
    if (!grown) {
        free(copy);
        return;
    }
    grown[(*count)++] = copy;
    *array = grown;
}

/* "name\tversion\ttext[\t...]": the version's leading decimal digits become
 * hexadecimal nibbles shifted left by 8 bits (2116 -> 0x211600). */
static void take_update_line(dm_login_data *data, const char *line)
{
    const char *tab1 = strchr(line, '\t');
    const char *tab2 = tab1 ? strchr(tab1 + 1, '\t') : NULL;
    if (!tab2)
        return;
    uint64_t version = 0;
    for (const char *p = tab1 + 1; *p >= '0' && *p <= '9'; p++)
        version = version * 16 + (uint64_t)(*p - '0');
    const char *text = tab2 + 1;
    char *name = copy_range(line, (size_t)(tab1 - line));
    char *copy = copy_range(text, field_length(text));
    if (!name || !copy) {
        free(name);
        free(copy);
        return;
    }
    free(data->update_name);
    free(data->update_text);
    data->update_name = name;
    data->update_version = version << 8;
    data->update_text = copy;
}

/* The status field as atoi reads it (leading blanks, an optional sign, the
 * decimal digits that follow; 0 without any), kept in one byte. Computed
 * modulo 2^32, so however long the digits run the result is the low byte
 * of the value, exactly what a cast of a non-overflowing atoi gives. The
 * field holds no tab, CR or LF, so only the other blanks need skipping. */
static uint8_t parse_status(const char *field, size_t length)
{
    const char *p = field, *end = field + length;
    while (p < end && (*p == ' ' || *p == '\f' || *p == '\v'))
        p++;
    int negative = 0;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    uint32_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        value = value * 10u + (uint32_t)(*p - '0');
    return (uint8_t)(negative ? 0u - value : value);
}

/* "exchange\tportfolio[\tstatus[\t...]]" gives one account; status 0
 * without the third field. */
static void take_portfolio_line(dm_login_data *data, const char *line)
{
    const char *tab1 = strchr(line, '\t');
    if (!tab1)
        return;
    const char *code = tab1 + 1;
    size_t code_length = field_length(code);
    uint8_t status = 0;
    if (code[code_length] == '\t') {
        const char *field = code + code_length + 1;
        status = parse_status(field, field_length(field));
    }
    zx_dm_account account;
    account.code1 = copy_range(code, code_length);
    account.code2 = copy_range(code, code_length);
    account.portfolio = copy_range(code, code_length);
    account.exchange = copy_range(line, (size_t)(tab1 - line));
    account.status = status;
    zx_dm_account *grown = NULL;
    if (account.code1 && account.code2 && account.portfolio && account.exchange)
        grown = (zx_dm_account *)realloc(data->accounts,
                                         sizeof(zx_dm_account) * (size_t)(data->account_count + 1));
    if (!grown) {
        free(account.code1);
        free(account.code2);
        free(account.portfolio);
        free(account.exchange);
        return;
    }
    data->accounts = grown;
    data->accounts[data->account_count++] = account;
}

/* Exchange codes and news channel names end at their first tab or space. */
static size_t name_length(const char *line)
{
    return strcspn(line, "\t ");
}

static void take_line(dm_login_data *data, int *section, const char *line)
{
    for (size_t i = 0; i < sizeof section_tags / sizeof section_tags[0]; i++) {
        if (strcmp(line, section_tags[i].tag) == 0) {
            *section = section_tags[i].section;
            return;
        }
    }
    if (line[0] == '<' && line[1] == '/') {
        *section = DM_LOGIN_SECTION_NONE;
        return;
    }
    switch (*section) {
    case DM_LOGIN_SECTION_COOKIE:
        if (line[0]) {
            size_t n = strlen(line);
            if (n > sizeof data->session_cookie - 1)
                n = sizeof data->session_cookie - 1;
            memcpy(data->session_cookie, line, n);
            data->session_cookie[n] = '\0';
        }
        break;
    case DM_LOGIN_SECTION_CAPS: {
        char *caps = copy_range(line, strlen(line));
        if (caps) {
            free(data->caps);
            data->caps = caps;
        }
        break;
    }
    case DM_LOGIN_SECTION_UPDATE:
        take_update_line(data, line);
        break;
    case DM_LOGIN_SECTION_PORTFOLIOS:
        take_portfolio_line(data, line);
        break;
    case DM_LOGIN_SECTION_EXCHANGES:
        append_text(&data->exchanges, &data->exchange_count, line, name_length(line));
        break;
    case DM_LOGIN_SECTION_NEWS:
        append_text(&data->news, &data->news_count, line, name_length(line));
        break;
    default:
        break;
    }
}

int dm_login_reply_take(dm_login_data *data, int *section, const char *bytes, int len)
{
    int pos = 0;
    for (;;) {
        while (pos < len && (bytes[pos] == '\r' || bytes[pos] == '\n'))
            pos++;
        int end = pos;
        while (end < len && bytes[end] != '\r' && bytes[end] != '\n')
            end++;
        if (end >= len)
            return pos;
        char *line = copy_range(bytes + pos, (size_t)(end - pos));
        if (!line)
            return DM_ERR(ZX_DM_E_NO_MEMORY);
        take_line(data, section, line);
        free(line);
        pos = end + 1;
    }
}

int dm_login_reply_check(const dm_login_data *data)
{
    return data->session_cookie[0] ? 0 : DM_ERR(ZX_DM_E_PROTOCOL);
}

static void free_texts(char **texts, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        free(texts[i]);
    free(texts);
}

void dm_login_data_free(dm_login_data *data)
{
    for (int32_t i = 0; i < data->account_count; i++) {
        free(data->accounts[i].code1);
        free(data->accounts[i].code2);
        free(data->accounts[i].portfolio);
        free(data->accounts[i].exchange);
    }
    free(data->accounts);
    free_texts(data->exchanges, data->exchange_count);
    free_texts(data->news, data->news_count);
    free(data->update_name);
    free(data->update_text);
    free(data->caps);
    memset(data, 0, sizeof *data);
}

int dm_login_check_exchange(const dm_login_data *data, const char *exchange)
{
    for (int32_t i = 0; exchange && i < data->exchange_count; i++)
        if (strcmp(data->exchanges[i], exchange) == 0)
            return 0;
    return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
}

int dm_login_check_portfolio(const dm_login_data *data, const char *portfolio)
{
    for (int32_t i = 0; portfolio && i < data->account_count; i++)
        if (strcmp(data->accounts[i].portfolio, portfolio) == 0)
            return 0;
    return DM_ERR(ZX_DM_E_UNKNOWN_NAME);
}
