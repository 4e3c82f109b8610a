// The symbol directory that the stand-alone simulator serves to every
// login: a few MICEX shares and a FORTS future, for the demo and for trying
// a client by hand.
#ifndef ZXSIM_DIRECTORY_H
#define ZXSIM_DIRECTORY_H

#include "zxsim.h"

namespace zxsim {

// Routes "GET /zx2/get-symbols-zbin.php" to that directory.
void add_demo_directory(Server &server);

}  // namespace zxsim

#endif
