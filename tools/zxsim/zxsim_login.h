// The simulated login: "POST /zx2/login.php?user=..." with the form body
// "pass=...", answered with the plain-text sections the client keeps
// (cookie, caps, update, portfolios, exchanges, news), or refused.
#ifndef ZXSIM_LOGIN_H
#define ZXSIM_LOGIN_H

#include "zxsim.h"

namespace zxsim {

struct LoginConfig {
    std::string user = "demo";
    std::string password = "demo";
    std::string cookie = "SID=sim0001";
    std::vector<std::string> caps = {"orders quotes bars"};
    std::vector<std::string> update = {"zarnocom\t2116\tNew version available"};
    // exchange TAB portfolio [TAB status]
    std::vector<std::string> portfolios = {"MICEX\tDEMO01\t2", "FORTS\tDEMO02\t1"};
    std::vector<std::string> exchanges = {"MICEX", "FORTS"};
    std::vector<std::string> news = {"news"};
    bool lf_only = false;  // line ends "\n" instead of "\r\n"
    // Refuse every login with this status (0: check the credentials).
    int refuse_status = 0;
    std::string refuse_reason = "Unauthorized";
    std::string refuse_text = "Not authorized";
    // Splitting and timing of the reply (see Reply).
    std::vector<size_t> chunks;
    int chunk_delay_ms = 0;
    int delay_ms = 0;
    // A server that breaks off: only the first reply_bytes bytes of the
    // reply (-1: all of them) are sent; then the connection closes, or with
    // stall set it stays open without a further byte until the client
    // closes it or the server stops (0 bytes and stall: a server that never
    // answers).
    int reply_bytes = -1;
    bool stall = false;
};

// The reply body for this configuration.
std::string login_reply_body(const LoginConfig &config);

// Routes the login. Wrong credentials get 401 "Not authorized"; a request
// without the user item or the "pass=" body gets 403.
void add_login(Server &server, const LoginConfig &config);

}  // namespace zxsim

#endif
