/* The request path of an order or service command, built from the caller's
 * values and keyword tables. Real money rides on these lines, so nothing
 * doubtful is sent: a number outside its keyword table, a non-finite
 * number, a missing text, or a path longer than its room (a cut could fall
 * inside "price=" and send another order) is refused with ZX_DM_E_GENERAL.
 * Caller texts are percent-encoded as they go in, so none can add query
 * items, end the request line or start a header. C++ only; uses the
 * including file's DM_FILE_ID. */
#ifndef ZX_DM_ORDER_PATH_H
#define ZX_DM_ORDER_PATH_H

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dm_query.h"
#include "dm_url.h"

/* Room for the longest path of encoded 63-character texts. */
#define PATH_ROOM 1024

struct keywords {
    const char *const *words;
    int count;
};
#define KEYWORDS(a) { a, (int)(sizeof(a) / sizeof((a)[0])) }

/* Any refusal (a word outside its table, a non-finite number, a path past
 * its room, no memory) is kept as the first error value. The path starts
 * with `PATH_ROOM` bytes and may grow up to `room` bytes. */
class order_path {
public:
    explicit order_path(size_t room = PATH_ROOM) : limit_(room) {}
    ~order_path()
    {
        for (int i = 0; i < encoded_count_; i++)
            free(encoded_[i]);
        free(encoded_);
        free(text_);
    }
    order_path(const order_path &) = delete;
    order_path &operator=(const order_path &) = delete;

    /* The keyword of index, or "" after refusing it. */
    const char *word(const keywords &table, int index)
    {
        if (index < 0 || index >= table.count) {
            refuse(DM_ERR(ZX_DM_E_GENERAL));
            return "";
        }
        return table.words[index];
    }
    /* The encoded text, or "" after refusing a NULL or empty one. */
    const char *text(const char *t)
    {
        if (!t || !*t) {
            refuse(DM_ERR(ZX_DM_E_GENERAL));
            return "";
        }
        return optional_text(t);
    }
    /* The encoded text; NULL or empty is sent empty. */
    const char *optional_text(const char *t)
    {
        if (!t || !*t || error_)
            return "";
        if (encoded_count_ == encoded_room_) {
            int room = encoded_room_ ? encoded_room_ * 2 : 8;
            char **grown = (char **)realloc(encoded_, (size_t)room * sizeof *grown);
            if (!grown) {
                refuse(DM_ERR(ZX_DM_E_NO_MEMORY));
                return "";
            }
            encoded_ = grown;
            encoded_room_ = room;
        }
        char *e = dm_url_encode((int)strlen(t), t);
        if (!e) {
            refuse(DM_ERR(ZX_DM_E_NO_MEMORY));
            return "";
        }
        encoded_[encoded_count_++] = e;
        return e;
    }
    /* The number, or 0 after refusing an infinite or NaN one. */
    double finite(double v)
    {
        if (!isfinite(v)) {
            refuse(DM_ERR(ZX_DM_E_GENERAL));
            return 0;
        }
        return v;
    }
    __attribute__((format(printf, 2, 3))) void add(const char *format, ...)
    {
        if (error_)
            return;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(NULL, 0, format, args);
        va_end(args);
        if (n < 0 || length_ + (size_t)n >= limit_) {
            refuse(DM_ERR(ZX_DM_E_GENERAL));
            return;
        }
        if (!reserve(length_ + (size_t)n + 1))
            return;
        va_start(args, format);
        vsnprintf(text_ + length_, room_ - length_, format, args);
        va_end(args);
        length_ += (size_t)n;
    }
    void refuse(int value)
    {
        if (!error_)
            error_ = value;
    }
    int error() const { return error_; }
    const char *path() const { return text_ ? text_ : ""; }

private:
    /* Room for `size` bytes: PATH_ROOM at first, then doubling. */
    bool reserve(size_t size)
    {
        if (size <= room_)
            return true;
        size_t room = room_ ? room_ : PATH_ROOM;
        while (room < size)
            room *= 2;
        char *grown = (char *)realloc(text_, room);
        if (!grown) {
            refuse(DM_ERR(ZX_DM_E_NO_MEMORY));
            return false;
        }
        text_ = grown;
        room_ = room;
        return true;
    }

    char *text_ = nullptr;
    size_t length_ = 0;
    size_t room_ = 0;
    size_t limit_;
    int error_ = 0;
    char **encoded_ = nullptr;
    int encoded_count_ = 0;
    int encoded_room_ = 0;
};

/* A caller's portfolio: NULL or outside the login list is an unknown name. */
int dm_path_check_portfolio(zx_dm_connection *dm, const char *portfolio);
/* Sends the path as a command: the portfolio is checked first when `check`
 * is set (also before the login), then the path's refusal is returned,
 * then dm_command_send (which refuses a connection that is not logged in). */
int dm_path_send(zx_dm_connection *dm, order_path &path, const char *portfolio, int check,
                 const char *tag, dm_command_completion completion, const char *exchange,
                 const char *security, int64_t number, void *cb, void *user, int cookie);

#endif
