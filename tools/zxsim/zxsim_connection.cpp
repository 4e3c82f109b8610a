// One accepted connection of the simulated server: request reading, line
// reading for the commands a client sends after its request, scripted
// writes and the two ways of ending.
#include "zxsim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zxsim {

namespace {

// Implements the server's side of one socket, together with the parsing and formatting helpers for
// requests and replies. Incoming bytes go through fill into input_, and the readers take from its
// front, so bytes that arrive behind a request stay there for the next read_line or read_some.
// Replies go out through send_reply, which writes the bytes in scripted pieces and then closes,
// resets or keeps the socket. The socket handle is atomic because interrupt may come from another
// thread; release_socket is the one place that closes it.
const size_t max_head = 64 * 1024;
const size_t max_body = 16 * 1024 * 1024;

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

void sleep_ms(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::string url_decode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // An escape is decoded only when two hex digits follow; otherwise the percent sign is
        // copied as it stands. "a%20b" becomes "a b", while "%4" at the end of the text stays
        // "%4".
        if (c == '%' && i + 2 < text.size() && isxdigit((unsigned char)text[i + 1]) &&
                   isxdigit((unsigned char)text[i + 2])) {
            out += (char)strtol(text.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Request::header(const std::string &name) const
{
    std::string wanted = lower(name);
    for (const auto &h : headers)
        if (lower(h.first) == wanted)
            return h.second;
    return "";
}

// Names are compared exactly and undecoded, and only the value is decoded. For "a=1&b=2" and name
// "b", the first pass takes "a=1", start moves to 4 and the second pass returns "2". Items without
// '=' are skipped, and an empty value can't be told from a missing item.
std::string Request::query_item(const std::string &name) const
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string item = query.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos && item.substr(0, eq) == name)
            return url_decode(item.substr(eq + 1));
        start = end + 1;
    }
    return "";
}

// No Content-Length is added. Unless the script puts one in header_lines, only the closing of the
// connection tells the client where the body ends.
std::string Reply::bytes() const
{
    if (!raw.empty())
        return raw;
    std::string out = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto &line : header_lines)
        out += line + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

Reply Reply::message(int status, const std::string &reason, const std::string &text)
{
    Reply r;
    r.status = status;
    r.reason = reason;
    r.header_lines = {"Content-Type: text/html"};
    r.body = "<message>" + text + "</message>";
    return r;
}

Connection::Connection(Server &server, SOCKET socket, int id)
    : server_(server), socket_(socket), id_(id)
{
}

// Drains for 200 ms at most, so dropping a connection that is still open holds up its thread only
// briefly.
Connection::~Connection()
{
    if (is_open())
        close_graceful(200);
}

// Does one receive of up to 4096 bytes. A time-out returns false and leaves peer_closed_ alone,
// while a close or receive error sets it, so callers can tell the two apart.
bool Connection::fill(int timeout_ms)
{
    SOCKET s = socket_;
    if (s == INVALID_SOCKET)
        return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A
    // negative time-out passes a null pointer instead, which waits without limit.
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    int ready = select(0, &readable, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (ready <= 0)
        return false;
    char buffer[4096];
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
        peer_closed_ = true;
        return false;
    }
    input_.append(buffer, (size_t)n);
    return true;
}

bool Connection::read_request(Request &out, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The time still left of one overall deadline. The time-out thus covers head and body
    // together, and a client that trickles bytes can't extend it. Clamping at 0 keeps a passed
    // deadline from reaching fill as a negative, endless wait.
    auto left = [&] {
        return (int)std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count());
    };
    size_t end;
    while ((end = input_.find("\r\n\r\n")) == std::string::npos) {
        if (input_.size() > max_head || !fill(left()))
            return false;
    }
    std::string head = input_.substr(0, end + 4);
    out = Request();
    size_t pos = 0;
    bool first = true;
    while (pos < end) {
        // Always finds a line end, because head includes the blank line. After the last header pos
        // becomes end + 2, which stops the loop.
        size_t eol = head.find("\r\n", pos);
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        server_.log().add(id_, line);
        if (first) {
            first = false;
            size_t sp1 = line.find(' ');
            // For "GET /a?x=1 HTTP/1.0" the spaces are at 3 and 10, giving the target "/a?x=1",
            // then path "/a" and query "x=1". A line with fewer than two spaces is refused, though
            // it has already been logged.
            size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
            if (sp2 == std::string::npos)
                return false;
            out.method = line.substr(0, sp1);
            out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            out.version = line.substr(sp2 + 1);
            size_t q = out.target.find('?');
            out.path = out.target.substr(0, q);
            out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
        } else {
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                out.headers.emplace_back(line, "");
            else
                out.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
    }
    input_.erase(0, end + 4);
    // A missing header reads as "" and so as length 0, meaning no body. The limit is tested before
    // waiting for any body bytes.
    size_t length = (size_t)strtoul(out.header("Content-Length").c_str(), nullptr, 10);
    if (length > max_body)
        return false;
    while (input_.size() < length)
        if (!fill(left()))
            return false;
    out.body = input_.substr(0, length);
    input_.erase(0, length);
    out.raw = head + out.body;
    if (!out.body.empty())
        server_.log().add(id_, out.body);
    // Reached only by complete requests, so a request cut off in its body shows its head in the
    // log but is not in the recorded list.
    server_.record(out);
    return true;
}

bool Connection::read_line(std::string &line, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t eol;
    while ((eol = input_.find('\n')) == std::string::npos) {
        int left = (int)std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count());
        if (input_.size() > max_head || !fill(left))
            return false;
    }
    // Only the bytes up to the newline are taken; later lines that came in the same receive stay
    // buffered. At most one '\r' is dropped.
    line = input_.substr(0, eol);
    input_.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    server_.log().add(id_, line);
    return true;
}

