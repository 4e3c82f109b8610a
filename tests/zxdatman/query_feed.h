// Drives one query's parser in a test the way dm_query.cpp does, without
// a transport: data offered in pieces, then the server's close.
#ifndef ZX_TEST_QUERY_FEED_H
#define ZX_TEST_QUERY_FEED_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dm_query.h"

struct Feed {
    dm_query q{};
    std::string pending;
    int error = 0;

    Feed(dm_query_parser parser, dm_query_completion completion, dm_query_failure failure,
         void *callback, void *user, const char *key1 = "MICEX", const char *key2 = "GAZP")
    {
        list_init(&q.link);
        q.parser = parser;
        q.completion = completion;
        q.failure = failure;
        q.callback = callback;
        q.user = user;
        q.key1 = key1 ? strdup(key1) : nullptr;
        q.key2 = key2 ? strdup(key2) : nullptr;
    }
    ~Feed()
    {
        if (q.completion)
            q.completion(nullptr, &q);
        free(q.results);
        free(q.key1);
        free(q.key2);
    }
    // Offers data in pieces of `piece` bytes; returns the first error.
    int feed(const std::string &data, size_t piece = 1 << 20)
    {
        for (size_t at = 0; at < data.size() && !error; at += piece) {
            pending += data.substr(at, piece);
            while (!pending.empty()) {
                int r = q.parser(nullptr, &q, pending.data(), (int)pending.size());
                if (r < 0)
                    return error = r;
                q.partial = r == 0;
                if (r == 0)
                    break;
                pending.erase(0, (size_t)r);
            }
        }
        return error;
    }
    // The server's close: the parser's last call, then the failure report
    // of a query that has not reported.
    void close()
    {
        int r = q.parser(nullptr, &q, nullptr, 0);
        if (q.callback)
            q.failure(nullptr, &q, r < 0 ? r : (int)((unsigned)ZX_DM_E_STREAM_ENDED << 20));
    }
};

#endif
