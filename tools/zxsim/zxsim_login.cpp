// The simulated login.
#include "zxsim_login.h"

#include <chrono>
#include <thread>

namespace zxsim {

namespace {

// An empty list still gives the opening and closing tags, so a section is present even when it has
// no lines.
void section(std::string &out, const std::string &eol, const std::string &tag,
             const std::vector<std::string> &lines)
{
    out += "<" + tag + ">" + eol;
    for (const auto &line : lines)
        out += line + eol;
    out += "</" + tag + ">" + eol;
}

}  // namespace

std::string login_reply_body(const LoginConfig &config)
{
    const std::string eol = config.lf_only ? "\n" : "\r\n";
    std::string out;
    section(out, eol, "cookie", {config.cookie});
    section(out, eol, "caps", config.caps);
    section(out, eol, "update", config.update);
    section(out, eol, "portfolios", config.portfolios);
    section(out, eol, "exchanges", config.exchanges);
    section(out, eol, "news", config.news);
    return out;
}

void add_login(Server &server, const LoginConfig &config)
{
    // The handler holds its own copy of the configuration, so later changes to the caller's object
    // have no effect on it.
    server.route("POST", "/zx2/login.php", [config](Connection &c, const Request &request) {
        Reply reply;
        const std::string &body = request.body;
        // The user item has to come first in the query, and the body has to begin with "pass=". A
        // shorter text simply compares unequal.
        bool well_formed = request.path == "/zx2/login.php" &&
                           request.query.compare(0, 5, "user=") == 0 &&
                           body.compare(0, 5, "pass=") == 0;
        // A configured refusal wins over both the form check and the credentials.
        if (config.refuse_status) {
            reply = Reply::message(config.refuse_status, config.refuse_reason, config.refuse_text);
        } else if (!well_formed) {
            reply = Reply::message(403, "Forbidden", "Bad login request");
        } else if (request.query_item("user") != config.user ||
                   url_decode(body.substr(5)) != config.password) {
            reply = Reply::message(401, "Unauthorized", "Not authorized");
        } else {
            reply.header_lines = {"Content-Type: text/plain"};
            reply.body = login_reply_body(config);
        }
        reply.chunks = config.chunks;
        reply.chunk_delay_ms = config.chunk_delay_ms;
        reply.delay_ms = config.delay_ms;
        // A complete reply goes out the ordinary way, carrying its chunks and delays with it.
        if (config.reply_bytes < 0 && !config.stall) {
            c.send_reply(reply);
            return;
        }
        // Breaking off: the reply's start, then its end or a stall.
        std::string bytes = reply.bytes();
        // A limit at or beyond the reply's length leaves it whole.
        if (config.reply_bytes >= 0 && (size_t)config.reply_bytes < bytes.size())
            bytes.resize((size_t)config.reply_bytes);
        // write_split() is given only the delay between chunks, so the delay before the first byte
        // is slept here.
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
        c.write_split(bytes, reply.chunks, reply.chunk_delay_ms);
        if (!config.stall) {
            c.close_graceful();
            return;
        }
        while (!c.server().stopping() && !c.peer_closed())
            c.read_some(200);
    });
}

}  // namespace zxsim
