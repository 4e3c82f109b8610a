// The simulated bar history (see zxsim_bars.h).
#include "zxsim_bars.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "zbin_record_writer.h"
#include "zxsim_queries.h"

namespace zxsim {

// Serves stored price bars over HTTP for tests. BarStore::add files bars under a text key and
// keeps each series sorted by time; the route handler copies the bars a request asks for, waits
// out the scripted delay and sends them as records. The handler runs on connection threads while
// the test calls the setters and getters, so both sides take the mutex for every access. The
// handler holds its own shared_ptr to this state, which therefore outlives the BarStore if need
// be.
struct BarStore::State {
    std::mutex mutex;
    std::map<std::string, std::vector<SimBar>> series;  // key: exchange security interval
    std::vector<std::string> targets;
    int delay_ms = 0;
    // Downloads in progress now, and the highest value that count has reached; the second never
    // goes down.
    int answering = 0, most_answering = 0;
};

namespace {

std::string series_key(const std::string &e, const std::string &s, const std::string &i)
{
    return e + " " + s + " " + i;
}

// Reading decimal digits as hex puts each digit in its own four bits, and the shift adds the empty
// low byte of SimBar::time: "20240102093000" becomes 0x2024010209300000. Packed times therefore
// compare in date order. An empty string gives 0.
uint64_t packed_of_hex(const std::string &digits)
{
    return std::strtoull(digits.c_str(), nullptr, 16) << 8;
}

std::vector<SimBar> select(const std::vector<SimBar> &all, const Request &request)
{
    uint64_t from = packed_of_hex(request.query_item("from"));
    std::vector<SimBar> out;
    // A non-empty "to" makes this a block download and "count" is then ignored. The upper bound is
    // exclusive, so adjacent blocks that share a boundary don't both return the bar on it.
    if (!request.query_item("to").empty()) {
        uint64_t to = packed_of_hex(request.query_item("to"));
        for (const SimBar &b : all)
            if (b.time >= from && b.time < to)
                out.push_back(b);
        return out;
    }
    long count = std::strtol(request.query_item("count").c_str(), nullptr, 10);
    if (count < 0) {
        // Walks back from the newest bar, which relies on the ascending order kept by add. With
        // bars at times 1, 2, 3, from 3 and count -2, the result is 2, 1.
        for (auto b = all.rbegin(); b != all.rend() && (long)out.size() < -count; ++b)
            if (b->time < from)
                out.push_back(*b);
    } else {
        for (const SimBar &b : all)
            if (b.time >= from && (long)out.size() < count)
                out.push_back(b);
    }
    return out;
}

}  // namespace

std::string bar_records(const std::vector<SimBar> &bars)
{
    zbin::RecordWriter w;
    for (const SimBar &b : bars) {
        w.timestamp(b.time).decimal(b.open).decimal(b.high).decimal(b.low).decimal(b.close)
            .decimal(b.volume);
        // Without open interest the record is simply one field shorter; no placeholder is sent.
        if (b.send_open_int)
            w.decimal(b.open_int);
        w.end();
    }
    // An end with no fields before it is the end mark, so an empty list still yields a complete
    // reply.
    w.end();
    return w.text();
}

BarStore::BarStore(Server &server) : state_(std::make_shared<State>())
{
    std::shared_ptr<State> state = state_;
    server.route("GET", "/zx2/get-prices-zbin.php", [state](Connection &c, const Request &request) {
        std::vector<SimBar> bars;
        int delay;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->targets.push_back(request.target);
            auto found = state->series.find(series_key(request.query_item("exchange"),
                                                       request.query_item("security"),
                                                       request.query_item("interval")));
            // An unknown series is no error: bars stays empty and the client gets just the end
            // mark.
            if (found != state->series.end())
                bars = select(found->second, request);
            delay = state->delay_ms;
            state->most_answering = std::max(state->most_answering, ++state->answering);
        }
        // A download counts until its reply goes out: the client may start
        // the next one as soon as the end mark arrives, before this thread
        // would get back from the write.
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            --state->answering;
        }
        c.send_reply(zbin_reply(bar_records(bars), Fault::None, Delivery()));
    });
}

void BarStore::add(const std::string &exchange, const std::string &security,
                   const std::string &interval, const std::vector<SimBar> &bars)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<SimBar> &all = state_->series[series_key(exchange, security, interval)];
    all.insert(all.end(), bars.begin(), bars.end());
    // Bars with equal times are all kept, in the order they were added.
    std::stable_sort(all.begin(), all.end(),
                     [](const SimBar &a, const SimBar &b) { return a.time < b.time; });
}

void BarStore::set_delay(int ms)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->delay_ms = ms;
}

std::vector<std::string> BarStore::targets() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->targets;
}

int BarStore::most_at_once() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->most_answering;
}

}  // namespace zxsim
