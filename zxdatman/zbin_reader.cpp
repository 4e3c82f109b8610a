/* Nibble readers of the decompressed zbin layer, and the "no value" double.
 *
 * The decoded bytes are nibbles, high nibble first. A reader gets a cursor
 * on the current byte and the count of nibbles left; an odd count means the
 * current nibble is the low one of the cursor's byte. Readers parse in place
 * and commit (advance cursor and count) only when the whole item is there.
 *
 * Pure code: no Windows header, no allocation. */
#include <string.h>

#include "zbin.h"

namespace {

enum {
    NIBBLE_POSITIVE = 0xA,
    NIBBLE_NEGATIVE = 0xB,
    NIBBLE_STRING = 0xC,
    NIBBLE_POINT = 0xD,
    NIBBLE_HEADER = 0xE,
    NIBBLE_END = 0xF
};

const uint64_t NO_VALUE_BITS = 0x7FFFFFFFFFFFFFFFull;

/* The nibbles from the cursor on, indexed from the current one. */
struct nibble_view {
    const unsigned char *base;
    int first; /* 1 when the current nibble is the low one of base[0] */
    int count;
};

nibble_view view_of(const char *cursor, int nibbles)
{
    nibble_view v = {(const unsigned char *)cursor, nibbles & 1, nibbles > 0 ? nibbles : 0};
    return v;
}

inline int nibble_at(const nibble_view &v, int i)
{
    int k = v.first + i;
    unsigned char b = v.base[k >> 1];
    return (k & 1) ? (b & 0xF) : (b >> 4);
}

/* True when nibble i (a mark) is a high nibble, so a padding nibble follows. */
inline bool is_high(const nibble_view &v, int i)
{
    return ((v.first + i) & 1) == 0;
}

/* The byte that starts at nibble i, which must be a high nibble. */
inline const unsigned char *byte_at(const nibble_view &v, int i)
{
    return v.base + ((v.first + i) >> 1);
}

/* Consumes n nibbles and returns n. */
int commit(const char **cursor, int *nibbles, int n)
{
    *cursor += ((*nibbles & 1) + n) >> 1;
    *nibbles -= n;
    return n;
}

/* Counts the digits from nibble `from` on: the index of the first
 * non-digit, or -1 when the data ends among the digits. */
int end_of_digits(const nibble_view &v, int from)
{
    for (int i = from; i < v.count; i++)
        if (nibble_at(v, i) > 9)
            return i;
    return -1;
}

/* A string from its mark at nibble 0: the index behind its NUL, 0 when the
 * data ends first, -1 when the text with its NUL exceeds capacity (a
 * negative capacity means unlimited). *text is where the text starts. */
int end_of_string(const nibble_view &v, int capacity, const unsigned char **text, int *size)
{
    int i = is_high(v, 0) ? 2 : 1; /* a high mark's padding is always there */
    int bytes = (v.count - i) / 2;
    int scan = capacity >= 0 && capacity < bytes ? capacity : bytes;
    *text = byte_at(v, i);
    const void *nul = memchr(*text, 0, (size_t)scan);
    if (!nul)
        return capacity >= 0 && scan == capacity ? -1 : 0;
    *size = (int)((const unsigned char *)nul - *text) + 1;
    return i + 2 * *size;
}

/* Sign mark and digits as an unsigned value of `bits` width with
 * wrap-around; returns the nibbles taken (> 0), 0 or -1 as the readers do.
 * The radix is 10 for integers, 16 for timestamps. */
int read_number(const nibble_view &v, bool allow_negative, uint64_t radix, uint64_t *value,
                bool *negative)
{
    if (v.count < 1)
        return 0;
    int mark = nibble_at(v, 0);
    if (mark != NIBBLE_POSITIVE && !(allow_negative && mark == NIBBLE_NEGATIVE))
        return -1;
    int end = end_of_digits(v, 1);
    if (end < 0)
        return 0;
    uint64_t x = 0;
    for (int i = 1; i < end; i++)
        x = x * radix + (uint64_t)nibble_at(v, i);
    *value = x;
    *negative = mark == NIBBLE_NEGATIVE;
    return end;
}

} // namespace

double zx_dm_no_value(void)
{
    double v;
    memcpy(&v, &NO_VALUE_BITS, sizeof(v));
    return v;
}

int zx_dm_is_no_value(double v)
{
    uint64_t bits;
    memcpy(&bits, &v, sizeof(bits));
    return bits == NO_VALUE_BITS;
}

