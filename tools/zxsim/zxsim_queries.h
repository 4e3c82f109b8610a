// zxsim routes for the one-shot requests of the data manager: the "-zbin"
// market and directory queries (trade history, portfolio values, symbol
// directory, schedules, message history) and the order commands with their
// plain-text replies and the "X-Order-NO" header. Tests script the records
// and the faults; the bodies are compressed by the zbin encoder.
#ifndef ZXSIM_QUERIES_H
#define ZXSIM_QUERIES_H

#include <cstdint>
#include <string>
#include <vector>

#include "zxsim.h"

namespace zxsim {

// What goes wrong with a reply.
enum class Fault {
    None,
    Forbidden,     // 403 with the server's message
    ServerError,   // 500 with the server's message
    CutBeforeEnd,  // the body without its final end mark, then an orderly close
};

// Splitting and timing of a reply (see Reply).
struct Delivery {
    std::vector<size_t> chunks;
    int chunk_delay_ms = 0;
    int delay_ms = 0;
};

// A "-zbin" reply whose decoded body is `records` (nibble bytes built with
// zbin::RecordWriter).
Reply zbin_reply(const std::string &records, Fault fault = Fault::None,
                 const Delivery &delivery = {});

// Records of the market queries. Each list ends with the end mark that ends
// the reply.
struct SimTrade {
    uint64_t time;  // packed 0xYYYYMMDDHHMMSS00
    double price;
    double volume;
    int64_t tradeno;
    double open_int;
    int action;
};
struct SimValue {
    uint64_t time;
    double value;
};
struct SimSession {
    uint64_t start, end;
};
struct SimMessage {
    int64_t msgno;
    uint64_t time;
    std::string text1, text2, text3;
};
std::string trade_records(const std::vector<SimTrade> &trades);
std::string value_records(const std::vector<SimValue> &values);
std::string session_records(const std::vector<SimSession> &sessions);
std::string message_records(const std::vector<SimMessage> &messages);

// The symbol directory: a section per non-empty list (types 1 to 3) and the
// securities (type 4), each closed by a lone end mark.
struct SimSecurity {
    std::string exchange, code2, sectype, symbol, short_name, long_name;
    int flag1 = 0, decimals = 2, lot_size = 1, int3 = 0, flag2 = 0;
    uint64_t expiry = 0;
    double strike = 0, punkt = 1;
    bool has_extra = false;  // the optional pair extra_text, step
    std::string extra_text;
    double step = 0;
};
struct SimGuide {
    std::vector<std::pair<std::string, std::string>> lists[3];
    std::vector<SimSecurity> securities;
    bool securities_first = true;
};
std::string guide_records(const SimGuide &guide);

// Routes GET path_prefix to the reply (a query or a command path).
void add_query(Server &server, const std::string &path_prefix, const Reply &reply);

// A command reply: status 200, "X-Order-NO: order_no" when order_no is not
// empty, and the body "<tag>", the lines and "</tag>", each ended by CR LF.
struct CommandReply {
    std::string tag;  // without angle brackets: "place-order"
    std::vector<std::string> lines;
    std::string order_no;
    std::vector<std::string> before, after;  // lines outside the block
    Fault fault = Fault::None;  // CutBeforeEnd: no closing tag line nor lines after it
    Delivery delivery;
};
Reply command_reply(const CommandReply &reply);
// Routes method path_prefix to the command reply.
void add_command(Server &server, const std::string &method, const std::string &path_prefix,
                 const CommandReply &reply);

}  // namespace zxsim

#endif
