// The simulated portfolios: order book, order commands, portfolio channel.
#include "zxsim_portfolio.h"

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "zbin_compressor.h"
#include "zbin_record_writer.h"
#include "zxsim_queries.h"

namespace zxsim {

const char kReplyDone[] =
    "\xCE\xEF\xE5\xF0\xE0\xF6\xE8\xFF\x20\xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xE0\x20\xF3\xF1\xEF"
    "\xE5\xF8\xED\xEE";
const char kReplyWillCancel[] = "\xC7\xE0\xFF\xE2\xEA\xE0\x20\xE1\xF3\xE4\xE5\xF2\x20\xF1\xED\xFF\xF2\xE0";

namespace {

// There is no Content-Length: the body goes on until the connection closes.
const char kChannelHeader[] = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
// One fixed time for order, trade and ping records, so their content does not depend on the clock.
// The digits read 2012-02-14 10:15:30, followed by a zero byte.
const uint64_t kBookTime = 0x2012021410153000ull;

// The position of a word is the number written into the order record, so the order of the words
// matters: fill() relies on BUY being 1 and CLOSESHORT being 4.
const std::vector<std::string> kActions = {"INVALID", "BUY", "SELL", "SELLSHORT", "CLOSESHORT",
                                           "CLOSEALL"};
// MARKET is 1 and LIMIT is 2, the two types that place() accepts.
const std::vector<std::string> kTypes = {"INVALID", "MARKET", "LIMIT", "STOP", "STOPLIMIT",
                                         "INTELLIMIT", "INTELMARKET"};
const std::vector<std::string> kValidities = {"INVALID", "DAY", "GTC"};

// The search starts at 1, so an unknown word, an empty one and "INVALID" itself all give 0, which
// place() refuses.
int index_of(const std::vector<std::string> &words, const std::string &word)
{
    for (size_t i = 1; i < words.size(); i++)
        if (words[i] == word)
            return (int)i;
    return 0;
}

// The record is a snapshot taken at the call: state, price and filled amount must be updated
// before it is built. The sequence of calls is the field order of the record.
std::string order_record(const SimOrder &o)
{
    zbin::RecordWriter w;
    w.header(1).string(o.exchange).string(o.security).integer(o.orderno).integer(o.action)
        .integer(o.type).integer(o.state).decimal(o.price).decimal(o.stop).decimal(o.amount)
        .decimal(o.filled).integer(0).string("").decimal(0.0).timestamp(kBookTime)
        .integer(o.orderno).integer(o.validity).integer(o.cookie).integer(0).end();
    return w.text();
}

// The amount is signed, below zero for a short position.
std::string position_record(const SimPosition &p)
{
    zbin::RecordWriter w;
    w.header(3).string(p.exchange).string(p.security).decimal(p.amount).decimal(0.0)
        .decimal(p.avprice).end();
    return w.text();
}

// Filled and cancelled orders stay in the list and are told apart by their state. Trade numbers
// run per book, so two portfolios can both have a trade 5000001, whereas order numbers are shared
// by all books.
struct Book {
    double cash = 0;
    std::vector<SimOrder> orders;
    std::vector<SimPosition> positions;
    int64_t next_tradeno = 5000001;
};

// What a channel's connection thread is asked to do.
struct Command {
    // Closing is a queue entry like any other, so the pieces queued ahead of it are still written.
    bool close = false;
    std::string bytes;  // compressed already
};

// One open connection of a portfolio's channel: its own compression
// stream and what is still to be written on it.
struct Stream {
    // Pieces are encoded at the moment they are queued, and must be written in that same order for
    // the stream to decode.
    std::unique_ptr<zbin::StreamEncoder> encoder;
    std::deque<Command> queue;
};

// A portfolio's channel. Like a real server, every connection opened for
// the portfolio is served at once (a client holds one per listener): each
// gets every change, and the end of one leaves the others alone.
struct Channel {
    // Counts the connections ever opened and does not go down when one ends.
    int opened = 0;
    std::map<int, Stream> streams;  // the open connections by id
    std::vector<std::string> commands;
};

}  // namespace

// What the request handlers and channel threads share, guarded by the one mutex. A command changes
// a book and queues the resulting records under the same lock; each channel's own thread later
// takes them from its queue and writes them with the lock released. A slow client therefore does
// not hold up orders or the other channels.
struct Portfolios::State {
    mutable std::mutex mutex;
    std::map<std::string, Book> books;
    std::map<std::string, Channel> channels;
    std::map<std::string, double> last_prices;
    int64_t next_orderno = 1000001;

