/* Percent-encoding for request lines and form bodies. Pure: no Windows
 * header. */
#ifndef ZX_DM_URL_H
#define ZX_DM_URL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Returns a new NUL-terminated copy of the `length` bytes in which every
 * byte outside the kept set is "%XX" (upper-case hex); the caller frees it.
 * NULL when out of memory. */
char *dm_url_encode(int length, const char *bytes);

#ifdef __cplusplus
}
#endif

#endif
