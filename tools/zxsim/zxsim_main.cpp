// zxsim.exe: the simulated trading server as a program of its own, for the
// demo and for trying a client by hand.
//
//   zxsim.exe [--port N] [--user U] [--password P] [--cookie C]
//             [--exchange X]... [--portfolio EX:CODE[:STATUS]]... [--news N]...
//             [--seconds S]
//
// Subscriptions added on the quotes, trades and orders channels get a
// quote, a trade and a book twice a second; the symbol directory holds a
// few securities (zxsim_directory.cpp); the bar history holds 1-minute bars
// of MICEX SBER for 2012-02-14, 10:01 to 18:45 (demo_bars below).
//
// Prints "zxsim listening on 127.0.0.1:PORT" once it accepts connections,
// then every request line, header line and client command line it receives
// as "[connection] text" (a login password as "pass=***"), and runs for S
// seconds (0, the default: until ended from outside).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zxsim.h"
#include "zxsim_bars.h"
#include "zxsim_directory.h"
#include "zxsim_login.h"
#include "zxsim_feed.h"
#include "zxsim_portfolio.h"
#include "zxsim_streams.h"

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: zxsim [--port N] [--user U] [--password P] [--cookie C]\n"
                 "             [--exchange X]... [--portfolio EX:CODE[:STATUS]]...\n"
                 "             [--news N]... [--seconds S]\n");
}

// Packed 0xYYYYMMDDHHMMSS00 of 2012-02-14 at the minute of the day.
uint64_t packed_on_14th(int minute)
{
    uint64_t digits = 20120214000000ull + uint64_t(minute / 60) * 10000 + uint64_t(minute % 60) * 100;
    uint64_t packed = 0;
    for (int shift = 0; digits; shift += 4, digits /= 10)
        packed |= (digits % 10) << shift;
    return packed << 8;
}

// A day of SBER's 1-minute bars, keyed by their closing minute: a slow
// zigzag around 100 in steps of 0.01 so that every bar differs.
void demo_bars(zxsim::BarStore &store)
{
    std::vector<zxsim::SimBar> bars;
    double price = 100.0;
    for (int minute = 10 * 60 + 1; minute <= 18 * 60 + 45; minute++) {
        double step = (minute / 30 % 2 ? -0.01 : 0.01) * (minute % 7 + 1);
        double open = price, close = price + step;
        bars.push_back({packed_on_14th(minute), open, std::max(open, close) + 0.02,
                        std::min(open, close) - 0.02, close, double(100 + minute % 50 * 10)});
        price = close;
    }
    store.add("MICEX", "SBER", "1min", bars);
}

std::string portfolio_line(const std::string &spec)
{
    std::string line = spec;
    for (char &c : line)
        if (c == ':')
            c = '\t';
    return line;
}

}  // namespace

int main(int argc, char **argv)
{
    zxsim::LoginConfig login;
    int port = 0;
    int seconds = 0;
    bool exchanges_given = false, portfolios_given = false, news_given = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        std::string value = argv[++i];
        if (arg == "--port") {
            port = std::atoi(value.c_str());
        } else if (arg == "--user") {
            login.user = value;
        } else if (arg == "--password") {
            login.password = value;
        } else if (arg == "--cookie") {
            login.cookie = value;
        } else if (arg == "--exchange") {
            if (!exchanges_given)
                login.exchanges.clear();
            exchanges_given = true;
            login.exchanges.push_back(value);
        } else if (arg == "--portfolio") {
            if (!portfolios_given)
                login.portfolios.clear();
            portfolios_given = true;
            login.portfolios.push_back(portfolio_line(value));
        } else if (arg == "--news") {
            if (!news_given)
                login.news.clear();
            news_given = true;
            login.news.push_back(value);
        } else if (arg == "--seconds") {
            seconds = std::atoi(value.c_str());
        } else {
            usage();
            return 2;
        }
    }

    zxsim::Server server;
    // What the server receives goes to stdout, the login's password masked.
    server.log().set_echo([](const zxsim::Log::Entry &e) {
        std::string text = e.text;
        if (text.compare(0, 5, "pass=") == 0)
            text = "pass=***";
        std::printf("[%d] %s\n", e.connection, text.c_str());
        std::fflush(stdout);
    });
    zxsim::add_login(server, login);
    zxsim::add_demo_directory(server);
    zxsim::BarStore bars(server);
    demo_bars(bars);
    zxsim::Streams streams(server);
    zxsim::Feed feed(streams);
    // Every portfolio of the login gets an order book with money.
    zxsim::Portfolios portfolios(server);
    for (const std::string &line : login.portfolios) {
        size_t tab = line.find('\t');
        std::string code = tab == std::string::npos ? line : line.substr(tab + 1);
        portfolios.add(code.substr(0, code.find('\t')), 1000000.0);
    }
    if (server.start(port) < 0) {
        std::fprintf(stderr, "zxsim: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("zxsim listening on 127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seconds <= 0 || std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        feed.tick();
    }
    server.stop();
    return 0;
}