    // Under the lock: the records as the next piece of one connection.
    static void queue_piece(Stream &s, const std::string &records)
    {
        std::vector<uint8_t> bytes = s.encoder->piece(records);
        s.queue.push_back({false, std::string(bytes.begin(), bytes.end())});
    }

    // Under the lock: the records as the next piece of every open connection
    // of the portfolio's channel; false when none is open.
    bool queue_records(const std::string &portfolio, const std::string &records)
    {
        // Makes an empty channel entry when the portfolio has none yet.
        Channel &c = channels[portfolio];
        for (auto &entry : c.streams)
            queue_piece(entry.second, records);
        return !c.streams.empty();
    }

    // The cash figure fills both the second and the fourth field; the value of positions is not
    // added in.
    std::string money_record(const Book &b) const
    {
        zbin::RecordWriter w;
        w.header(0).decimal(1.0).decimal(b.cash).decimal(0.0).decimal(b.cash).end();
        return w.text();
    }

    // What a new connection needs to catch up: the money, then every order of the book, finished
    // ones included, then the positions.
    std::string first_data(const Book &b) const
    {
        std::string out = money_record(b);
        for (const SimOrder &o : b.orders)
            out += order_record(o);
        for (const SimPosition &p : b.positions)
            out += position_record(p);
        return out;
    }

    // The key is exchange, space, security, exactly as set_last() writes it. Without a price set
    // there, the order fills at 100.
    double last_of(const SimOrder &o) const
    {
        auto it = last_prices.find(o.exchange + " " + o.security);
        return it == last_prices.end() ? 100.0 : it->second;
    }

    // A market order fills whole: the order, its trade, the position and
    // the money, in that order.
    std::string fill(Book &b, SimOrder &o)
    {
        double price = last_of(o);
        o.state = kOrderFilled;
        o.filled = o.amount;
        // BUY and CLOSESHORT both raise the position.
        bool buy = o.action == 1 || o.action == 4;
        double signed_amount = buy ? o.amount : -o.amount;
        // Buying 10 at 100 takes 1000 from the cash; selling them puts it back.
        b.cash -= signed_amount * price;
        SimPosition *pos = nullptr;
        for (SimPosition &p : b.positions)
            if (p.exchange == o.exchange && p.security == o.security)
                pos = &p;
        if (!pos) {
            // The pointer is taken after the insertion, since growing the vector may move its
            // elements.
            b.positions.push_back({o.exchange, o.security, 0, 0});
            pos = &b.positions.back();
        }
        // Holding 10 at 100 and buying 30 at 120 gives 40 at (1000 + 3600) / 40 = 115. Selling 4
        // of the 10 keeps the average at 100, and selling 15 at 90 turns the position into -5 at
        // 90. The zero case comes first because the average divides by the new amount.
        double amount = pos->amount + signed_amount;
        if (amount == 0)
            pos->avprice = 0;
        else if (pos->amount * signed_amount >= 0)  // opened or added to
            pos->avprice = (pos->avprice * pos->amount + price * signed_amount) / amount;
        else if ((amount > 0) != (pos->amount > 0))  // turned over
            pos->avprice = price;
        // Stored only now, because the branches above compare against the old amount.
        pos->amount = amount;
        zbin::RecordWriter trade;
        // The traded amount is written without a sign; the side, 1 or 2, tells the direction.
        trade.header(2).string(o.exchange).string(o.security).integer(buy ? 1 : 2).decimal(price)
            .decimal(o.amount).timestamp(kBookTime).integer(o.orderno)
            .integer(b.next_tradeno++).end();
        return order_record(o) + trade.text() + position_record(*pos) + money_record(b);
    }

