/* Streaming decompressor of the zbin body encoding.
 *
 * The compressed stream is a sequence of bit tokens, bits taken from each
 * byte least significant first: a literal byte, a match (length 2 to 63,
 * distance 1 to 32768) or the end marker. Decoding is a state machine over
 * the fields of a token so that it can stop wherever the input runs out and
 * resume on the next call: the state names the field being waited for and
 * the bit buffer keeps the bits already taken from the input. Input bytes
 * are fetched one at a time and only when the buffered bits are too few for
 * the next field, so the end marker never takes the byte behind it.
 *
 * Two readers share that rule. The state machine below takes one byte at a
 * time and can stop inside any field. Between tokens, while enough input
 * and window room remain, decode_fast reads whole tokens from a word-sized
 * bit buffer filled several bytes at once, with a table for the token head
 * (kind and length code); when it stops it gives back the whole bytes it
 * has not used, so the input consumed and the bits kept are exactly those
 * of the byte-wise reading, and both produce the same bytes.
 *
 * Pure code: no Windows header, no allocation. */
#include <string.h>

#include "zbin.h"

namespace {

/* States 0 to 6 wait for that many extra bits of a distance. */
enum {
    STATE_DISTANCE_CLASS = 7,
    STATE_DISTANCE_LOW = 8,
    STATE_LENGTH_CODE = 9,
    STATE_LITERAL = 10,
    STATE_TOKEN = 11,
    /* Between tokens: check the window, then read a token. Never saved. */
    STATE_NEXT_TOKEN = 13
};

/* Room a token may need behind the write position (a match is at most 63). */
const int MIN_WINDOW_SPACE = 64;
const int MAX_LENGTH_DATA_BITS = 5;
const int END_MARKER_LENGTH = 64;

/* Compaction: drop this much history at once, only when the write position
 * has passed COMPACT_WRITE_ABOVE and the consumer has taken more than it. */
const int COMPACT_SHIFT = 0x4000;
const int COMPACT_WRITE_ABOVE = 0xC000;

struct bit_source {
    uint32_t buffer; /* unused bits, the next one in bit 0 */
    int count;
    const unsigned char *next;
    const unsigned char *end;
};

/* Makes at least n (at most 9) bits available, one input byte at a time;
 * false when the input runs out first (the bits taken so far stay). */
inline bool need_bits(bit_source *s, int n)
{
    while (s->count < n) {
        if (s->next == s->end)
            return false;
        s->buffer |= (uint32_t)*s->next++ << s->count;
        s->count += 8;
    }
    return true;
}

inline uint32_t peek_bits(const bit_source *s, int n)
{
    return s->buffer & ((1u << n) - 1);
}

inline uint32_t take_bits(bit_source *s, int n)
{
    uint32_t v = peek_bits(s, n);
    s->buffer >>= n;
    s->count -= n;
    return v;
}

/* A length code being read: data bits so far (n) and their value (L),
 * kept in the pending length until the code is complete. */
inline int32_t pack_length_code(int n, uint32_t value)
{
    return (int32_t)((n << 8) | value);
}

/* Reads the rest of a length code whose progress is in *pending. A stop bit
 * of 0 is taken only together with the data bit behind it, so waiting for
 * input never needs more than the progress. True when the code is complete:
 * *pending then holds the length (3 to 64). */
bool read_length_code(bit_source *s, int32_t *pending)
{
    int n = *pending >> 8;
    uint32_t value = (uint32_t)*pending & 0xFF;
    while (n < MAX_LENGTH_DATA_BITS) {
        if (!need_bits(s, 1))
            goto wait;
        if (peek_bits(s, 1)) {
            take_bits(s, 1);
            break;
        }
        if (!need_bits(s, 2))
            goto wait;
        value |= (take_bits(s, 2) >> 1) << n;
        n++;
    }
    *pending = (1 << n) + (int32_t)value + 1;
    return true;
wait:
    *pending = pack_length_code(n, value);
    return false;
}

/* Copies a match of `length` bytes to the window at `to` from `distance`
 * bytes before it, with the result of a byte-by-byte copy in increasing
 * order (a distance shorter than the length repeats the last bytes). The
 * caller guarantees MIN_WINDOW_SPACE bytes of room at `to`: copies of
 * distance 8 or more go in 8-byte pieces and may write up to 7 bytes past
 * the match, which only later output overwrites. write_pos never drops
 * below 32768, so the source stays inside the window. */
inline void copy_bytes(unsigned char *to, int distance, int length)
{
    const unsigned char *from = to - distance;
    if (distance >= 8) {
        /* Each piece reads bytes that are already final. */
        for (int i = 0; i < length; i += 8)
            memcpy(to + i, from + i, 8);
    } else if (distance == 1) {
        memset(to, *from, (size_t)length);
    } else {
        for (int i = 0; i < length; i++)
            to[i] = from[i];
    }
}

void copy_match(zbin_decoder *d, int distance)
{
    copy_bytes(d->window + d->write_pos, distance, d->pending_length);
    d->write_pos += d->pending_length;
}

/* The word-sized reader, as wide as a pointer (32 bits in the product).
 * ZBIN_FAST_BITS_32 forces 32 bits, so that 64-bit test builds check that
 * form as well. */
#ifdef ZBIN_FAST_BITS_32
typedef uint32_t fast_bits;
#else
typedef size_t fast_bits;
#endif
const int FAST_WIDTH = (int)sizeof(fast_bits) * 8;
/* The longest token: a 10-bit head, 8 + 3 distance bits, 6 extra bits. */
const int TOKEN_MAX_BITS = 27;
const int HEAD_BITS = 10;
const int DISTANCE_MAX_BITS = 17;
/* Bits wanted at a token's start: the whole token with a 64-bit buffer;
 * with a 32-bit one two literals or a head, the distance being refilled
 * on its own. */
const int REFILL_BELOW = FAST_WIDTH >= 64 ? TOKEN_MAX_BITS : 20;
/* Input a token may need: one refill, or two with a 32-bit buffer. */
const int FAST_INPUT = (FAST_WIDTH >= 64 ? 1 : 2) * (int)sizeof(fast_bits);

/* Token heads by their first 10 bits: a match length (2 to 63; 64 for the
 * end marker) with the bits its head takes, or 0 for a literal (which the
 * loop recognises from its two bits before looking here). */
struct head_entry {
    uint8_t length;
    uint8_t bits;
};

struct head_table {
    head_entry entry[1 << HEAD_BITS];
    constexpr head_table() : entry()
    {
        for (int v = 0; v < (1 << HEAD_BITS); v++) {
            int t0 = v & 1, t1 = (v >> 1) & 1;
            if (t0) {
                entry[v].length = t1 ? 0 : 2;
                entry[v].bits = 2;
                continue;
            }
            int n = 1, value = t1, at = 2;
            while (n < MAX_LENGTH_DATA_BITS) {
                int stop = (v >> at++) & 1;
                if (stop)
                    break;
                value |= ((v >> at++) & 1) << n;
                n++;
            }
            entry[v].length = (uint8_t)((1 << n) + value + 1);
            entry[v].bits = (uint8_t)at;
        }
    }
};

constexpr head_table heads;

/* Little-endian load of a fast_bits word from any address. */
inline fast_bits load_word(const unsigned char *p)
{
    fast_bits w = 0;
    for (int i = 0; i < (int)sizeof(fast_bits); i++)
        w |= (fast_bits)p[i] << (8 * i);
    return w;
}

/* Decodes whole tokens from s while at least FAST_INPUT input bytes and a
 * token's room in the window remain; stops before an end marker, which the
 * byte-wise reader then takes. Called and left between tokens: s keeps at
 * most 7 bits, the bits of the byte-wise reading at the same token. */
void decode_fast(zbin_decoder *d, bit_source *s)
{
    const unsigned char *next = s->next;
    const unsigned char *const end = s->end;
    fast_bits buffer = s->buffer;
    int count = s->count;
    unsigned char *const window = d->window;
    int write_pos = d->write_pos;

/* At least FAST_WIDTH - 8 bits; the bytes wholly taken into the buffer
 * advance the input, the rest of the word is read again next time. */
#define REFILL()                                                   \
    do {                                                           \
        buffer |= load_word(next) << count;                        \
        next += (FAST_WIDTH - 1 - count) >> 3;                     \
        count |= FAST_WIDTH - 8;                                   \
    } while (0)

    while (end - next >= FAST_INPUT && write_pos <= ZBIN_WINDOW_SIZE - MIN_WINDOW_SPACE) {
        if (count < REFILL_BELOW)
            REFILL();
        /* Literals straight from their two bits, two at a time when two
         * come in a row: no table load on the path from one token to the
         * next. */
        if ((buffer & 0xC03) == 0xC03) {
            window[write_pos] = (unsigned char)(buffer >> 2);
            window[write_pos + 1] = (unsigned char)(buffer >> 12);
            write_pos += 2;
            buffer >>= 20;
            count -= 20;
            continue;
        }
        if ((buffer & 3) == 3) {
            window[write_pos++] = (unsigned char)(buffer >> 2);
            buffer >>= 10;
            count -= 10;
            continue;
        }
        const head_entry head = heads.entry[buffer & ((1u << HEAD_BITS) - 1)];
        if (head.length == END_MARKER_LENGTH)
            break;
        buffer >>= head.bits;
        count -= head.bits;
        if (FAST_WIDTH < 64 && count < DISTANCE_MAX_BITS)
            REFILL();
        int distance = (int)(buffer & 0xFF) + 1;
        unsigned cls = (unsigned)(buffer >> 8) & 7;
        if (cls == 0) {
            buffer >>= 11;
            count -= 11;
        } else {
            int k = (int)cls - 1;
            distance += 256 * ((1 << k) + (int)((buffer >> 11) & ((1u << k) - 1)));
            buffer >>= 11 + k;
            count -= 11 + k;
        }
        copy_bytes(window + write_pos, distance, head.length);
        write_pos += head.length;
    }
#undef REFILL

    /* Give back the whole bytes not used. */
    next -= count >> 3;
    count &= 7;
    s->next = next;
    s->buffer = (uint32_t)(buffer & ((1u << count) - 1));
    s->count = count;
    d->write_pos = write_pos;
}

} // namespace