int zbin_read_int(const char **cursor, int *nibbles, int32_t *value)
{
    uint64_t x;
    bool negative;
    int n = read_number(view_of(*cursor, *nibbles), true, 10, &x, &negative);
    if (n <= 0)
        return n;
    uint32_t low = (uint32_t)x; /* the 32-bit accumulation keeps exactly these bits */
    *value = (int32_t)(negative ? 0u - low : low);
    return commit(cursor, nibbles, n);
}

int zbin_read_int64(const char **cursor, int *nibbles, int64_t *value)
{
    uint64_t x;
    bool negative;
    int n = read_number(view_of(*cursor, *nibbles), true, 10, &x, &negative);
    if (n <= 0)
        return n;
    *value = (int64_t)(negative ? 0u - x : x);
    return commit(cursor, nibbles, n);
}

int zbin_read_time(const char **cursor, int *nibbles, zx_dm_time *value)
{
    uint64_t x;
    bool negative;
    int n = read_number(view_of(*cursor, *nibbles), false, 16, &x, &negative);
    if (n <= 0)
        return n;
    *value = x << 8;
    return commit(cursor, nibbles, n);
}

int zbin_read_double(const char **cursor, int *nibbles, double *value)
{
    nibble_view v = view_of(*cursor, *nibbles);
    if (v.count < 1)
        return 0;
    int mark = nibble_at(v, 0);
    if (mark != NIBBLE_POSITIVE && mark != NIBBLE_NEGATIVE)
        return -1;
    int point = end_of_digits(v, 1);
    if (point < 0)
        return 0;
    int end = point;
    bool has_point = nibble_at(v, point) == NIBBLE_POINT;
    if (has_point && (end = end_of_digits(v, point + 1)) < 0)
        return 0;
    if (end == 1) {
        *value = zx_dm_no_value();
        return commit(cursor, nibbles, 1);
    }
    double x = 0.0;
    for (int i = 1; i < point; i++)
        x = x * 10.0 + nibble_at(v, i);
    double f = 0.1;
    for (int i = point + 1; i < end; i++) {
        x += nibble_at(v, i) * f;
        f /= 10.0;
    }
    *value = mark == NIBBLE_NEGATIVE ? -x : x;
    return commit(cursor, nibbles, end);
}

int zbin_read_string(const char **cursor, int *nibbles, int capacity, char *buffer)
{
    nibble_view v = view_of(*cursor, *nibbles);
    if (v.count < 1)
        return 0;
    if (nibble_at(v, 0) != NIBBLE_STRING)
        return -1;
    const unsigned char *text;
    int size;
    int n = end_of_string(v, capacity < 0 ? 0 : capacity, &text, &size);
    if (n <= 0)
        return n;
    memcpy(buffer, text, (size_t)size);
    return commit(cursor, nibbles, n);
}

int zbin_check_string(const char **cursor, int *nibbles)
{
    nibble_view v = view_of(*cursor, *nibbles);
    if (v.count < 1)
        return 0;
    if (nibble_at(v, 0) != NIBBLE_STRING)
        return -1;
    /* A high mark always has its padding nibble inside the data. */
    return commit(cursor, nibbles, is_high(v, 0) ? 2 : 1);
}

int zbin_read_type(const char **cursor, int *nibbles, int *type)
{
    nibble_view v = view_of(*cursor, *nibbles);
    if (v.count < 2)
        return 0;
    if (nibble_at(v, 0) != NIBBLE_HEADER)
        return -1;
    *type = nibble_at(v, 1);
    return commit(cursor, nibbles, 2);
}

int zbin_read_end(const char **cursor, int *nibbles)
{
    nibble_view v = view_of(*cursor, *nibbles);
    if (v.count < 1)
        return 0;
    if (nibble_at(v, 0) != NIBBLE_END)
        return -1;
    return commit(cursor, nibbles, is_high(v, 0) ? 2 : 1);
}

int zbin_skip_record(const char **cursor, int *nibbles)
{
    nibble_view v = view_of(*cursor, *nibbles);
    int i = 0;
    while (i < v.count) {
        int mark = nibble_at(v, i);
        if (mark == NIBBLE_END)
            return commit(cursor, nibbles, i + (is_high(v, i) ? 2 : 1));
        if (mark == NIBBLE_HEADER) {
            i += 2;
        } else if (mark == NIBBLE_STRING) {
            nibble_view rest = {byte_at(v, i), (v.first + i) & 1, v.count - i};
            const unsigned char *text;
            int size;
            int n = end_of_string(rest, -1, &text, &size);
            if (n <= 0)
                return 0;
            i += n;
        } else {
            i++;
        }
    }
    return 0;
}