    // Holds the lock from the lookup to the queueing, so order numbers and channel records come
    // out in the same sequence. A refusal uses up no number and queues nothing.
    CommandReply place(const Request &r)
    {
        CommandReply reply;
        reply.tag = "place-order";
        std::lock_guard<std::mutex> lock(mutex);
        std::string portfolio = r.query_item("portfolio");
        auto book = books.find(portfolio);
        SimOrder o;
        o.exchange = r.query_item("exchange");
        o.security = r.query_item("security");
        o.action = index_of(kActions, r.query_item("action"));
        o.type = index_of(kTypes, r.query_item("type"));
        o.validity = index_of(kValidities, r.query_item("validity"));
        // Text that is not a number reads as 0, so an amount of "abc" is refused below.
        o.price = std::atof(r.query_item("price").c_str());
        o.stop = std::atof(r.query_item("stop_price").c_str());
        o.amount = std::atof(r.query_item("amount").c_str());
        o.cookie = std::atoll(r.query_item("ext_order_id").c_str());
        if (book == books.end()) {
            reply.lines = {"Portfolio not found"};
            return reply;
        }
        // The stop and intelligent types have a number in kTypes but are refused here.
        if (o.action == 0 || (o.type != 1 && o.type != 2) || o.validity == 0 || o.amount <= 0 ||
            o.exchange.empty() || o.security.empty()) {
            reply.lines = {"Order refused"};
            return reply;
        }
        o.orderno = next_orderno++;
        Book &b = book->second;
        // The book keeps a copy, so fill() must be given the stored order and not the local one.
        // The record built next shows the order before any fill, and a client sees both stages in
        // one piece.
        b.orders.push_back(o);
        std::string records = order_record(o);
        if (o.type == 1)
            records += fill(b, b.orders.back());
        // The result can be ignored: with no connection open, the next one learns of the order
        // from first_data().
        queue_records(portfolio, records);
        reply.order_no = std::to_string(o.orderno);
        reply.lines = {kReplyDone};
        return reply;
    }

    // The portfolio's live order of this number, or NULL.
    SimOrder *live_order(const std::string &portfolio, int64_t orderno)
    {
        // The returned pointer leads into the book's vector, so it holds only under the lock and
        // until another order is added.
        auto book = books.find(portfolio);
        if (book == books.end())
            return nullptr;
        for (SimOrder &o : book->second.orders)
            if (o.orderno == orderno && o.state == kOrderActive)
                return &o;
        return nullptr;
    }

    // Cancels the live orders that `match` selects; how many.
    template <class Match> int cancel_where(Match match)
    {
        // The caller holds the lock. Each cancelled order is queued as a piece of its own on its
        // portfolio's channel.
        int n = 0;
        for (auto &entry : books)
            for (SimOrder &o : entry.second.orders)
                if (o.state == kOrderActive && match(entry.first, o)) {
                    o.state = kOrderCancelled;
                    queue_records(entry.first, order_record(o));
                    n++;
                }
        return n;
    }

    // The cancellation is queued before the reply is returned, so a client may see the order's new
    // state on the channel before it reads the answer.
    CommandReply cancel(const Request &r)
    {
        CommandReply reply;
        reply.tag = "cancel-order";
        std::lock_guard<std::mutex> lock(mutex);
        std::string portfolio = r.query_item("portfolio");
        int64_t orderno = std::atoll(r.query_item("orderno").c_str());
        SimOrder *o = live_order(portfolio, orderno);
        // The number alone is not enough: exchange and security must match the order as well.
        if (!o || o->exchange != r.query_item("exchange") ||
            o->security != r.query_item("security")) {
            reply.lines = {"Order not found"};
            return reply;
        }
        o->state = kOrderCancelled;
        queue_records(portfolio, order_record(*o));
        reply.lines = {kReplyWillCancel};
        return reply;
    }

