/* The message post: the one request of the data manager that sends a form
 * body. It travels as an order command (its own connection, reply read
 * line by line) whose "<post-message>" block gives the reply text. */
#define DM_FILE_ID 38

#include <stdlib.h>
#include <string.h>

#include "dm_internal.h"
#include "dm_query.h"

int zx_dm_post_message(zx_dm_connection *dm, const char *to, const char *subject, const char *body,
                       zx_dm_post_callback cb, void *user)
{
    if (!to || !cb)
        return DM_ERR(ZX_DM_E_GENERAL);
    if (!dm_may_request(dm))
        return DM_ERR(ZX_DM_E_NOT_CONNECTED);
    if (!subject)
        subject = "";
    if (!body)
        body = "";
    char *t = dm_url_encode((int)strlen(to), to);
    char *s = dm_url_encode((int)strlen(subject), subject);
    char *b = dm_url_encode((int)strlen(body), body);
    dm_http *http = t && s && b ? dm_http_create(0) : NULL;
    int r = DM_ERR(ZX_DM_E_NO_MEMORY);
    if (http) {
        /* The length counts "subject=", "&body=" and both texts, not the
         * closing line end. */
        r = dm_http_printf(http, dm, 0,
                           "POST /zx2/post-message.php?to=%s&%s HTTP/1.0\r\nUser-Agent: %s\r\n"
                           "Host: %s:%d\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: %d\r\n\r\nsubject=%s&body=%s\r\n",
                           t, dm->login_data.session_cookie, dm_user_agent(), dm->host,
                           (int)dm->port, (int)(strlen(s) + strlen(b) + 14), s, b);
    }
    free(t);
    free(s);
    free(b);
    if (!http)
        return r;
    if (r < 0) {
        dm_http_destroy(http);
        return r;
    }
    return dm_command_open(dm, http, 0, "<post-message>", dm_post_done, to, NULL, NULL, 0,
                           (void *)cb, user, 0);
}
