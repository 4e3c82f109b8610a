// zxsim: the simulated trading server, the test counterpart of the data
// manager. It speaks HTTP/1.0 over blocking WinSock sockets, one thread per
// connection, and answers as the test scripts it.
//
// Start a Server in-process (it listens on 127.0.0.1, port 0 = ephemeral),
// give it routes (method + path prefix -> handler, canned reply or hand-off
// to the test), point the client at server.port(). Every request line and
// header line, and every line read with Connection::read_line, goes word for
// word into the server's Log, which tests read or wait on. Later features
// (stream channels, queries, orders) add routes in files of their own.
#ifndef ZXSIM_H
#define ZXSIM_H

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zxsim {

class Server;

// One request as received.
struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // target up to '?'
    std::string query;   // after '?', empty when none
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value (trimmed)
    std::string body;    // Content-Length bytes
    std::string raw;     // every byte of request line, headers and body as received

    // The value of the first header with this name (case-insensitive), or "".
    std::string header(const std::string &name) const;
    // The decoded value of query item `name` ("a=1&b=2"), or "".
    std::string query_item(const std::string &name) const;
};

// "%XX" decoded; '+' stays a plus sign, as the client sends it for itself.
std::string url_decode(const std::string &text);

// Thread-safe record of what the server received.
class Log {
public:
    struct Entry {
        int connection;  // connection number, from 1
        std::string text;
    };
    void add(int connection, const std::string &text);
    std::vector<Entry> entries() const;
    std::vector<std::string> lines() const;
    bool contains(const std::string &text) const;
    size_t count(const std::string &text) const;
    // Blocks until an entry equal to text exists (for threads that need not
    // pump messages); false on time-out.
    bool wait_for(const std::string &text, int timeout_ms) const;
    void clear();
    // Called with every new entry, in order (under the log's lock).
    void set_echo(std::function<void(const Entry &)> echo);

private:
    std::function<void(const Entry &)> echo_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// A scripted reply. With `raw` set, exactly those bytes are sent; otherwise
// the status line, the header lines and the body (plain text, or a zbin
// body made with zbin_body() of zxsim_zbin.h).
struct Reply {
    enum class End { Graceful, Reset, KeepOpen };

    int status = 200;
    std::string reason = "OK";
    std::vector<std::string> header_lines;  // written as given, each + "\r\n"
    std::string body;
    std::string raw;
    // Write in pieces of these sizes (the last size repeats; {1}: byte by
    // byte), pausing chunk_delay_ms between pieces. Empty: one write.
    std::vector<size_t> chunks;
    int chunk_delay_ms = 0;
    int delay_ms = 0;  // before the first byte
    End end = End::Graceful;

    std::string bytes() const;

    // A status with the server's message body "<message>text</message>"
    // behind one header line.
    static Reply message(int status, const std::string &reason, const std::string &text);
};

// One accepted connection. Used by one thread at a time: the connection's
// own thread while its handler runs, or the test after a hand-off.
class Connection {
public:
    Connection(Server &server, SOCKET socket, int id);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int id() const { return id_; }
    Server &server() { return server_; }
    bool is_open() const { return socket_ != INVALID_SOCKET; }
    // The peer has closed its side (or the connection failed): reads will
    // return nothing more.
    bool peer_closed() const { return peer_closed_; }

    // Request line, headers and Content-Length body; false on close,
    // malformed input or time-out. Logs the request line and header lines.
    bool read_request(Request &out, int timeout_ms = 5000);
    // One line ended by '\n' (returned without it and without a '\r'
    // before it); false on close or time-out. Logged as read.
    bool read_line(std::string &line, int timeout_ms = 5000);
    // Whatever bytes are buffered or arrive within the time-out.
    std::string read_some(int timeout_ms);

    bool write(const std::string &bytes);
    bool write_split(const std::string &bytes, const std::vector<size_t> &chunks,
                     int delay_ms = 0);
    // The reply's bytes with its delays and splitting, then its ending.
    bool send_reply(const Reply &reply);

    // shutdown(SD_SEND), read until the peer closes or drain_ms pass, close:
    // the peer sees an orderly end, never a reset.
    void close_graceful(int drain_ms = 1000);
    // shutdown(SD_SEND) only: the peer reads the end of the reply while the
    // socket stays for a later close_graceful (for a test thread that must
    // pump the client in between).
    void shutdown_send();
    // SO_LINGER 0 and close: on Windows the peer sees a reset. (Wine closes
    // such a socket in order; tests that need the client's reset path post
    // the close event with WSAECONNRESET themselves.)
    void reset();
    // Unblocks a thread waiting on this connection (server stop).
    void interrupt();

private:
    bool fill(int timeout_ms);
    void release_socket();

    Server &server_;
    std::atomic<SOCKET> socket_;
    int id_;
    std::string input_;  // received, not yet taken
    bool peer_closed_ = false;
};

using Handler = std::function<void(Connection &, const Request &)>;

// A connection handed to the test together with its request.
struct Held {
    std::shared_ptr<Connection> connection;
    Request request;
};

class Server {
public:
    Server();
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Listens on 127.0.0.1:port (0: ephemeral) and starts accepting; returns
    // the port, or -1.
    int start(int port = 0);
    void stop();
    int port() const { return port_; }
    bool stopping() const { return stopping_; }

    // The newest route whose method equals and whose prefix starts the path
    // wins; unrouted requests get "404 Not Found".
    void route(const std::string &method, const std::string &path_prefix, Handler handler);
    void route(const std::string &method, const std::string &path_prefix, const Reply &reply);
    // Matching connections are handed to the test (take_held) after their
    // request has been read.
    void hold(const std::string &method, const std::string &path_prefix);
    // The oldest held connection, waiting up to timeout_ms (0: no wait);
    // NULL when none.
    std::shared_ptr<Held> take_held(int timeout_ms = 0);

    Log &log() { return log_; }
    // Every request read so far, in arrival order.
    std::vector<Request> requests() const;
    void record(const Request &request);
    int connections_accepted() const { return accepted_; }

private:
    struct Route {
        std::string method, prefix;
        Handler handler;
    };
    void accept_loop();
    void serve(std::shared_ptr<Connection> connection);

    SOCKET listener_ = INVALID_SOCKET;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    Log log_;

    mutable std::mutex mutex_;
    std::condition_variable held_changed_;
    std::vector<Route> routes_;
    std::deque<std::shared_ptr<Held>> held_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
    std::vector<std::weak_ptr<Connection>> connections_;
    bool wsa_started_ = false;
};

}  // namespace zxsim

#endif
