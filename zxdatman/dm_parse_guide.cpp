/* Parser of the symbol directory ("guide"). The reply is a run of
 * sections: a record header of type 1 to 4 with an end mark opens one, a
 * lone end mark closes it. Sections 1 to 3 hold name pairs for the three
 * name lists, section 4 the securities. The reply ends when the server
 * closes the connection; only then is the directory handed over, and only
 * as a success when it ended between sections and records. */
#define DM_FILE_ID 36

#include <stdlib.h>
#include <string.h>

#include "dm_market.h"
#include "dm_parse.h"

#define CODE_ROOM 64
#define NAME_ROOM 512
#define LONG_NAME_ROOM 256

static dm_guide_build *build_of(dm_query *query)
{
    if (!query->results)
        query->results = calloc(1, sizeof(dm_guide_build));
    return (dm_guide_build *)query->results;
}

/* Room for one more element in an array that grows by doubling from 32. */
static int grow(void **array, int32_t *room, int32_t count, size_t size)
{
    if (count < *room)
        return 0;
    int32_t wanted = *room ? *room * 2 : 32;
    if (wanted <= *room || (size_t)wanted > ((size_t)-1) / size)
        return -1;
    void *grown = realloc(*array, (size_t)wanted * size);
    if (!grown)
        return -1;
    *array = grown;
    *room = wanted;
    return 0;
}

