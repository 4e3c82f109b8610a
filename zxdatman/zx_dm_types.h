/* Basic types of the data manager shared by its public header and its pure
 * parts (zbin decoder, record readers, parsers). No Windows header here. */
#ifndef ZX_DM_TYPES_H
#define ZX_DM_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Packed BCD timestamp: the digits YYYYMMDDHHMMSS as hexadecimal nibbles
 * shifted left by 8 bits (0xYYYYMMDDHHMMSS00); 0 means no time. */
typedef uint64_t zx_dm_time;

/* The double whose bit pattern is 0x7FFFFFFFFFFFFFFF stands for a missing
 * value in every record. */
double zx_dm_no_value(void);
int zx_dm_is_no_value(double v);

/* Error values are (code << 20) | line: the code says what failed, the line
 * (bits 0 to 19) which check. Every value is negative. */
enum zx_dm_error_code {
    ZX_DM_E_GENERAL = -1,
    ZX_DM_E_SYSTEM = -2,
    ZX_DM_E_SOCKET = -3,
    ZX_DM_E_NO_MEMORY = -4,
    ZX_DM_E_HOST_NOT_FOUND = -1000,
    ZX_DM_E_PROTOCOL = -1001,
    ZX_DM_E_UNAUTHORIZED = -1002,
    ZX_DM_E_FORBIDDEN = -1003,
    ZX_DM_E_STREAM_ENDED = -1004,
    ZX_DM_E_UNKNOWN_NAME = -1005,
    ZX_DM_E_NOT_CONNECTED = -1006,
    ZX_DM_E_NOT_AUTHORIZED = -1007
};

#define ZX_DM_ERROR_CODE(value) ((int)(value) >> 20)
#define ZX_DM_ERROR_LINE(value) ((int)(value) & 0xFFFFF)

/* Builds an error value at the place of the failed check. Each source file
 * defines DM_FILE_ID (a small number of its own) before using it, so that
 * the line part names the file as well as the line. */
#define DM_ERR(code) \
    ((int)((unsigned)(code) * 0x100000u | (unsigned)(DM_FILE_ID * 10000 + __LINE__)))

#ifdef __cplusplus
}
#endif

#endif
