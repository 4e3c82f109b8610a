/* Debug trace of the data manager: diagnostics go to the debugger output,
 * never to a file. Text that comes from outside (server replies, user
 * arguments) is passed only as a "%s" argument, never as the format. */
#define DM_FILE_ID 6

#include <stdarg.h>

#include "dm_internal.h"

/* Formats with the wvsprintfA rules (at most 1024 bytes with the NUL, longer
 * output is cut) and writes the text to the debugger output. */
void dm_trace(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    wvsprintfA(text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    OutputDebugStringA(text);
}