/* A name pair of list `which`: 1 read, 0 incomplete, or an error value. */
static int read_pair(const char **cursor, int *nibbles, dm_guide_build *b, int which)
{
    const char *p = *cursor;
    int n = *nibbles;
    char code[CODE_ROOM], name[NAME_ROOM];
    int r;
    if ((r = zbin_read_string(&p, &n, sizeof code, code)) <= 0 ||
        (r = zbin_read_string(&p, &n, sizeof name, name)) <= 0 ||
        (r = zbin_skip_record(&p, &n)) <= 0)
        return r < 0 ? DM_ERR(ZX_DM_E_PROTOCOL) : 0;
    zx_dm_name_list *list = &b->guide.lists[which];
    if (grow((void **)&list->pairs, &b->list_room[which], list->count, sizeof(zx_dm_name_pair)) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    zx_dm_name_pair pair = {strdup(code), strdup(name)};
    if (!pair.code || !pair.name) {
        free(pair.code);
        free(pair.name);
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    list->pairs[list->count++] = pair;
    *cursor = p;
    *nibbles = n;
    return 1;
}

static void free_security(zx_dm_security *s)
{
    free(s->exchange);
    free(s->code2);
    free(s->sectype);
    free(s->symbol);
    free(s->short_name);
    free(s->long_name);
    free(s->extra_text);
}

/* A security: 1 read, 0 incomplete, or an error value. */
static int read_security(const char **cursor, int *nibbles, dm_guide_build *b)
{
    const char *p = *cursor;
    int n = *nibbles;
    char exchange[CODE_ROOM], code2[CODE_ROOM], sectype[CODE_ROOM], symbol[CODE_ROOM];
    char short_name[CODE_ROOM], long_name[LONG_NAME_ROOM], extra[LONG_NAME_ROOM];
    int32_t flag1, flag2;
    zx_dm_security s;
    memset(&s, 0, sizeof s);
    int r;
    if ((r = zbin_read_string(&p, &n, sizeof exchange, exchange)) <= 0 ||
        (r = zbin_read_string(&p, &n, sizeof code2, code2)) <= 0 ||
        (r = zbin_read_string(&p, &n, sizeof sectype, sectype)) <= 0 ||
        (r = zbin_read_string(&p, &n, sizeof symbol, symbol)) <= 0 ||
        (r = zbin_read_string(&p, &n, sizeof short_name, short_name)) <= 0 ||
        (r = zbin_read_string(&p, &n, sizeof long_name, long_name)) <= 0 ||
        (r = zbin_read_int(&p, &n, &flag1)) <= 0 ||
        (r = zbin_read_int(&p, &n, &s.decimals)) <= 0 ||
        (r = zbin_read_int(&p, &n, &s.lot_size)) <= 0 ||
        (r = zbin_read_int(&p, &n, &s.int3)) <= 0 || (r = zbin_read_int(&p, &n, &flag2)) <= 0 ||
        (r = zbin_read_time(&p, &n, &s.expiry)) <= 0 ||
        (r = zbin_read_double(&p, &n, &s.strike)) <= 0 ||
        (r = zbin_read_double(&p, &n, &s.punkt)) <= 0)
        return r < 0 ? DM_ERR(ZX_DM_E_PROTOCOL) : 0;
    /* The optional pair: both or neither; data that ends inside it leaves
     * the whole record for the next call. */
    extra[0] = '\0';
    s.step = 0.0;
    if ((r = zbin_read_string(&p, &n, sizeof extra, extra)) == 0)
        return 0;
    if (r > 0) {
        if ((r = zbin_read_double(&p, &n, &s.step)) == 0)
            return 0;
        if (r < 0)
            s.step = 0.0;
    } else {
        extra[0] = '\0';
    }
    if ((r = zbin_skip_record(&p, &n)) <= 0)
        return 0;
    if (grow((void **)&b->guide.securities, &b->security_room, b->guide.count,
             sizeof(zx_dm_security)) < 0)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    s.flag1 = flag1 ? 'A' : 'S';
    s.flag2 = flag2 ? 'M' : 0;
    s.exchange = strdup(exchange);
    s.code2 = strdup(code2);
    s.sectype = strdup(sectype);
    s.symbol = strdup(symbol);
    s.short_name = strdup(short_name);
    s.long_name = strdup(long_name);
    s.extra_text = strdup(extra);
    if (!s.exchange || !s.code2 || !s.sectype || !s.symbol || !s.short_name || !s.long_name ||
        !s.extra_text) {
        free_security(&s);
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    }
    b->guide.securities[b->guide.count++] = s;
    *cursor = p;
    *nibbles = n;
    return 1;
}

/* The server has closed the reply: hand over the directory, unless the
 * reply ended inside a section or a record (then it was cut off, and the
 * transport reports the returned status). */
static int deliver_at_close(zx_dm_connection *dm, dm_query *query)
{
    if (!query->callback)
        return 0;
    if (query->state != 0 || query->partial)
        return DM_ERR(ZX_DM_E_STREAM_ENDED);
    dm_guide_build *b = build_of(query);
    if (!b)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    zx_dm_guide_callback cb = (zx_dm_guide_callback)dm_query_take_callback(query);
    cb(query->user, dm, 0, &b->guide);
    return 0;
}

int dm_parse_guide(zx_dm_connection *dm, dm_query *query, const char *data, int len)
{
    if (!data || len <= 0)
        return deliver_at_close(dm, query);
    if (!query->callback)
        return len;
    dm_guide_build *b = build_of(query);
    if (!b)
        return DM_ERR(ZX_DM_E_NO_MEMORY);
    const char *p = data;
    int n = len * 2;
    int r;
    if (query->state == 0) {
        int type = 0;
        if ((r = zbin_read_type(&p, &n, &type)) > 0)
            r = zbin_read_end(&p, &n);
        if (r == 0)
            return DM_PARSE_INCOMPLETE(len);
        if (r < 0 || type < 1 || type > 4)
            return DM_ERR(ZX_DM_E_PROTOCOL);
        query->state = type;
        return dm_parse_taken(len, n);
    }
    if ((r = zbin_read_end(&p, &n)) > 0) {
        query->state = 0;
        return dm_parse_taken(len, n);
    }
    if (query->state < 4)
        r = read_pair(&p, &n, b, query->state - 1);
    else
        r = read_security(&p, &n, b);
    if (r == 0)
        return DM_PARSE_INCOMPLETE(len);
    if (r < 0)
        return r;
    return dm_parse_taken(len, n);
}

void dm_guide_done(zx_dm_connection *dm, dm_query *query)
{
    (void)dm;
    dm_guide_build *b = (dm_guide_build *)query->results;
    if (!b)
        return;
    for (int list = 0; list < 3; list++) {
        zx_dm_name_list *l = &b->guide.lists[list];
        for (int i = 0; i < l->count; i++) {
            free(l->pairs[i].code);
            free(l->pairs[i].name);
        }
        free(l->pairs);
        l->pairs = NULL;
        l->count = 0;
    }
    for (int i = 0; i < b->guide.count; i++)
        free_security(&b->guide.securities[i]);
    free(b->guide.securities);
    b->guide.securities = NULL;
    b->guide.count = 0;
}

void dm_guide_failed(zx_dm_connection *dm, dm_query *query, int status)
{
    zx_dm_guide_callback cb = (zx_dm_guide_callback)dm_query_take_callback(query);
    zx_dm_guide empty;
    memset(&empty, 0, sizeof empty);
    if (cb)
        cb(query->user, dm, status, &empty);
}
