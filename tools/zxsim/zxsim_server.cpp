// The simulated server's listener, routing, hand-off to tests and log.
#include "zxsim.h"

#include <chrono>

namespace zxsim {

// Appends an entry and wakes the threads in wait_for. The echo callback runs with the mutex held,
// so echoes come out in log order, but a callback that calls back into this Log would deadlock.
void Log::add(int connection, const std::string &text)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(Entry{connection, text});
        if (echo_)
            echo_(entries_.back());
    }
    changed_.notify_all();
}

void Log::set_echo(std::function<void(const Entry &)> echo)
{
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = std::move(echo);
}

std::vector<Log::Entry> Log::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> Log::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto &e : entries_)
        out.push_back(e.text);
    return out;
}

bool Log::contains(const std::string &text) const
{
    // count takes the mutex itself, so it must not be held here.
    return count(text) > 0;
}

size_t Log::count(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto &e : entries_)
        n += e.text == text;
    return n;
}

// Waits until an entry equals the text exactly, or returns false at the timeout. Entries already
// in the log count too, so waiting for a repeat of a line needs a clear() first.
bool Log::wait_for(const std::string &text, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (const auto &e : entries_)
            if (e.text == text)
                return true;
        return false;
    });
}

void Log::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

Server::Server() = default;

Server::~Server()
{
    stop();
}

int Server::start(int port)
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return -1;
    // Set before the socket calls, so that after a failed start stop() still balances WSAStartup
    // with WSACleanup.
    wsa_started_ = true;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((u_short)port);
    if (bind(listener_, (sockaddr *)&address, sizeof address) != 0 ||
        listen(listener_, SOMAXCONN) != 0) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
        return -1;
    }
    int length = sizeof address;
    // With port 0 the system picks a free port, and only getsockname tells which; the caller gets
    // that number back.
    getsockname(listener_, (sockaddr *)&address, &length);
    port_ = ntohs(address.sin_port);
    stopping_ = false;
    acceptor_ = std::thread(&Server::accept_loop, this);
    return port_;
}

void Server::stop()
{
    // The flag goes up before the listener closes, because accept_loop leaves on a failed accept
    // only if it sees the flag.
    stopping_ = true;
    if (listener_ != INVALID_SOCKET) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }
    // Once the acceptor has ended, no connection or worker can be added, so the sweep below covers
    // them all.
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &weak : connections_)
            if (auto c = weak.lock())
                c->interrupt();
        // The threads are moved out and joined without the mutex. Workers lock it in serve, so
        // joining them while holding it could deadlock.
        workers.swap(workers_);
        held_.clear();
    }
    for (auto &t : workers)
        if (t.joinable())
            t.join();
    if (wsa_started_) {
        WSACleanup();
        wsa_started_ = false;
    }
}

void Server::route(const std::string &method, const std::string &path_prefix, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.push_back(Route{method, path_prefix, std::move(handler)});
}

void Server::route(const std::string &method, const std::string &path_prefix, const Reply &reply)
{
    // The lambda holds its own copy of the reply, so each matching request gets the same one.
    route(method, path_prefix, [reply](Connection &c, const Request &) { c.send_reply(reply); });
}

void Server::hold(const std::string &method, const std::string &path_prefix)
{
    // An empty handler marks the route as held: serve parks such requests for take_held instead of
    // answering them.
    route(method, path_prefix, Handler());
}

// Hands over parked requests oldest first, waiting up to the timeout; null means none came. The
// entry leaves the queue, so each is given out once.
std::shared_ptr<Held> Server::take_held(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    held_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return !held_.empty(); });
    if (held_.empty())
        return nullptr;
    auto h = held_.front();
    held_.pop_front();
    return h;
}

std::vector<Request> Server::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void Server::record(const Request &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
}

void Server::accept_loop()
{
    // Ids start at 1, which leaves 0 free for the stream channels to mean no connection.
    int next_id = 1;
    for (;;) {
        SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            if (stopping_)
                return;
            continue;
        }
        int nodelay = 1;
        // Turns off Nagle's algorithm, so small pieces of a reply are not held back to be merged
        // with later ones.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&nodelay, sizeof nodelay);
        auto c = std::make_shared<Connection>(*this, s, next_id++);
        accepted_++;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;  // c closes gracefully as it goes
        connections_.push_back(c);
        workers_.emplace_back(&Server::serve, this, c);
    }
}

void Server::serve(std::shared_ptr<Connection> c)
{
    Request request;
    if (!c->read_request(request, 10000)) {
        c->close_graceful(200);
        return;
    }
    bool found = false;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The search runs from the newest route back, so a later route overrides an earlier one
        // with the same or a shorter prefix. Matching is by prefix: "/zx2/trades" also takes
        // "/zx2/trades-zbin".
        for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
            if (it->method == request.method &&
                request.path.compare(0, it->prefix.size(), it->prefix) == 0) {
                found = true;
                handler = it->handler;
                break;
            }
        }
        if (found && !handler) {
            // Held shares ownership of the connection, which keeps it alive after this worker
            // returns; connections_ has only weak pointers.
            held_.push_back(std::make_shared<Held>(Held{c, request}));
            held_changed_.notify_all();
            return;
        }
    }
    if (!found) {
        c->send_reply(Reply::message(404, "Not Found", "Not Found"));
        return;
    }
    // The handler is a copy and runs without the mutex, so a long-lived stream handler does not
    // block routing or other connections.
    handler(*c, request);
    c->close_graceful();
}

}  // namespace zxsim
