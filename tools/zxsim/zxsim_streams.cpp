// The simulated stream channels.
#include "zxsim_streams.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "zbin_compressor.h"
#include "zbin_record_writer.h"

namespace zxsim {

namespace {

const int kStreams = 4;
// Indexed by the numeric value of Stream, so the order here must match that enum.
const char *const kPaths[kStreams] = {"/zx2/trades-zbin", "/zx2/orders-zbin",
                                      "/zx2/quotes-zbin", "/zx2/messages-zbin"};
// There is no Content-Length: the body is an open-ended stream that lasts until the connection
// closes.
const char kReplyHeader[] = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

// A decimal item: text, or no value when empty.
void decimal(zbin::RecordWriter &w, const std::string &text)
{
    // Items are known by position, so a missing value still has to fill its place or the later
    // ones would shift.
    if (text.empty())
        w.no_value();
    else
        w.decimal(text);
}

// The record that opens a group or a quote and says which subscription id the data after it
// belongs to.
std::string id_record(int id)
{
    zbin::RecordWriter w;
    w.integer(id).end();
    return w.text();
}

std::string group_end()
{
    zbin::RecordWriter w;
    w.end();
    return w.text();
}

}  // namespace

const char *stream_path(Stream stream)
{
    return kPaths[(int)stream];
}

// Packs decimal digits YYYYMMDDHHMMSS one per nibble, lowest digit first, and leaves the low byte
// zero. 20120214101530 becomes 0x2012021410153000. The loop takes 14 digits; higher ones are
// dropped.
uint64_t packed_time(uint64_t digits)
{
    uint64_t t = 0;
    for (int shift = 0; shift < 56; shift += 4, digits /= 10)
        t |= (digits % 10) << shift;
    return t << 8;
}

std::string trade_record(const SimTrade &t)
{
    zbin::RecordWriter w;
    w.timestamp(t.time).decimal(t.price).decimal(t.volume).integer(t.tradeno);
    // The two trailing items are optional and nested: action is sent only when open_int is
    // present, since alone it would land in open_int's place.
    if (!t.open_int.empty()) {
        w.decimal(t.open_int);
        if (t.action >= 0)
            w.integer(t.action);
    }
    w.end();
    return w.text();
}

// Joins the id record, one record per trade and a lone end. An empty list still gives a complete
// group of id and end.
std::string trades_group(int id, const std::vector<SimTrade> &trades)
{
    std::string out = id_record(id);
    for (const SimTrade &t : trades)
        out += trade_record(t);
    return out + group_end();
}

std::string ping_answer(uint64_t server_time)
{
    zbin::RecordWriter w;
    w.header(0).integer(1).timestamp(server_time).end();
    return w.text();
}

std::string book_group(int id, const std::vector<SimRow> &rows)
{
    std::string out = id_record(id);
    for (const SimRow &r : rows) {
        zbin::RecordWriter w;
        w.integer(r.side_code).decimal(r.price).decimal(r.volume).end();
        out += w.text();
    }
    return out + group_end();
}

// Writes an id record and one record of 17 items in fixed order. Unlike trades_group and
// book_group it adds no lone end after the record.
std::string quote_short(int id, const SimQuote &q)
{
    zbin::RecordWriter w;
    decimal(w, q.bid);
    decimal(w, q.ask);
    decimal(w, q.open);
    decimal(w, q.high);
    decimal(w, q.low);
    decimal(w, q.last);
    decimal(w, q.volume);
    w.timestamp(q.time);
    decimal(w, q.close);
    decimal(w, q.bidsize);
    decimal(w, q.asksize);
    decimal(w, q.extra1);
    decimal(w, q.extra2);
    decimal(w, q.extra3);
    decimal(w, q.open_int);
    decimal(w, q.size);
    decimal(w, q.extra5);
    w.end();
    return id_record(id) + w.text();
}

// Writes 30 fixed items, in a different order from quote_short, and then up to three optional
// ones. With items = 32 the record gets extra_int2 and extra6 but not extra_int3; a value below 31
// still gives all 30.
std::string quote_long(int id, const SimQuote &q, int items)
{
    zbin::RecordWriter w;
    decimal(w, q.open);
    decimal(w, q.high);
    decimal(w, q.low);
    decimal(w, q.close);
    w.timestamp(q.time);
    decimal(w, q.last);
    decimal(w, q.size);
    decimal(w, q.volume);
    decimal(w, q.bid);
    decimal(w, q.ask);
    decimal(w, q.bidsize);
    decimal(w, q.asksize);
    decimal(w, q.extra1);
    decimal(w, q.extra2);
    decimal(w, q.extra3);
    decimal(w, q.open_int);
    decimal(w, q.extra5);
    decimal(w, q.volat);
    decimal(w, q.extra4);
    w.integer(q.extra_int1);
    w.timestamp(q.extra_time1);
    w.timestamp(q.extra_time2);
    decimal(w, q.theor_price);
    decimal(w, q.go_buy);
    decimal(w, q.go_sell);
    decimal(w, q.go_base_backed);
    decimal(w, q.go_base);
    w.integer(q.trading_status);
    decimal(w, q.low_limit);
    decimal(w, q.high_limit);
    if (items >= 31)
        w.integer(q.extra_int2);
    if (items >= 32)
        decimal(w, q.extra6);
    if (items >= 33)
        w.integer(q.extra_int3);
    w.end();
    return id_record(id) + w.text();
}

std::string message_notice(int id, int64_t msgno, bool send_value, int32_t value)
{
    zbin::RecordWriter w;
    w.header(1).integer(msgno);
    // Without the value the record ends after msgno, which differs from sending a value of 0.
    if (send_value)
        w.integer(value);
    w.end();
    return id_record(id) + w.text();
}

// What the test asks a channel's connection thread to do.
struct Command {
    enum Kind { Send, Close } kind;
    std::string bytes;  // compressed already
    // Nonzero splits the write after that many compressed bytes, with delay_ms passed along; 0
    // writes the bytes in one go.
    size_t piece = 0;
    int delay_ms = 0;
};

// The state of one stream path, kept across reopenings: opened and commands accumulate, while the
// encoder and queue are renewed for each connection. Guarded by State::mutex.
struct Channel {
    int opened = 0;
    bool open = false;
    // Id of the open connection. After a reopening the older connection
    // only reads until it ends; pushes go to the current one.
    int current = 0;
    std::unique_ptr<zbin::StreamEncoder> encoder;  // of the open connection
    std::deque<Command> queue;
    std::vector<std::string> commands;
};

struct Streams::State {
    mutable std::mutex mutex;
    Channel channels[kStreams];
    bool answer_pings = true;
    uint64_t server_time = 0x2012021410153000ull;