    // Changes the price in place and nothing else. The order keeps its number, which is also the
    // one reported back, and a market order is answered as not found.
    CommandReply move(const Request &r)
    {
        CommandReply reply;
        reply.tag = "move-order";
        std::lock_guard<std::mutex> lock(mutex);
        std::string portfolio = r.query_item("portfolio");
        SimOrder *o = live_order(portfolio, std::atoll(r.query_item("orderno").c_str()));
        if (!o || o->type != 2) {
            reply.lines = {"Order not found"};
            return reply;
        }
        o->price = std::atof(r.query_item("price").c_str());
        queue_records(portfolio, order_record(*o));
        reply.order_no = std::to_string(o->orderno);
        reply.lines = {kReplyDone};
        return reply;
    }

    // Takes nothing from the request: live orders of every portfolio are cancelled, and the answer
    // is the same when there were none.
    CommandReply cancel_all(const Request &)
    {
        CommandReply reply;
        reply.tag = "cancel-user-orders";
        std::lock_guard<std::mutex> lock(mutex);
        cancel_where([](const std::string &, const SimOrder &) { return true; });
        reply.lines = {kReplyDone};
        return reply;
    }

    // Requires a known portfolio and the exact word "ALL"; having no live orders is not an error.
    CommandReply cancel_portfolio(const Request &r)
    {
        CommandReply reply;
        reply.tag = "cancel-portfolio-order";
        std::lock_guard<std::mutex> lock(mutex);
        std::string portfolio = r.query_item("portfolio");
        if (books.find(portfolio) == books.end() || r.query_item("which") != "ALL") {
            reply.lines = {"Order refused"};
            return reply;
        }
        cancel_where([&](const std::string &p, const SimOrder &) { return p == portfolio; });
        reply.lines = {kReplyWillCancel};
        return reply;
    }

    // Runs on the connection's thread for as long as the channel lasts, taking turns between
    // writing queued pieces and reading client lines. Since this thread does the writing for its
    // connection, pieces cannot overlap.
    void serve_channel(Connection &connection, const Request &r)
    {
        const std::string portfolio = r.query_item("portfolio");
        const int me = connection.id();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (books.find(portfolio) == books.end()) {
                connection.send_reply(Reply::message(403, "Forbidden", "Unknown portfolio"));
                return;
            }
        }
        // Written without the lock. If it fails, no stream is registered, though the attempt still
        // counts as opened.
        bool alive = connection.write(kChannelHeader);
        {
            // Registering the stream and queueing the snapshot happen under one lock: an earlier
            // change is in the snapshot, a later one is queued behind it, and none is lost or sent
            // twice.
            std::lock_guard<std::mutex> lock(mutex);
            Channel &c = channels[portfolio];
            c.opened++;
            if (alive) {
                Stream &s = c.streams[me];
                s.encoder.reset(new zbin::StreamEncoder());
                queue_piece(s, first_data(books[portfolio]));
            }
        }
        while (alive && !connection.server().stopping() && !connection.peer_closed()) {
            if (!run_queue(portfolio, connection))
                break;
            std::string line;
            // Without a line the loop goes back to the top, where new pieces are written and the
            // end conditions tested again.
            if (!connection.read_line(line, 10))
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            Channel &c = channels[portfolio];
            c.commands.push_back(line);
            auto stream = c.streams.find(me);
            if (line == "PING 1" && stream != c.streams.end()) {
                // The answer is queued rather than written directly, so that it keeps its place in
                // the compression stream.
                zbin::RecordWriter w;
                w.header(0).integer(1).timestamp(kBookTime).end();
                queue_piece(stream->second, w.text());  // only to the one that asked
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // After a close command run_queue() has already removed the entry, and this erase does
            // nothing.
            channels[portfolio].streams.erase(me);
        }
        connection.close_graceful(200);
    }

