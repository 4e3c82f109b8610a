// The trade and bar history of the simulated trading server for the server
// program's one-shot request tests (apart from the stream channels' header,
// whose record names clash with the queries' header).
#ifndef ZX_TEST_SIM_HISTORY_H
#define ZX_TEST_SIM_HISTORY_H

#include "zxsim.h"
#include "zxsim_bars.h"

namespace servertest {

// Ten 1-minute bars of MICEX SBER keyed 10:01 to 10:10 of 2012-02-14: bar
// n (1..10) opens at n, high n + 1, low n - 1, closes at n + 0.5, volume
// 10 n, open interest 100 + n.
void StoreMinuteBars(zxsim::BarStore& store);

// Trade history: SBER gets trade 12 (10:10:00, 10.5 x 3, action 1) and
// trade 11 (10:09:59, 10.25 x 4, open interest 5.5, action 0), in that
// order; every other security none.
void RouteTradeHistory(zxsim::Server& server);

}  // namespace servertest

#endif
