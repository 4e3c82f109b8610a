// The simulated portfolios: an order book per portfolio, the order
// commands that change it ("/zx2/place-order.php", cancel-order,
// move-order, cancel-user-orders, cancel-portfolio-order) and the portfolio
// channel "GET /zx2/portfolio-zbin?portfolio=CODE&COOKIE", which sends the
// portfolio's state as its first data and then every change the book
// makes, as a real server would: a placed order, a moved or cancelled one,
// and after a fill the order, the trade, the position and the money. Every
// open connection of a portfolio's channel gets all of it.
//
// Limit orders rest until cancelled; market orders fill at once at the
// security's last price. Every line read on a channel goes into the
// server's Log; "PING 1" is answered with the ping record (kind 0 with an
// integer and the server time).
#ifndef ZXSIM_PORTFOLIO_H
#define ZXSIM_PORTFOLIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zxsim.h"

namespace zxsim {

// The trading server's reply texts (Windows-1251 bytes): a command carried
// out, and a cancel accepted.
extern const char kReplyDone[];
extern const char kReplyWillCancel[];

// Order states the book gives its records, in the trading server's codes
// (the server program's ZxOrder_State passes them on): 1 pending, 4
// cancelled and 5 filled, the last two final.
enum SimOrderState { kOrderActive = 1, kOrderCancelled = 4, kOrderFilled = 5 };

struct SimOrder {
    std::string exchange, security;
    int64_t orderno = 0;  // also the order id of its records
    int action = 0;       // 1 BUY, 2 SELL, ...
    int type = 0;         // 1 MARKET, 2 LIMIT, ...
    int state = kOrderActive;
    int validity = 0;
    double price = 0, stop = 0, amount = 0, filled = 0;
    int64_t cookie = 0;  // ext_order_id
};

struct SimPosition {
    std::string exchange, security;
    double amount = 0;  // signed: short below 0
    double avprice = 0;
};

class Portfolios {
public:
    // Routes the channel and the order commands on the server.
    explicit Portfolios(Server &server);
    Portfolios(const Portfolios &) = delete;
    Portfolios &operator=(const Portfolios &) = delete;

    // A portfolio the book knows, with its money.
    void add(const std::string &portfolio, double cash);
    // The price market orders of this security fill at (default 100).
    void set_last(const std::string &exchange, const std::string &security, double price);

    std::vector<SimOrder> orders(const std::string &portfolio) const;
    std::vector<SimPosition> positions(const std::string &portfolio) const;
    // Connections of the portfolio's channel that sent their reply header.
    int opened(const std::string &portfolio) const;
    // Whether any connection of the portfolio's channel is open.
    bool is_open(const std::string &portfolio) const;
    // Lines read on the portfolio's channels, in order.
    std::vector<std::string> commands(const std::string &portfolio) const;
    // Queues decoded records (made with zbin::RecordWriter) for every open
    // connection of the portfolio's channel; false when none is open.
    bool push(const std::string &portfolio, const std::string &records);
    // Queues an orderly close of every open connection of the portfolio's
    // channel; false when none is open.
    bool close(const std::string &portfolio);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zxsim

#endif
