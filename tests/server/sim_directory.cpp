/*
 * Builds one small fixed symbol directory and encodes it as canned server replies; the normal and
 * the refused reply come from the same records and differ in the fault alone.
 */
#include "sim_directory.h"

#include "zxsim_queries.h"

namespace servertest {

const char kGuidePath[] = "/zx2/get-symbols-zbin.php";

namespace {

zxsim::SimGuide TestGuide()
{
    zxsim::SimGuide guide;
    guide.securities = {{"MICEX", "RU0007661625", "S", "GAZP", "Gazprom", "Gazprom ao"},
                        {"MICEX", "RU0009029540", "S", "SBER", "Sberbank", "Sberbank ao"},
                        {"FORTS", "RU000A0JP5V6", "F", "GAZP", "Gazprom fut", "Gazprom futures"}};
    // Only index 0 is filled; other name lists keep their default state.
    guide.lists[0] = {{"S", "Shares"}};
    return guide;
}

}  // namespace

zxsim::Reply GuideReply()
{
    return zxsim::zbin_reply(zxsim::guide_records(TestGuide()));
}

zxsim::Reply ForbiddenGuideReply()
{
    return zxsim::zbin_reply(zxsim::guide_records(TestGuide()), zxsim::Fault::Forbidden);
}

void RouteGuide(zxsim::Server& server)
{
    zxsim::add_query(server, kGuidePath, GuideReply());
}

}  // namespace servertest
