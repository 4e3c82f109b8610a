/*
 * Supplies fixed price history: bars are put into a store the caller owns, while trades are built
 * afresh by a route handler on each request.
 */
#include "sim_history.h"

#include "zxsim_queries.h"

#include "request_support.h"

namespace servertest {

using requests::Packed;

void StoreMinuteBars(zxsim::BarStore& store)
{
    std::vector<zxsim::SimBar> bars;
    // Adding 100 to a yyyymmddhhmmss number moves it one minute: n = 3 gives 20120214100300, that
    // is 10:03:00.
    for (int n = 1; n <= 10; ++n)
        bars.push_back(
            {Packed(20120214100000ull + n * 100), double(n), n + 1.0, n - 1.0, n + 0.5, 10.0 * n, 100.0 + n});
    store.add("MICEX", "SBER", "1min", bars);
}

void RouteTradeHistory(zxsim::Server& server)
{
    server.route("GET", "/zx2/get-trades-zbin.php", [](zxsim::Connection& c, const zxsim::Request& request) {
        std::vector<zxsim::SimTrade> trades;
        if (request.query_item("security") == "SBER")
            trades = {{Packed(20120214101000ull), 10.5, 3, 12, 0, 1},
                      {Packed(20120214100959ull), 10.25, 4, 11, 5.5, 0}};
        c.send_reply(zxsim::zbin_reply(zxsim::trade_records(trades)));
    });
}

}  // namespace servertest
