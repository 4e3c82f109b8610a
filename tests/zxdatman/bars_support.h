// Support for tests of live bars and bar history on an in-process context:
// a logged-in connection whose trades channel is a request object without
// a socket, trades handed to the trades listeners as the parser does, and a
// recorder of bar callbacks.
#ifndef ZX_TEST_BARS_SUPPORT_H
#define ZX_TEST_BARS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dm_bars_internal.h"
#include "parse_support.h"

// Every call of a bars callback: its interval and bars.
struct BarsLog {
    struct Call {
        std::string exchange, security;
        int interval;
        std::vector<zx_dm_bar> bars;
    };
    std::vector<Call> calls;
    std::function<void(zx_dm_connection *)> during;
    static void cb(void *user, zx_dm_connection *dm, int status, const char *exchange,
                   const char *security, int interval, const zx_dm_bar *bars, int count)
    {
        BarsLog *log = (BarsLog *)user;
        EXPECT_EQ(status, 0);
        log->calls.push_back({exchange, security, interval,
                              std::vector<zx_dm_bar>(bars, bars + count)});
        if (log->during)
            log->during(dm);
    }
    std::vector<zx_dm_time> times(size_t call) const
    {
        std::vector<zx_dm_time> out;
        for (const zx_dm_bar &b : calls.at(call).bars)
            out.push_back(b.time);
        return out;
    }
};

inline zx_dm_trade trade_at(uint64_t digits, double price, double volume = 1, double oi = 0)
{
    zx_dm_trade t = {};
    t.time = packed_time(digits);
    t.price = price;
    t.volume = volume;
    t.open_int = oi;
    return t;
}

class BarsContext : public ::testing::Test {
protected:
    zx_dm_connection *dm = nullptr;
    char *exchange_codes[2] = {(char *)"MICEX", (char *)"FORTS"};

    void SetUp() override
    {
        dm = (zx_dm_connection *)calloc(1, sizeof *dm);
        dm_context_init(dm);
        dm->trades.channel = dm_http_create(1);
        dm->login_data.exchanges = exchange_codes;
        dm->login_data.exchange_count = 2;
        dm->state = ZX_DM_STATE_LOGGED_IN;
    }
    void TearDown() override
    {
        dm_stream_close(&dm->trades);
        dm_bar_requests_free(dm);
        dm_bars_free(dm);
        free(dm);
    }
    // Hands one stream message of trades (newest first) to the trades
    // listeners of the pair, as the trades parser does.
    void feed(const char *exchange, const char *security, const std::vector<zx_dm_trade> &trades)
    {
        list_node *head = &dm->trades.subscriptions;
        for (list_node *n = head->next; n != head; n = n->next) {
            dm_subscription *sub = list_entry(n, dm_subscription, link);
            if (std::string(sub->key1) != exchange || std::string(sub->key2) != security)
                continue;
            dm_listener_walk walk;
            dm_walk_begin(&walk, sub);
            for (dm_listener *l; (l = dm_walk_next(&walk));)
                ((zx_dm_trades_callback)l->callback)(l->user, dm, 0, sub->key1, sub->key2,
                                                     trades.data(), (int)trades.size());
            dm_walk_end(&walk);
            return;
        }
        ADD_FAILURE() << "no trades subscription for " << exchange << " " << security;
    }
};

#endif
