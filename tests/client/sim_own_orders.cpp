#include "sim_own_orders.h"

#include "zbin_record_writer.h"
#include "zxsim_queries.h"

namespace clienttest {

const char kOwnOrdersPath[] = "/zx2/get-portfolio-mo-zbin.php";

void RouteNoOwnOrders(zxsim::Server& server)
{
    zbin::RecordWriter end;
    end.header(14).end();
    zxsim::add_query(server, kOwnOrdersPath, zxsim::zbin_reply(end.text()));
}

}  // namespace clienttest
