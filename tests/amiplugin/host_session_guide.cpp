/*
 * Builds a one-share symbol directory and registers its encoded reply under the path of the
 * directory request.
 */
#include "host_session_guide.h"

#include "zxsim_queries.h"

void RouteHostSessionGuide(zxsim::Server& server) {
  zxsim::SimGuide guide;
  guide.lists[0] = {{"S", "Shares"}};
  guide.securities = {{"MICEX", "RU0009029540", "S", "SBER", "Sberbank", "Sberbank ao"}};
  zxsim::add_query(server, "/zx2/get-symbols-zbin.php", zxsim::zbin_reply(zxsim::guide_records(guide)));
}
