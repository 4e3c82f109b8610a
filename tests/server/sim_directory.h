// The symbol directory of the simulated trading server for the server
// program's tests (kept apart from the stream channels' header, whose
// record names clash with the queries' header).
#ifndef ZX_TEST_SIM_DIRECTORY_H
#define ZX_TEST_SIM_DIRECTORY_H

#include "zxsim.h"

namespace servertest {

extern const char kGuidePath[];

// The directory the tests use: GAZP twice (MICEX, then FORTS), SBER on
// MICEX; one pair in the first name list.
zxsim::Reply GuideReply();
// The same directory refused with 403.
zxsim::Reply ForbiddenGuideReply();
// Routes the directory request to GuideReply().
void RouteGuide(zxsim::Server& server);

}  // namespace servertest

#endif
