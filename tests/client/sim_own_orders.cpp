/*
 * Gives the simulated server canned replies to the own-orders and own-trades queries. Each reply
 * is written record by record, closed by a record with header 14 and registered under the query's
 * path.
 */
#include "sim_own_orders.h"

#include "zbin_record_writer.h"
#include "zxsim_queries.h"

namespace clienttest {

const char kOwnOrdersPath[] = "/zx2/get-portfolio-mo-zbin.php";
const char kOwnTradesPath[] = "/zx2/get-portfolio-mt-zbin.php";

namespace {

void RouteEmptyReply(zxsim::Server& server, const char* path)
{
    zbin::RecordWriter end;
    end.header(14).end();
    zxsim::add_query(server, path, zxsim::zbin_reply(end.text()));
}

}  // namespace

void RouteNoOwnOrders(zxsim::Server& server)
{
    RouteEmptyReply(server, kOwnOrdersPath);
}

void RouteNoOwnTrades(zxsim::Server& server)
{
    RouteEmptyReply(server, kOwnTradesPath);
}

void RouteOwnOrders(zxsim::Server& server)
{
    zbin::RecordWriter w;
    // This order id is above 4294967295, so it survives only where it is carried as a 64-bit
    // number.
    w.header(1).string("MICEX").string("SBER").integer(9000000001LL).integer(2).integer(1).integer(6);
    w.decimal(101.25).decimal(0.5).decimal(10).decimal(3).integer(0).string("note");
    w.decimal(0).timestamp(2012, 2, 14, 10, 15, 30).integer(77).integer(2).integer(5).end();
    w.header(1).string("MICEX").string("GAZP").integer(12).integer(1).integer(2).integer(4);
    w.decimal(0).decimal(0).decimal(5).decimal(5).integer(0).string("");
    // This record ends with a single 0 after its number, where the first one has 2 and 5.
    w.decimal(0).timestamp(2012, 2, 14, 9, 0, 0).integer(78).integer(0).end();
    w.header(14).end();
    zxsim::add_query(server, kOwnOrdersPath, zxsim::zbin_reply(w.text()));
}

}  // namespace clienttest
