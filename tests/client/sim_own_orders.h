// The simulated trading server's own-orders query for the client library's
// cross-process tests (kept apart from the stream channels' header, whose
// record names clash with the queries' header).
#ifndef ZX_TESTS_CLIENT_SIM_OWN_ORDERS_H
#define ZX_TESTS_CLIENT_SIM_OWN_ORDERS_H

#include "zxsim.h"

namespace clienttest {

extern const char kOwnOrdersPath[];
extern const char kOwnTradesPath[];

// Answer every own-orders or own-trades query with an empty reply.
void RouteNoOwnOrders(zxsim::Server& server);
void RouteNoOwnTrades(zxsim::Server& server);

// Every own-orders query gets two orders: SBER (order id 9000000001,
// number 77) and GAZP (12, 78).
void RouteOwnOrders(zxsim::Server& server);

}  // namespace clienttest

#endif
