/*
 * Builds a small symbol guide in memory, turns it into a reply once, at registration, and routes
 * the directory path to it.
 */
#include "zxsim_directory.h"

#include "zxsim_queries.h"

namespace zxsim {

void add_demo_directory(Server &server)
{
    SimGuide guide;
    guide.lists[0] = {{"S", "Shares"}, {"F", "Futures"}};
    SimSecurity sber{"MICEX", "RU0009029540", "S", "SBER", "Sberbank", "Sberbank ao"};
    SimSecurity gazp{"MICEX", "RU0007661625", "S", "GAZP", "Gazprom", "Gazprom ao"};
    SimSecurity lkoh{"MICEX", "RU0009024277", "S", "LKOH", "Lukoil", "Lukoil ao"};
    SimSecurity rih2{"FORTS", "RIH2", "F", "RIH2", "RTS-3.12", "RTS index futures 3.12"};
    // These changes must come before the list below copies the securities into the guide.
    sber.lot_size = 10;
    gazp.lot_size = 10;
    rih2.decimals = 0;
    rih2.punkt = 10;
    guide.securities = {sber, gazp, lkoh, rih2};
    add_query(server, "/zx2/get-symbols-zbin.php", zbin_reply(guide_records(guide)));
}

}  // namespace zxsim
