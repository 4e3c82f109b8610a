// A simple market for the stand-alone simulator: every subscription added
// on the quotes, trades or orders channel gets a quote, a trade or a book
// at each tick, with prices taking a small random walk per security.
#ifndef ZXSIM_FEED_H
#define ZXSIM_FEED_H

#include <map>
#include <set>
#include <string>

#include "zxsim_streams.h"

namespace zxsim {

class Feed {
public:
    explicit Feed(Streams &streams) : streams_(streams) {}
    // Sends one round of records to every live subscription.
    void tick();

private:
    struct Subscription {
        std::string exchange, security;
    };
    // Live subscriptions of one channel, from its ADD and REMOVE lines.
    std::map<int, Subscription> live(Stream stream);
    double price(const std::string &security);

    Streams &streams_;
    std::map<std::string, double> prices_;
    int64_t tradeno_ = 1000;
    unsigned seed_ = 12345;
};

}  // namespace zxsim

#endif