// Buffered bytes are returned at once, without looking for more. An empty result means a time-out
// or a close, and peer_closed tells which.
std::string Connection::read_some(int timeout_ms)
{
    if (input_.empty())
        fill(timeout_ms);
    std::string out;
    out.swap(input_);
    return out;
}

bool Connection::write(const std::string &bytes)
{
    size_t done = 0;
    // send may accept only part of the data, so the loop continues from what was taken. The handle
    // is read again on each pass to notice a socket released meanwhile.
    while (done < bytes.size()) {
        SOCKET s = socket_;
        if (s == INVALID_SOCKET)
            return false;
        int n = send(s, bytes.data() + done, (int)(bytes.size() - done), 0);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool Connection::write_split(const std::string &bytes, const std::vector<size_t> &chunks,
                             int delay_ms)
{
    if (chunks.empty())
        return write(bytes);
    size_t done = 0, index = 0;
    while (done < bytes.size()) {
        // The index stops at the last size, which then repeats: sizes {1, 3} cut 8 bytes into 1,
        // 3, 3 and 1. A size of 0 counts as 1, since otherwise the loop would never advance.
        size_t size = chunks[std::min(index, chunks.size() - 1)];
        index++;
        if (size == 0)
            size = 1;
        size = std::min(size, bytes.size() - done);
        if (!write(bytes.substr(done, size)))
            return false;
        done += size;
        if (done < bytes.size())
            sleep_ms(delay_ms);
    }
    return true;
}

bool Connection::send_reply(const Reply &reply)
{
    sleep_ms(reply.delay_ms);
    bool ok = write_split(reply.bytes(), reply.chunks, reply.chunk_delay_ms);
    // The ending is carried out even when the write failed; the result reports the write alone.
    switch (reply.end) {
    case Reply::End::Graceful:
        close_graceful();
        break;
    case Reply::End::Reset:
        reset();
        break;
    case Reply::End::KeepOpen:
        break;
    }
    return ok;
}

void Connection::release_socket()
{
    // The exchange hands the handle to one caller only, so the socket can't be closed twice.
    SOCKET s = socket_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET)
        closesocket(s);
}

void Connection::close_graceful(int drain_ms)
{
    SOCKET s = socket_;
    if (s == INVALID_SOCKET)
        return;
    shutdown(s, SD_SEND);
    // Unread input at closesocket would make the stack send a reset: read
    // until the peer closes its side.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_ms);
    for (;;) {
        // drain_ms limits the whole drain, not each receive, so a peer that keeps sending can't
        // hold the close open. The drained bytes are discarded and never reach input_.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tv{left / 1000, (left % 1000) * 1000};
        if (select(0, &readable, nullptr, nullptr, &tv) <= 0)
            break;
        char buffer[4096];
        if (recv(s, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    release_socket();
}

void Connection::shutdown_send()
{
    SOCKET s = socket_;
    if (s != INVALID_SOCKET)
        shutdown(s, SD_SEND);
}

void Connection::reset()
{
    SOCKET s = socket_;
    if (s == INVALID_SOCKET)
        return;
    linger l;
    // Linger switched on with a time of 0 makes closesocket drop unsent data and abort the
    // connection, so it must be set before the release.
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&l, sizeof l);
    release_socket();
}

// Shuts the socket down but leaves closing to the thread that uses it. A select or recv waiting
// there returns, and the handle value can't be reused by another socket under that thread.
void Connection::interrupt()
{
    SOCKET s = socket_;
    if (s != INVALID_SOCKET)
        shutdown(s, SD_BOTH);
}

}  // namespace zxsim