void zbin_decoder_init(zbin_decoder *d)
{
    memset(d, 0, sizeof(*d));
    d->state = ZBIN_STATE_INITIAL;
    d->write_pos = ZBIN_START_POS;
    d->read_pos = ZBIN_START_POS;
}

int zbin_decode(zbin_decoder *d, const char *input, int length)
{
    const unsigned char *start = (const unsigned char *)input;
    bit_source s = {(uint32_t)d->bit_buffer, d->bit_count, start, start + (length > 0 ? length : 0)};
    int state = d->state;
    uint32_t bits;
    for (;;) {
        switch (state) {
        default: /* initial, window full, after an end marker, between tokens */
            if (s.end - s.next >= FAST_INPUT)
                decode_fast(d, &s);
            if (ZBIN_WINDOW_SIZE - d->write_pos < MIN_WINDOW_SPACE) {
                state = ZBIN_STATE_WINDOW_FULL;
                goto out;
            }
            state = STATE_TOKEN;
            [[fallthrough]];
        case STATE_TOKEN:
            if (!need_bits(&s, 2))
                goto out;
            bits = take_bits(&s, 2); /* t0 in bit 0, t1 in bit 1 */
            if (bits == 3) {
                state = STATE_LITERAL;
            } else if (bits == 1) {
                d->pending_length = 2;
                state = STATE_DISTANCE_LOW;
            } else {
                /* t0 = 0: t1 is the length code's first data bit */
                d->pending_length = pack_length_code(1, bits >> 1);
                state = STATE_LENGTH_CODE;
            }
            break;
        case STATE_LITERAL:
            if (!need_bits(&s, 8))
                goto out;
            d->window[d->write_pos++] = (unsigned char)take_bits(&s, 8);
            state = STATE_NEXT_TOKEN;
            break;
        case STATE_LENGTH_CODE:
            if (!read_length_code(&s, &d->pending_length))
                goto out;
            if (d->pending_length == END_MARKER_LENGTH) {
                /* The rest of the byte is padding; the next token starts at
                 * the next input byte, with the history kept. */
                s.buffer = 0;
                s.count = 0;
                state = ZBIN_STATE_AFTER_END;
                goto out;
            }
            state = STATE_DISTANCE_LOW;
            [[fallthrough]];
        case STATE_DISTANCE_LOW:
            if (!need_bits(&s, 8))
                goto out;
            d->pending_distance = (int32_t)take_bits(&s, 8);
            state = STATE_DISTANCE_CLASS;
            [[fallthrough]];
        case STATE_DISTANCE_CLASS:
            if (!need_bits(&s, 3))
                goto out;
            bits = take_bits(&s, 3);
            if (bits == 0) {
                copy_match(d, d->pending_distance + 1);
                state = STATE_NEXT_TOKEN;
                break;
            }
            state = (int)bits - 1; /* the number of extra bits */
            [[fallthrough]];
        case 0: case 1: case 2: case 3: case 4: case 5: case 6:
            if (!need_bits(&s, state))
                goto out;
            bits = take_bits(&s, state);
            copy_match(d, d->pending_distance + 256 * ((1 << state) + (int)bits) + 1);
            state = STATE_NEXT_TOKEN;
            break;
        }
    }
out:
    d->state = state;
    d->bit_buffer = (int32_t)s.buffer;
    d->bit_count = s.count;
    return (int)(s.next - start);
}

int zbin_available(const zbin_decoder *d)
{
    return d->write_pos - d->read_pos;
}

const char *zbin_data(const zbin_decoder *d)
{
    return (const char *)d->window + d->read_pos;
}

int zbin_consume(zbin_decoder *d, char *out, int n)
{
    int available = zbin_available(d);
    if (n > available)
        n = available;
    if (n < 0)
        n = 0;
    if (out && n > 0)
        memcpy(out, d->window + d->read_pos, (size_t)n);
    d->read_pos += n;
    if (d->write_pos > COMPACT_WRITE_ABOVE && d->read_pos > COMPACT_SHIFT) {
        memmove(d->window, d->window + COMPACT_SHIFT, (size_t)(d->write_pos - COMPACT_SHIFT));
        d->write_pos -= COMPACT_SHIFT;
        d->read_pos -= COMPACT_SHIFT;
    }
    return n;
}

int zbin_window_full(const zbin_decoder *d)
{
    return ZBIN_WINDOW_SIZE - d->write_pos < MIN_WINDOW_SPACE;
}