    // Carries out the queued commands; false when the connection is to end.
    bool run_queue(const std::string &portfolio, Connection &connection)
    {
        // Each round takes one command under the lock and writes it after the lock is released.
        for (;;) {
            Command command;
            {
                std::lock_guard<std::mutex> lock(mutex);
                Channel &c = channels[portfolio];
                auto stream = c.streams.find(connection.id());
                // An empty queue means the work is done for now, and the connection goes on.
                if (stream == c.streams.end() || stream->second.queue.empty())
                    return true;
                command = std::move(stream->second.queue.front());
                stream->second.queue.pop_front();
                if (command.close) {
                    // Removed at once, so is_open() no longer counts this connection and anything
                    // queued behind the close is dropped.
                    c.streams.erase(stream);
                    return false;
                }
            }
            if (!connection.write(command.bytes))
                return false;
        }
    }
};

// The route handlers share ownership of the state, so it stays alive for them even after this
// object is gone.
Portfolios::Portfolios(Server &server) : state_(std::make_shared<State>())
{
    std::shared_ptr<State> s = state_;
    server.route("GET", "/zx2/portfolio-zbin",
                 [s](Connection &c, const Request &r) { s->serve_channel(c, r); });
    using Maker = CommandReply (State::*)(const Request &);
    const std::pair<const char *, Maker> commands[] = {
        {"/zx2/place-order.php", &State::place},
        {"/zx2/cancel-order.php", &State::cancel},
        {"/zx2/move-order.php", &State::move},
        {"/zx2/cancel-user-orders.php", &State::cancel_all},
        {"/zx2/cancel-portfolio-order.php", &State::cancel_portfolio},
    };
    for (const auto &command : commands) {
        // Copied into a local because the table is gone when the handler runs.
        Maker make = command.second;
        server.route("GET", command.first, [s, make](Connection &c, const Request &r) {
            // The command has released the lock by the time its reply is sent.
            c.send_reply(command_reply(((*s).*make)(r)));
        });
    }
}

// For a portfolio that already exists only the cash is replaced; its orders and positions stay.
// Channels are refused with 403 until the portfolio has been added. No money record is sent from
// here.
void Portfolios::add(const std::string &portfolio, double cash)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->books[portfolio].cash = cash;
}

// Applies to market orders placed afterwards; waiting limit orders are not filled by it.
void Portfolios::set_last(const std::string &exchange, const std::string &security, double price)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->last_prices[exchange + " " + security] = price;
}

// The copy is made under the lock, so the caller can read it while commands go on. An unknown
// portfolio gives an empty list.
std::vector<SimOrder> Portfolios::orders(const std::string &portfolio) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->books.find(portfolio);
    return it == state_->books.end() ? std::vector<SimOrder>() : it->second.orders;
}

// A position that was closed out stays in the list with amount 0.
std::vector<SimPosition> Portfolios::positions(const std::string &portfolio) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->books.find(portfolio);
    return it == state_->books.end() ? std::vector<SimPosition>() : it->second.positions;
}

int Portfolios::opened(const std::string &portfolio) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->channels.find(portfolio);
    return it == state_->channels.end() ? 0 : it->second.opened;
}

// True from the registration of a stream until its removal, so a close that is still queued counts
// as open.
bool Portfolios::is_open(const std::string &portfolio) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->channels.find(portfolio);
    return it != state_->channels.end() && !it->second.streams.empty();
}

// Lines from all the portfolio's connections in one list, in the order they were taken in, pings
// included.
std::vector<std::string> Portfolios::commands(const std::string &portfolio) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->channels.find(portfolio);
    return it == state_->channels.end() ? std::vector<std::string>() : it->second.commands;
}

// Sends the records as they are, without changing the book, so a connection opened later does not
// get them.
bool Portfolios::push(const std::string &portfolio, const std::string &records)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queue_records(portfolio, records);
}

// Only queues the request: the result tells whether a connection was open at the call, and each
// thread ends its own once it has written the earlier pieces. Later connections are not affected.
bool Portfolios::close(const std::string &portfolio)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    Channel &c = state_->channels[portfolio];
    for (auto &entry : c.streams)
        entry.second.queue.push_back({true, std::string()});
    return !c.streams.empty();
}

}  // namespace zxsim
