/*
 * Works out the live subscriptions afresh at each tick from the command lines kept by the streams,
 * then pushes made-up records for them. Prices come from a generator with a constant seed, so the
 * same order of price requests gives the same prices. The quotes, trades and orders passes share
 * those prices, so a security subscribed on several channels takes several steps within one tick.
 */
#include "zxsim_feed.h"

#include <cstdio>
#include <ctime>
#include <sstream>

namespace zxsim {

namespace {

std::string text(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// The digits read YYYYMMDDHHMMSS in UTC: 10:15:30 on 14 February 2012 gives 20120214101530.
uint64_t now_packed()
{
    std::time_t t = std::time(nullptr);
    std::tm tm = *std::gmtime(&t);
    uint64_t digits = (uint64_t)(tm.tm_year + 1900) * 10000000000ull +
                      (uint64_t)(tm.tm_mon + 1) * 100000000ull + (uint64_t)tm.tm_mday * 1000000ull +
                      (uint64_t)tm.tm_hour * 10000ull + (uint64_t)tm.tm_min * 100ull + (uint64_t)tm.tm_sec;
    return packed_time(digits);
}

}  // namespace

// Replays the lines in order, so a second ADD of an id replaces the first. Lines without a verb
// and a number are skipped.
std::map<int, Feed::Subscription> Feed::live(Stream stream)
{
    std::map<int, Subscription> subs;
    for (const std::string &line : streams_.commands(stream)) {
        std::istringstream words(line);
        std::string verb;
        int id;
        Subscription s;
        if (!(words >> verb >> id))
            continue;
        words >> s.exchange >> s.security;
        if (verb == "ADD")
            subs[id] = s;
        else if (verb == "REMOVE")
            subs.erase(id);
    }
    return subs;
}

double Feed::price(const std::string &security)
{
    // A new security starts from the length of its name: "SBER" gives 100 + 4 * 7 % 50 = 128,
    // before its first step.
    auto it = prices_.find(security);
    if (it == prices_.end())
        it = prices_.emplace(security, 100.0 + (double)(security.size() * 7 % 50)).first;
    // Unsigned arithmetic wraps by definition; the step uses the higher bits because the low bits
    // of such a generator repeat quickly.
    seed_ = seed_ * 1103515245u + 12345u;
    int step = (int)((seed_ >> 16) % 21) - 10;  // -10 .. +10 hundredths
    it->second += step / 100.0;
    return it->second;
}

void Feed::tick()
{
    uint64_t now = now_packed();
    for (auto &[id, s] : live(Stream::Quotes)) {
        double last = price(s.security);
        SimQuote q;
        q.open = text(last - 1);
        q.high = text(last + 0.5);
        q.low = text(last - 1.5);
        q.close = text(last - 0.8);
        q.last = text(last);
        q.size = "10";
        q.volume = "12345";
        q.time = now;
        q.bid = text(last - 0.01);
        q.ask = text(last + 0.01);
        q.bidsize = "100";
        q.asksize = "150";
        q.open_int = "0";
        streams_.push(Stream::Quotes, quote_short(id, q));
    }
    for (auto &[id, s] : live(Stream::Trades)) {
        SimTrade t;
        t.time = now;
        t.price = text(price(s.security));
        t.volume = "5";
        t.tradeno = ++tradeno_;
        streams_.push(Stream::Trades, trades_group(id, {t}));
    }
    for (auto &[id, s] : live(Stream::Orders)) {
        double mid = price(s.security);
        streams_.push(Stream::Orders, book_group(id, {{1, text(mid - 0.01), "100"},
                                                      {1, text(mid - 0.02), "200"},
                                                      {2, text(mid + 0.01), "150"},
                                                      {2, text(mid + 0.02), "250"}}));
    }
}

}  // namespace zxsim
