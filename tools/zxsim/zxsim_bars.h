// The simulated bar history: "GET /zx2/get-prices-zbin.php" served from a
// store of base bars per exchange, security and interval text ("1min",
// "30min", "1day"). Block downloads (from, to: fourteen digits each) get
// the stored bars with from <= time < to, oldest first; count downloads
// (from, count) get the |count| newest bars before `from` newest first
// when count < 0, or the count oldest bars from `from` on when count > 0.
#ifndef ZXSIM_BARS_H
#define ZXSIM_BARS_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zxsim.h"

namespace zxsim {

struct SimBar {
    uint64_t time;  // packed 0xYYYYMMDDHHMMSS00
    double open, high, low, close, volume;
    double open_int = 0;
    bool send_open_int = true;
};

// The reply records: one per bar, then the end mark that ends the reply.
std::string bar_records(const std::vector<SimBar> &bars);

class BarStore {
public:
    // Routes the bar downloads on the server.
    explicit BarStore(Server &server);
    BarStore(const BarStore &) = delete;
    BarStore &operator=(const BarStore &) = delete;

    // Adds bars (any order) to a security's series of the interval text.
    void add(const std::string &exchange, const std::string &security,
             const std::string &interval, const std::vector<SimBar> &bars);
    // Each reply waits this long before its first byte.
    void set_delay(int ms);
    // The request targets of the bar downloads, in arrival order.
    std::vector<std::string> targets() const;
    // The most bar downloads the server was answering at one time (a
    // download counts from its request until its reply is sent).
    int most_at_once() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zxsim

#endif
