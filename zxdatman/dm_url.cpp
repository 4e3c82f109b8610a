/* Percent-encoding of the texts the data manager puts into request lines
 * and form bodies. Pure: no Windows header. */
#define DM_FILE_ID 4

#include <stdlib.h>

#include "dm_url.h"

// Escapes text in one pass: each byte is checked against a fixed kept set, then copied or written
// as three characters, so '&' becomes %26 and '%' itself %25.
static int url_keeps(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return 1;
    switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case ':': case '=': case '^': case '_': case '~':
    case '@':
        return 1;
    }
    return 0;
}

char *dm_url_encode(int length, const char *bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    if (length < 0)
        length = 0;
    // Sized for the worst case, every byte escaped, plus the NUL; length 0 gives an empty string.
    char *out = (char *)malloc((size_t)length * 3 + 1);
    if (!out)
        return NULL;
    char *o = out;
    for (int i = 0; i < length; i++) {
        // Unsigned, so 0xE9 yields indexes 14 and 9 (%E9), never a negative one.
        unsigned char c = (unsigned char)bytes[i];
        if (url_keeps(c)) {
            *o++ = (char)c;
        } else {
            *o++ = '%';
            *o++ = hex[c >> 4];
            *o++ = hex[c & 15];
        }
    }
    *o = '\0';
    return out;
}