    // Compresses records as the next piece of the open connection's stream
    // and queues them; false when no connection is open.
    bool queue_records(Stream s, const std::string &records, size_t piece, int delay_ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Channel &c = channels[(int)s];
        if (!c.open)
            return false;
        // Encoding and queueing happen under one lock. Each piece continues the same compressed
        // stream, so bytes must leave in the order the encoder made them.
        std::vector<uint8_t> bytes = c.encoder->piece(records);
        c.queue.push_back({Command::Send, std::string(bytes.begin(), bytes.end()), piece, delay_ms});
        return true;
    }

    // Adds a command behind those already waiting, so a Close takes effect after the earlier
    // pushes are written.
    bool queue(Stream s, Command command)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Channel &c = channels[(int)s];
        if (!c.open)
            return false;
        c.queue.push_back(std::move(command));
        return true;
    }

    // The connection thread of one channel connection.
    void serve(Stream s, Connection &connection)
    {
        const int me = connection.id();
        // The header is written before the channel is marked open, so no pushed record can get
        // ahead of it.
        bool alive = connection.write(kReplyHeader);
        {
            std::lock_guard<std::mutex> lock(mutex);
            Channel &c = channels[(int)s];
            // A new connection starts a new compressed stream. Bytes still queued came from the
            // older encoder and would not decode here, so the queue is emptied too.
            c.encoder.reset(new zbin::StreamEncoder());
            c.queue.clear();
            c.open = alive;
            c.current = me;
            c.opened++;
        }
        while (alive && !connection.server().stopping() && !connection.peer_closed()) {
            if (!run_queue(s, connection))
                break;
            std::string line;
            // The short wait makes the thread alternate between reading lines and sending queued
            // commands; with no line, the loop conditions are checked again.
            if (!connection.read_line(line, 10))
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            Channel &c = channels[(int)s];
            c.commands.push_back(line);
            // Only the current connection may answer, as the encoder belongs to it. The answer is
            // queued, not written directly, because pushes compressed before it may still be
            // waiting.
            if (s == Stream::Trades && line == "PING 1" && answer_pings && c.current == me) {
                std::vector<uint8_t> bytes = c.encoder->piece(ping_answer(server_time));
                c.queue.push_back({Command::Send, std::string(bytes.begin(), bytes.end()), 0, 0});
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            Channel &c = channels[(int)s];
            // An older connection that ends after a reopening must leave the newer one's state
            // alone.
            if (c.current == me) {
                c.open = false;
                c.current = 0;
            }
        }
        connection.close_graceful(200);
    }

    // Carries out the queued commands; false when the connection is to end.
    bool run_queue(Stream s, Connection &connection)
    {
        for (;;) {
            Command command;
            {
                std::lock_guard<std::mutex> lock(mutex);
                Channel &c = channels[(int)s];
                // An older connection also returns true here, so it goes on reading without taking
                // commands meant for the newer one.
                if (c.current != connection.id() || c.queue.empty())
                    return true;
                command = std::move(c.queue.front());
                c.queue.pop_front();
                // The channel is marked closed under the same lock that takes the command, so
                // later pushes return false even before the socket closes.
                if (command.kind == Command::Close) {
                    c.open = false;
                    c.current = 0;
                }
            }
            if (command.kind == Command::Close)
                return false;
            // Written without the mutex, so a slow or delayed write does not hold up pushes or
            // queries from other threads.
            bool ok = command.piece ? connection.write_split(command.bytes, {command.piece},
                                                             command.delay_ms)
                                    : connection.write(command.bytes);
            if (!ok)
                return false;
        }
    }
};

Streams::Streams(Server &server) : state_(std::make_shared<State>())
{
    for (int i = 0; i < kStreams; i++) {
        // Each handler shares ownership of the state, so a connection still being served stays
        // valid if the Streams object is destroyed first.
        std::shared_ptr<State> state = state_;
        Stream s = (Stream)i;
        server.route("GET", kPaths[i], [state, s](Connection &c, const Request &) {
            state->serve(s, c);
        });
    }
}

int Streams::opened(Stream s) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->channels[(int)s].opened;
}

bool Streams::is_open(Stream s) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->channels[(int)s].open;
}

std::vector<std::string> Streams::commands(Stream s) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->channels[(int)s].commands;
}

// True means the records were queued for an open connection, not that they have been written or
// received.
bool Streams::push(Stream s, const std::string &records, size_t piece, int delay_ms)
{
    return state_->queue_records(s, records, piece, delay_ms);
}

bool Streams::close(Stream s)
{
    return state_->queue(s, {Command::Close, std::string(), 0, 0});
}

// Applies to pings read from now on. The time is sent as given in each answer and does not
// advance; it takes the form packed_time returns.
void Streams::answer_pings(bool answer, uint64_t server_time)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answer_pings = answer;
    state_->server_time = server_time;
}

}  // namespace zxsim
