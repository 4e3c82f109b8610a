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
#define ZBIN_STATE_INITIAL 15

/* Decoder state; zero-filled, then zbin_decoder_init. Decoded bytes ready for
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

/* Puts a zero-filled decoder into its start state. */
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
 * the window, returns the number taken. */
int zbin_consume(zbin_decoder *d, char *out, int n);

/* Nibble readers. Each takes the cursor (the current byte) and the number
 * of nibbles left (the current nibble is the byte's high one when that
 * number is even). Success advances both and returns the nibbles consumed
 * (> 0); 0 means the data ends before the item does; -1 means the first
 * nibble is not the expected mark. On 0 and -1 nothing is consumed. */
int zbin_read_int(const char **cursor, int *nibbles, int32_t *value);
int zbin_read_int64(const char **cursor, int *nibbles, int64_t *value);
int zbin_read_time(const char **cursor, int *nibbles, zx_dm_time *value);
int zbin_read_double(const char **cursor, int *nibbles, double *value);
/* Copies the text with its NUL into buffer; -1 when it needs more than
 * capacity bytes. */
int zbin_read_string(const char **cursor, int *nibbles, int capacity, char *buffer);
/* Consumes a string mark and its padding only. */
int zbin_check_string(const char **cursor, int *nibbles);
int zbin_read_type(const char **cursor, int *nibbles, int *type);
int zbin_read_end(const char **cursor, int *nibbles);
int zbin_skip_record(const char **cursor, int *nibbles);

/* No record is longer than 1023 bytes: a parser whose reader ran out of data
 * asks for more (0) while fewer than this many bytes were offered, and
 * rejects the data as malformed once this many were. */
#define ZBIN_MAX_RECORD 1024

#ifdef __cplusplus
}
#endif

#endif
