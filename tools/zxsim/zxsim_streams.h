// The simulated stream channels: "GET /zx2/trades-zbin?COOKIE" and the
// orders, quotes and messages channels. Each answers "200 OK", then reads
// the client's command lines ("ADD ...", "REMOVE ...", "PING 1"), which go
// into the server's Log word for word, and sends whatever the test pushes,
// compressed as one zbin stream per channel connection. Pings on the
// trades channel are answered with the configured server time, or not.
//
// The test thread never touches a channel's socket: pushes and closes are
// queued and carried out by the channel's own connection thread, so a test
// pumps its client's messages while it waits for their effect.
#ifndef ZXSIM_STREAMS_H
#define ZXSIM_STREAMS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zxsim.h"

namespace zxsim {

enum class Stream { Trades, Orders, Quotes, Messages };

// The path of a stream channel ("/zx2/trades-zbin" ...).
const char *stream_path(Stream stream);

// Packed BCD time 0xYYYYMMDDHHMMSS00 of the digits YYYYMMDDHHMMSS.
uint64_t packed_time(uint64_t yyyymmddhhmmss);

// Records as the server sends them (decoded bytes, before compression).
struct SimTrade {
    uint64_t time = 0;  // packed
    std::string price, volume;
    int64_t tradeno = 0;
    std::string open_int;  // empty: not sent
    int action = -1;       // sent only with open_int; -1: not sent
};
// A group: header (id, end), the trades in the order given (the server
// sends the newest first), end mark.
std::string trades_group(int id, const std::vector<SimTrade> &trades);
std::string trade_record(const SimTrade &trade);
// The ping answer: record header, an integer, the server time, end.
std::string ping_answer(uint64_t server_time);

struct SimRow {
    int side_code;  // 1 bid, else ask
    std::string price, volume;
};
std::string book_group(int id, const std::vector<SimRow> &rows);

// A quote snapshot; decimals as text ("" sends a decimal without a value).
struct SimQuote {
    std::string open, high, low, close, last, size, volume;
    uint64_t time = 0;
    std::string bid, ask, bidsize, asksize, extra1, extra2, extra3, open_int, extra4, extra5;
    int32_t extra_int1 = 0;
    uint64_t extra_time1 = 0;
    std::string volat;
    uint64_t extra_time2 = 0;
    std::string theor_price, go_buy, go_sell, go_base_backed, go_base;
    int32_t trading_status = 0;
    std::string low_limit, high_limit;
    int32_t extra_int2 = 0;
    std::string extra6;
    int32_t extra_int3 = 0;
};
// The quote message in the short form (17 items), or in the long form with
// 30 to 33 items (the optional items are the last three).
std::string quote_short(int id, const SimQuote &quote);
std::string quote_long(int id, const SimQuote &quote, int items = 33);

// A message notice: record header, message number and, when send_value,
// the value.
std::string message_notice(int id, int64_t msgno, bool send_value, int32_t value = 0);

class Streams {
public:
    // Routes the four channels on the server.
    explicit Streams(Server &server);
    Streams(const Streams &) = delete;
    Streams &operator=(const Streams &) = delete;

    // Connections of this channel that have sent their reply header so far.
    int opened(Stream stream) const;
    // A connection of this channel is open (header sent, not yet closed by
    // either side).
    bool is_open(Stream stream) const;
    // The command lines read on this channel, in order, across connections.
    std::vector<std::string> commands(Stream stream) const;

    // Queues decoded records for the open connection of the channel, sent
    // as the next piece of its zbin stream, in writes of `piece` bytes
    // (0: one write) with delay_ms between them. False when none is open.
    bool push(Stream stream, const std::string &records, size_t piece = 0, int delay_ms = 0);
    // Queues an orderly close of the channel's open connection.
    bool close(Stream stream);

    // Pings on the trades channel: answered (the default) with this server
    // time, or left unanswered.
    void answer_pings(bool answer, uint64_t server_time = 0x2012021410153000ull);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zxsim

#endif
