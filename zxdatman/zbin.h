/* The zbin body encoding: a streaming LZ77-style decompressor and the
 * nibble readers every record parser of the data manager is built on.
 * Pure code: no Windows header, no allocation. */
#ifndef ZX_ZBIN_H
#define ZX_ZBIN_H

#include <stdint.h>
#include "zx_dm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZBIN_WINDOW_SIZE 65536
#define ZBIN_START_POS 32768
/* Decoder states the caller may look at; the others (0 to 11) mean the
 * input ran out inside a token. */
#define ZBIN_STATE_WINDOW_FULL 12
#define ZBIN_STATE_AFTER_END 14
#define ZBIN_STATE_INITIAL 15

/* Decoder state, set up by zbin_decoder_init. Decoded bytes ready for
 * the consumer are window[read_pos .. write_pos). */
typedef struct zbin_decoder {
    int32_t state;
    int32_t bit_buffer;
    int32_t bit_count;
    int32_t pending_distance;
    int32_t pending_length;
    int32_t write_pos;
    int32_t read_pos;
    unsigned char window[ZBIN_WINDOW_SIZE];
} zbin_decoder;

/* Puts a decoder into its start state: zero history, both positions at
 * ZBIN_START_POS. */
void zbin_decoder_init(zbin_decoder *d);

/* Decodes as much of input as it can and returns the number of input bytes
 * consumed (0 to length); never fails. Stops when the input is used up
 * (resumable mid-token), when fewer than 64 bytes of window space remain, or
 * right after an end marker. */
int zbin_decode(zbin_decoder *d, const char *input, int length);

/* Number of decoded bytes ready for the consumer, and where they start. */
int zbin_available(const zbin_decoder *d);
const char *zbin_data(const zbin_decoder *d);

/* Takes up to n decoded bytes (copied to out unless it is NULL), compacts
 * the window, returns the number taken.
 *
 * Compaction drops the oldest 16384 bytes only when the write position is
 * above 0xC000 and the read position above 0x4000, so 32768 bytes of history
 * always stay behind the write position. It happens here only, so decoding
 * stopped at a full window (write position within 64 bytes of the end) goes
 * on after a call of this function, unless more than 49088 bytes stay
 * untaken (the read position then is not above 0x4000). A consumer that
 * takes records as they come (the transport consumes after every record
 * taken) thus never stalls the decoder; one needing more than 49088 bytes at
 * once would, zbin_decode taking no input (returning 0) for good. No record
 * of the protocol comes near that size: the parser contract below fails a
 * record at 1024 bytes, so a stall means a consumer fault, which
 * zbin_window_full lets the transport detect and fail. */
int zbin_consume(zbin_decoder *d, char *out, int n);

/* 1 when no token fits behind the write position, so decoding cannot go on
 * until the consumer takes bytes; else 0. */
int zbin_window_full(const zbin_decoder *d);

/* Nibble readers. Each takes the cursor (the current byte) and the number
 * of nibbles left (the current nibble is the byte's high one when that
 * number is even). Success advances both and returns the nibbles consumed
 * (> 0); 0 means the data ends before the item does; -1 means the first
 * nibble is not the expected mark. On 0 and -1 nothing is consumed. */

/* Integer: sign mark (0xA, or 0xB for negative) and decimal digits, ended by
 * the next non-digit nibble (which is not consumed, but must be there).
 * Wraps around at the type's width; a mark without digits gives 0. */
int zbin_read_int(const char **cursor, int *nibbles, int32_t *value);
int zbin_read_int64(const char **cursor, int *nibbles, int64_t *value);
/* Timestamp: 0xA and the digits YYYYMMDDHHMMSS, ended like an integer;
 * the digits become hexadecimal nibbles shifted left by 8. */
int zbin_read_time(const char **cursor, int *nibbles, zx_dm_time *value);
/* Decimal: an integer optionally followed by 0xD and fraction digits. A mark
 * alone gives zx_dm_no_value(); a mark and a point alone give 0.0. */
int zbin_read_double(const char **cursor, int *nibbles, double *value);
/* String: 0xC, a padding nibble when the mark is a high nibble, then bytes
 * up to and including a NUL, copied with the NUL into buffer; -1 when the
 * text needs more than capacity bytes (buffer then untouched). */
int zbin_read_string(const char **cursor, int *nibbles, int capacity, char *buffer);
/* Consumes a string mark and its padding only. */
int zbin_check_string(const char **cursor, int *nibbles);
/* Record header: 0xE and the type nibble (0 to 15); needs two nibbles. */
int zbin_read_type(const char **cursor, int *nibbles, int *type);
/* End mark 0xF, with the padding nibble when the mark is a high nibble. */
int zbin_read_end(const char **cursor, int *nibbles);
/* Consumes everything up to and including the next end mark and its
 * padding; header marks take their type nibble along and strings are
 * skipped whole, so neither can pass for the end mark. 0 when the data ends
 * first; never -1. */
int zbin_skip_record(const char **cursor, int *nibbles);

/* Parser contract: a parser reads one record (or group or reply ending)
 * from the start of the decoded bytes it is offered and returns the bytes it
 * took. No record is longer than 1023 bytes, so a parser whose reader ran out
 * of data asks for more (0) while fewer than this many bytes were offered,
 * and rejects the data as malformed once this many were. */
#define ZBIN_MAX_RECORD 1024

/* What a parser returns when a reader returned 0 after `offered` bytes: 0
 * (need more data) or a ZX_DM_E_PROTOCOL error value. Expands DM_ERR, so the
 * value names the parser's own file (DM_FILE_ID) and line. */
#define ZBIN_INCOMPLETE(offered) \
    ((offered) < ZBIN_MAX_RECORD ? 0 : DM_ERR(ZX_DM_E_PROTOCOL))

#ifdef __cplusplus
}
#endif

#endif
