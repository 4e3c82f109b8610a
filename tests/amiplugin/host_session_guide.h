// The symbol directory of the host session's simulated trading server
// (apart from the stream channels' header, whose record names clash with
// the queries' header).
#ifndef ZX_TESTS_AMIPLUGIN_HOST_SESSION_GUIDE_H
#define ZX_TESTS_AMIPLUGIN_HOST_SESSION_GUIDE_H

#include "zxsim.h"

// Routes the directory request to one MICEX share, SBER, whose long name
// (the host's ticker) is its symbol too.
void RouteHostSessionGuide(zxsim::Server& server);

#endif
