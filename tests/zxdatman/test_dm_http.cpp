// The HTTP/1.0 transport: requests issued directly through dm_http on a
// connection context whose login the simulator never answers, against
// replies the test writes byte for byte.
#include "sim_fixture.h"

#include "zxsim_zbin.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Records what one request's callbacks see.
struct Probe {
    // Set by DmHttp::open, as is http. The Probe belongs to the test, so it stays readable after
    // the request has gone.
    zx_dm_connection *dm = nullptr;
    dm_http *http = nullptr;
    std::vector<std::pair<std::string, std::string>> headers; // "(null)" for NULL
    std::string data;
    // The length offered at each data call, recorded even when take then accepts nothing.
    std::vector<int> data_lengths;
    std::vector<std::string> events;
    bool closed = false;
    bool failed = false;
    int value = 0;
    int wsa_error = 0;
    std::string text;
    bool listed_at_end = true; // still in the open requests at close or failure
    // Points at a flag the test raises while its nested message loop runs; left null by tests that
    // run none.
    bool *nested_flag = nullptr;
    bool event_while_nested = false;
    std::function<int(const char *, int)> take; // default: everything
    std::function<void(const char *)> header_hook;

    // The callbacks call this before their hooks. The header event whose hook starts the nested
    // loop is therefore recorded while the flag is still down and does not count as nested.
    void note(const std::string &what)
    {
        events.push_back(what);
        if (nested_flag && *nested_flag)
            event_while_nested = true;
    }
    // Stays false when the request is destroyed from a callback or by a connection teardown, since
    // neither reports to it.
    bool ended() const { return closed || failed; }
};

// Walks the circular list until it is back at its head. Only addresses are compared and http
// itself is not read, so a request already unlinked can be asked about.
bool is_listed(zx_dm_connection *dm, dm_http *http)
{
    for (list_node *n = dm->open_requests.next; n != &dm->open_requests; n = n->next)
        if (list_entry(n, dm_http, link) == http)
            return true;
    return false;
}

void probe_failed(zx_dm_connection *dm, void *user, int value, const char *text)
{
    Probe *p = (Probe *)user;
    // Read before anything else here can make a call that overwrites the thread's last socket
    // error.
    p->wsa_error = WSAGetLastError();
    p->note("failed");
    p->failed = true;
    p->value = value;
    p->text = text;
    p->listed_at_end = is_listed(dm, p->http);
}

void probe_connected(zx_dm_connection *, void *user, int)
{
    ((Probe *)user)->note("connected");
}

// A null data pointer marks the orderly end of the stream. Otherwise the result tells the
// transport what to do: a positive count consumes that many bytes, 0 keeps them for a later call,
// and a negative value fails the request with that value.
int probe_data(zx_dm_connection *dm, void *user, const char *data, int len)
{
    Probe *p = (Probe *)user;
    if (!data) {
        p->note("closed");
        p->closed = true;
        p->listed_at_end = is_listed(dm, p->http);
        return 0;
    }
    p->note("data");
    p->data_lengths.push_back(len);
    int taken = p->take ? p->take(data, len) : len;
    // Only accepted bytes are collected, so data shows the stream as consumed, while data_lengths
    // shows what was offered.
    if (taken > 0)
        p->data.append(data, (size_t)taken);
    return taken;
}

void probe_header(zx_dm_connection *, void *user, char *name, char *value)
{
    Probe *p = (Probe *)user;
    p->note("header");
    p->headers.emplace_back(name, value ? value : "(null)");
    // Runs last because the hook may pump messages or abort the connection; the header must be
    // recorded by then.
    if (p->header_hook)
        p->header_hook(name);
}

// A port on 127.0.0.1 on which nobody listens.
int closed_port()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the system picks a free port, which getsockname then
    // reads back. The socket never listens, so a later connect to that port is refused.
    bind(s, (sockaddr *)&a, sizeof a);
    int len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

} // namespace

// Holds the connection in state 3, with the login request sent and unanswered. The tests' own
// requests share its window, its list of open requests and its byte counters with that login.
class DmHttp : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The login is held unanswered: the context only hosts our requests.
        sim.hold("POST", "/zx2/login.php");
        // Matches by prefix: both /t/x and /t/zbin are held for the test to answer.
        sim.hold("GET", "/t/");
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(3));
        // Takes the login out of the held requests, so that the next take_held in a test yields
        // the probe's request and not this one.
        login = sim.take_held(2000);
        ASSERT_TRUE(login);
    }

    // Creates, queues a GET for path and opens a request for the probe.
    void open(Probe &p, const std::string &path, int port = 0, bool decoder = false)
    {
        p.dm = dm;
        p.http = dm_http_create(decoder);
        ASSERT_TRUE(p.http);
        // Queued before the socket exists; the text goes out once the connection is writable.
        dm_http_printf(p.http, dm, 0, "GET %s HTTP/1.0\r\nUser-Agent: %s\r\nHost: %s:%d\r\n\r\n",
                       path.c_str(), dm_user_agent(), dm->host, dm->port);
        // The user pointer and callbacks are in place before dm_http_open, after which events can
        // arrive.
        p.http->user = &p;
        p.http->on_failure = probe_failed;
        p.http->on_connected = probe_connected;
        p.http->on_data = probe_data;
        p.http->on_header = probe_header;
        // A copy, so that another port changes only this request's target. Port 0 keeps the
        // simulator's own.
        sockaddr_in address = dm->server_address;
        if (port)
            address.sin_port = htons((u_short)port);
        // A result of 0 means only that the connect was started. A refused connection also returns
        // 0 here and reports through on_failure later.
        ASSERT_EQ(dm_http_open(p.http, dm, &address), 0);
    }
    // Opens a probe on /t/... and takes the simulator's side of it.
    std::shared_ptr<zxsim::Held> open_held(Probe &p, const std::string &path = "/t/x")
    {
        open(p, path);
        std::shared_ptr<zxsim::Held> held;
        // Polls without waiting, because connecting and sending advance through window messages
        // that pump_until must keep dispatching. On a timeout held stays null, which the callers
        // check.
        pump_until([&] { return (held = sim.take_held(0)) != nullptr; });
        return held;
    }
    // Writes the bytes one at a time, each in a read of its own.
    void write_byte_by_byte(zxsim::Connection &c, const std::string &bytes, const Probe &p)
    {
        for (char b : bytes) {
            // A request may fail on an early byte, as a refusal does at its status line; the rest
            // is then not sent.
            if (p.ended())
                return;
            // The next byte is written only after this count has grown, which keeps two bytes from
            // being merged into one read.
            uint64_t before = bytes_rcvd();
            c.write(std::string(1, b));
            ASSERT_TRUE(pump_until([&] { return bytes_rcvd() > before || p.ended(); }));
        }
    }
    std::shared_ptr<zxsim::Held> login;
};

TEST_F(DmHttp, ReplySplitAtEveryByte)
{
    // Covers blanks after the colon and a line without one: "X-Tab:\t \tvalue here" must give
    // "value here", with the leading tabs and space dropped and the inner space kept.
    const std::string header = "HTTP/1.0 200 OK\r\nServer: zxsim\r\nX-Tab:\t \tvalue here\r\n"
                               "NoColonHeader\r\n\r\n";
    const std::string body = "hello, body\r\nsecond line";
    Probe p;
    auto held = open_held(p);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->request.raw, "GET /t/x HTTP/1.0\r\nUser-Agent: zxtest/1.0\r\nHost: 127.0.0.1:" +
                                     std::to_string(sim.port()) + "\r\n\r\n");
    zx_dm_info before;
    zx_dm_get_info(dm, &before);
    write_byte_by_byte(*held->connection, header + body, p);
    held->connection->shutdown_send();
    ASSERT_TRUE(pump_until([&] { return p.ended(); }));
    EXPECT_TRUE(p.closed);
    // The request leaves the open list before its end is reported, so a callback that walks the
    // list does not find it.
    EXPECT_FALSE(p.listed_at_end);
    EXPECT_EQ(p.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Server", "zxsim"}, {"X-Tab", "value here"},
                             {"NoColonHeader", "(null)"}}));
    EXPECT_EQ(p.data, body);
    zx_dm_info after;
    zx_dm_get_info(dm, &after);
    // Differences are compared because the counters belong to the connection, not to the request.
    // Without a decoder, received and parsed bytes are equal, header included.
    EXPECT_EQ(after.bytes_rcvd - before.bytes_rcvd, header.size() + body.size());
    EXPECT_EQ(after.bytes_parsed - before.bytes_parsed, header.size() + body.size());
    EXPECT_GT(after.bytes_send, 0u);
}

TEST_F(DmHttp, WholeReplyInOneRead)
{
    // Header end, body and close can all be waiting at once here; the body must still be delivered
    // before the close is reported.
    Probe p;
    auto held = open_held(p);
    ASSERT_TRUE(held);
    held->connection->write("HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody bytes");
    held->connection->shutdown_send();
    ASSERT_TRUE(pump_until([&] { return p.ended(); }));
    EXPECT_TRUE(p.closed);
    EXPECT_EQ(p.headers.size(), 1u);
    EXPECT_EQ(p.data, "body bytes");
    EXPECT_EQ(p.events.back(), "closed");
}

// The text is the content of the body's message element if it is complete, else the reason phrase
// of the status line. A status line without a phrase gives "SERVER", even with code 200.
struct FailureCase {
    const char *reply;
    int code;
    std::string text;
};

TEST_F(DmHttp, FailureCodesAndTexts)
{
    const std::string long_message(300, 'm');
    // Codes 401 and 403 have error codes of their own, while 404 and 500 fall under the protocol
    // error. An element that is present but empty wins over the phrase and gives an empty text.
    const FailureCase cases[] = {
        {"HTTP/1.0 200\r\n\r\nbody", ZX_DM_E_PROTOCOL, "SERVER"},
        {"HTTP/1.0\r\n\r\n", ZX_DM_E_PROTOCOL, "SERVER"},
        {"\r\n", ZX_DM_E_PROTOCOL, "SERVER"},
        {"HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n"
         "<message>Wrong password</message>",
         ZX_DM_E_UNAUTHORIZED, "Wrong password"},
        // Without header lines the cut status line leaves no empty line.
        {"HTTP/1.0 401 Unauthorized\r\n\r\n<message>Wrong password</message>",
         ZX_DM_E_UNAUTHORIZED, "Unauthorized"},
        {"HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n", ZX_DM_E_UNAUTHORIZED,
         "Unauthorized"},
        {"HTTP/1.0 401 Unauthorized\r\nA: b\r\n\r\n<message>no closing tag", ZX_DM_E_UNAUTHORIZED,
         "Unauthorized"},
        {"HTTP/1.0 401 Unauthorized\r\nA: b\r\n\r\n<m>", ZX_DM_E_UNAUTHORIZED, "Unauthorized"},
        {"HTTP/1.0 401 Unauthorized\r\nA: b\r\n\r\n<message></message>", ZX_DM_E_UNAUTHORIZED,
         ""},
        {"HTTP/1.0 403 Forbidden\r\nA: b\r\n\r\n<message>Access denied</message>",
         ZX_DM_E_FORBIDDEN, "Access denied"},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", ZX_DM_E_FORBIDDEN, "Forbidden"},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\n", ZX_DM_E_PROTOCOL, "Internal Server Error"},
        {"HTTP/1.0 500 Internal Server Error\r\nA: b\r\n\r\n<message>Database down</message>",
         ZX_DM_E_PROTOCOL, "Database down"},
        {"HTTP/1.0 \t404 \t Not Found\r\n\r\n", ZX_DM_E_PROTOCOL, "Not Found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        Probe p;
        auto held = open_held(p);
        ASSERT_TRUE(held);
        // Written in one piece, because the message is found only if it is already in the buffer
        // when the status line is handled.
        held->connection->write(c.reply);
        held->connection->shutdown_send();
        ASSERT_TRUE(pump_until([&] { return p.ended(); }));
        ASSERT_TRUE(p.failed);
        EXPECT_EQ(ZX_DM_ERROR_CODE(p.value), c.code);
        // The line number carries a file id in its ten-thousands: 30123 / 10000 would give 3.
        EXPECT_EQ(ZX_DM_ERROR_LINE(p.value) / 10000, 3); // a check of the transport
        EXPECT_EQ(p.text, c.text);
        EXPECT_FALSE(p.listed_at_end);
        EXPECT_TRUE(p.data.empty());
        EXPECT_EQ(std::count(p.events.begin(), p.events.end(), "failed"), 1);
    }
    // The server's message is cut to 255 characters.
    Probe p;
    // No shutdown follows this reply: the refusal fails the request at once, without waiting for
    // the server to close.
    auto held = open_held(p);
    ASSERT_TRUE(held);
    held->connection->write("HTTP/1.0 401 Unauthorized\r\nA: b\r\n\r\n<message>" + long_message +
                            "</message>");
    ASSERT_TRUE(pump_until([&] { return p.ended(); }));
    EXPECT_EQ(p.text, long_message.substr(0, 255));
}

TEST_F(DmHttp, RefusalSplitAtEveryByteFailsAtStatusLine)
{
    Probe p;
    auto held = open_held(p);
    ASSERT_TRUE(held);
    write_byte_by_byte(*held->connection,
                       "HTTP/1.0 401 Unauthorized\r\nA: b\r\n\r\n<message>Nope</message>", p);
    // The helper has stopped writing by now, since the request fails before the header and the
    // message are sent.
    ASSERT_TRUE(pump_until([&] { return p.ended(); }));
    ASSERT_TRUE(p.failed);
    EXPECT_EQ(ZX_DM_ERROR_CODE(p.value), ZX_DM_E_UNAUTHORIZED);
    // The message was not there yet when the status line ended.
    EXPECT_EQ(p.text, "Unauthorized");
}

TEST_F(DmHttp, ResetMidBodyFailsWithSocketError)
{
    Probe p;
    auto held = open_held(p);
    ASSERT_TRUE(held);
    held->connection->write("HTTP/1.0 200 OK\r\n\r\npartial");
    // Waits for the body first, so that the reset hits a request that has delivered data and whose
    // socket is still open.
    ASSERT_TRUE(pump_until([&] { return p.data == "partial"; }));
    // Wine turns an abortive close into an orderly one, so the reset comes
    // as Windows reports it: a close event carrying WSAECONNRESET.
    PostMessageA(dm->window, WM_USER_SOCK, (WPARAM)p.http->socket,
                 WSAMAKESELECTREPLY(FD_CLOSE, WSAECONNRESET));
    // The real close comes after the posted message, so the event with the error code is queued
    // ahead of any that this close causes.
    held->connection->reset();
    ASSERT_TRUE(pump_until([&] { return p.ended(); }));
    ASSERT_TRUE(p.failed);
    EXPECT_EQ(ZX_DM_ERROR_CODE(p.value), ZX_DM_E_SOCKET);
    EXPECT_EQ(p.text, "WINSOCK");
    EXPECT_EQ(p.wsa_error, WSAECONNRESET); // kept for the failure callback
    EXPECT_FALSE(p.closed);
}

TEST_F(DmHttp, HeldMessagesFollowTheEmptyLine)
{
    Probe p;
    auto held = open_held(p);
    ASSERT_TRUE(held);
    zxsim::Connection &c = *held->connection;
    // The simulator's having the request is not enough: a message is sent directly only while this
    // flag is set, and otherwise waits for a write event.
    ASSERT_TRUE(pump_until([&] { return (p.http->flags & DM_HTTP_WRITABLE) != 0; }));
    // Hold 0 on a writable request: out at once.
    dm_http_printf(p.http, dm, 0, "EARLY %d\n", 1);
    std::string line;
    // No messages are pumped during this read, so the line can only have been sent inside
    // dm_http_printf itself.
    ASSERT_TRUE(c.read_line(line, 2000));
    EXPECT_EQ(line, "EARLY 1");
    // Hold 1 before the reply header has ended: kept back.
    dm_http_printf(p.http, dm, 1, "LATER %s\n", "2");
    pump_for(100);
    EXPECT_EQ(c.read_some(100), "");
    c.write("HTTP/1.0 200 OK\r\nA: b\r\n");
    pump_for(100);
    // A finished status line and one header line do not release the message; only the empty line
    // does.
    EXPECT_EQ(c.read_some(100), "");
    c.write("\r\n");
    // The pump is needed here, unlike above: the held message leaves while the read event that
    // ends the header is handled.
    ASSERT_TRUE(pump_until([&] { return (p.http->flags & DM_HTTP_HEADER_ENDED) != 0; }));
    ASSERT_TRUE(c.read_line(line, 2000));
    EXPECT_EQ(line, "LATER 2");
    // After the header, hold 1 goes out at once too.
    dm_http_printf(p.http, dm, 1, "PING 1\n");
    ASSERT_TRUE(c.read_line(line, 2000));
    EXPECT_EQ(line, "PING 1");
}

TEST_F(DmHttp, DataCallbackReturningZeroKeepsBytes)
{
    Probe p;
    // Takes nothing until a whole 5-byte record is there, then one record.
    p.take = [](const char *, int len) { return len >= 5 ? 5 : 0; };
    auto held = open_held(p);
    ASSERT_TRUE(held);
    held->connection->write("HTTP/1.0 200 OK\r\n\r\nab");
    ASSERT_TRUE(pump_until([&] { return !p.data_lengths.empty(); }));
    pump_for(50);
    // The two refused bytes stay at the front of the buffer, where the next read appends to them.
    EXPECT_EQ(p.http->received, 2);
    EXPECT_EQ(std::string(p.http->buffer, 2), "ab");
    held->connection->write("cdefghij");
    // The buffer now has 2 + 8 = 10 bytes, which are two records. The callback is called again
    // after the first five are taken, without waiting for another read.
    ASSERT_TRUE(pump_until([&] { return p.data == "abcdefghij"; }));
    EXPECT_EQ(p.http->received, 0);
    held->connection->write("kl");
    held->connection->shutdown_send();
    ASSERT_TRUE(pump_until([&] { return p.ended(); }));
    // The incomplete rest is dropped with the object at the close.
    EXPECT_TRUE(p.closed);
    EXPECT_EQ(p.data, "abcdefghij");
}

TEST_F(DmHttp, NegativeDataResultFailsTheRequest)
{
    Probe p;
    // An error value is the negative code times 0x100000 with the line number in the low 20 bits,
    // so the result is negative and reads as a failure, not as a count.
    const int rejected = (ZX_DM_E_PROTOCOL * 0x100000) | 123;
    p.take = [&](const char *, int) { return rejected; };
    auto held = open_held(p);
    ASSERT_TRUE(held);
    held->connection->write("HTTP/1.0 200 OK\r\n\r\nxyz");
    ASSERT_TRUE(pump_until([&] { return p.ended(); }));
    ASSERT_TRUE(p.failed);
    EXPECT_EQ(p.value, rejected);
    // The callback can return only a number, so the text is a name for its error code.
    EXPECT_EQ(p.text, "PROTOCOL");
}

TEST_F(DmHttp, LineOrPieceFillingTheBufferFails)
{
    // Three ways to fill the buffer with nothing that can be consumed: an endless header line, an
    // endless status line, and a body the callback never takes. In the first two the data callback
    // is not reached.
    struct {
        std::string reply;
        std::function<int(const char *, int)> take;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n", nullptr},
        {"HTTP/1.0 " + std::string(9000, '2'), nullptr},
        {"HTTP/1.0 200 OK\r\n\r\n" + std::string(9000, 'b'), [](const char *, int) { return 0; }},
    };
    for (auto &c : cases) {
        Probe p;
        p.take = c.take;
        auto held = open_held(p);
        ASSERT_TRUE(held);
        held->connection->write(c.reply);
        ASSERT_TRUE(pump_until([&] { return p.ended(); }));
        ASSERT_TRUE(p.failed);
        EXPECT_EQ(ZX_DM_ERROR_CODE(p.value), ZX_DM_E_PROTOCOL);
        // Holds for the long header too: a line is reported only when complete.
        EXPECT_TRUE(p.headers.empty());
        for (int len : p.data_lengths)
            EXPECT_LE(len, 8191);
    }
}

TEST_F(DmHttp, PartialSendsKeepTheByteStream)
{
    const size_t size = 3 * 1024 * 1024;
    std::string body(size, '\0');
    // The i / 4093 term shifts the 26-letter cycle by one step every 4093 bytes, so that lost or
    // swapped pieces tend to show. For i = 4093 the sum is 28651 + 1 = 28652, a multiple of 26,
    // giving 'a' where the plain cycle would give 'z'.
    for (size_t i = 0; i < size; i++)
        body[i] = (char)('a' + (i * 7 + i / 4093) % 26);
    std::string received;
    std::atomic<bool> done{false};
    // Runs beside the test, which is pumping meanwhile. It stores received, then sets done, then
    // replies, so once the request has ended the test can read received.
    sim.route("POST", "/big", [&](zxsim::Connection &c, const zxsim::Request &r) {
        std::string tail;
        c.read_line(tail, 5000);
        received = r.body + "|" + tail;
        done = true;
        c.write("HTTP/1.0 200 OK\r\n\r\nok");
    });
    Probe p;
    p.dm = dm;
    p.http = dm_http_create(0);
    p.http->user = &p;
    p.http->on_failure = probe_failed;
    p.http->on_data = probe_data;
    dm_http_printf(p.http, dm, 0, "POST /big HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s", (int)size,
                   body.c_str());
    // Queued behind the large message, this must not overtake any part of it that is still unsent.
    dm_http_printf(p.http, dm, 0, "END\n");
    ASSERT_EQ(dm_http_open(p.http, dm, &dm->server_address), 0);
    // A small send buffer makes the socket take each message in pieces.
    int small = 4096;
    // The socket exists only after the open, and nothing has been pumped yet, so the small buffer
    // is in force before the first send.
    setsockopt(p.http->socket, SOL_SOCKET, SO_SNDBUF, (const char *)&small, sizeof small);
    // Generous: 3 MB through a 4 KB send buffer is slow on a loaded machine.
    zx_dm_info before;
    zx_dm_get_info(dm, &before);
    ASSERT_TRUE(pump_until([&] { return p.ended(); }, 60000));
    ASSERT_TRUE(done);
    EXPECT_TRUE(p.closed);
    EXPECT_EQ(p.data, "ok");
    EXPECT_TRUE(received == body + "|END") << "received " << received.size() << " bytes";
    zx_dm_info after;
    zx_dm_get_info(dm, &after);
    std::string head = "POST /big HTTP/1.0\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    // The last 4 bytes are "END\n". The head is 47 bytes, so the total is 47 + 3145728 + 4 =
    // 3145779; a piece sent twice or counted twice would change it.
    EXPECT_EQ(after.bytes_send - before.bytes_send, head.size() + size + 4);
}

// A callback of one request runs a nested message loop (as a COM call in
// it would): socket events of the connection that arrive meanwhile wait
// until the outermost call has returned, then run; for one object the
// write event comes before the read event.
TEST_F(DmHttp, NestedLoopDefersSocketEvents)
{
    // A peer that answers at once on accept, before any request: its
    // connect, write and read events all arrive during the nested loop.
    SOCKET greeter = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(greeter, (sockaddr *)&a, sizeof a), 0);
    listen(greeter, 1);
    int len = sizeof a;
    // Done before the thread starts, so the chosen port is known when the header hook opens its
    // request.
    getsockname(greeter, (sockaddr *)&a, &len);
    // A thread of its own, because accept and recv block while the test thread has to pump.
    std::thread greeting([&] {
        SOCKET s = accept(greeter, NULL, NULL);
        const char reply[] = "HTTP/1.0 200 OK\r\n\r\nhi";
        send(s, reply, sizeof reply - 1, 0);
        shutdown(s, SD_SEND);
        char sink[256];
        // Reads until the client closes. Closing with the client's request still unread could
        // reset the connection and lose the greeting.
        while (recv(s, sink, sizeof sink, 0) > 0) {
        }
        closesocket(s);
    });

    bool nested = false;
    Probe outer, refused, greeted;
    // All three share one flag, so a callback of any of these requests during the nested loop is
    // noticed.
    outer.nested_flag = refused.nested_flag = greeted.nested_flag = &nested;
    std::shared_ptr<zxsim::Held> held;
    outer.header_hook = [&](const char *name) {
        if (strcmp(name, "X-Nest") != 0)
            return;
        nested = true;
        open(refused, "/r", closed_port());
        open(greeted, "/g", ntohs(a.sin_port));
        // Completes the outer reply from inside its own header callback; this read event, too, has
        // to wait until the callback returns.
        held->connection->write("\r\nouter body");
        held->connection->shutdown_send();
        pump_for(400);
        // Only the outer callback is counted: the events arrived and were marked as deferred,
        // without entering the transport a second time.
        EXPECT_EQ(dm->nesting, 1);
        EXPECT_NE(dm->deferred_events, 0);
        // Lowered before returning, since the deferred events run right afterwards and are then
        // allowed.
        nested = false;
    };
    held = open_held(outer);
    ASSERT_TRUE(held);
    held->connection->write("HTTP/1.0 200 OK\r\nX-Nest: 1\r\n");
    ASSERT_TRUE(pump_until([&] { return outer.ended() && refused.ended() && greeted.ended(); }));
    greeting.join();
    closesocket(greeter);

    EXPECT_FALSE(outer.event_while_nested);
    EXPECT_FALSE(refused.event_while_nested);
    EXPECT_FALSE(greeted.event_while_nested);
    EXPECT_TRUE(outer.closed);
    EXPECT_EQ(outer.data, "outer body");
    ASSERT_TRUE(refused.failed);
    EXPECT_EQ(ZX_DM_ERROR_CODE(refused.value), ZX_DM_E_SOCKET);
    EXPECT_EQ(refused.text, "WINSOCK");
    // A refused connect gives the failure alone, with no connected event before it.
    EXPECT_EQ(refused.events, (std::vector<std::string>{"failed"}));
    EXPECT_TRUE(greeted.closed);
    EXPECT_EQ(greeted.data, "hi");
    ASSERT_FALSE(greeted.events.empty());
    EXPECT_EQ(greeted.events.front(), "connected");
    EXPECT_EQ(dm->nesting, 0);
}

TEST_F(DmHttp, DestroyInsideOwnCallbacks)
{
    // The data callback destroys its own object: nothing more is called.
    Probe p;
    p.take = [&](const char *, int len) {
        // probe_data still copies from the data pointer after this hook returns, so the buffer has
        // to outlive the destroy until the callback is over.
        dm_http_destroy(p.http);
        return len;
    };
    auto held = open_held(p);
    ASSERT_TRUE(held);
    held->connection->write("HTTP/1.0 200 OK\r\n\r\nfirst");
    ASSERT_TRUE(pump_until([&] { return !p.data.empty(); }));
    held->connection->write("second");
    held->connection->shutdown_send();
    pump_for(200);
    EXPECT_EQ(p.data, "first");
    // Destroying a request is silent: neither the close nor the failure callback follows.
    EXPECT_FALSE(p.ended());

    // A header callback aborts the whole connection: the teardown destroys
    // every request, this one included, while it is being parsed.
    Probe q;
    q.header_hook = [&](const char *) { dm_abort(dm, (ZX_DM_E_PROTOCOL * 0x100000) | 5, "x"); };
    auto held_q = open_held(q);
    ASSERT_TRUE(held_q);
    held_q->connection->write("HTTP/1.0 200 OK\r\nA: 1\r\nB: 2\r\n\r\nbody");
    ASSERT_TRUE(wait_state(-2));
    // "A" is recorded before the hook aborts; "B" and the body are already in the same reply but
    // must not be parsed any more.
    EXPECT_EQ(q.headers.size(), 1u);
    EXPECT_TRUE(q.data.empty());
    // The teardown destroys the request without calling its failure callback; the end is reported
    // through the connection's status alone.
    EXPECT_FALSE(q.ended());
    EXPECT_TRUE(list_is_empty(&dm->open_requests));
}

TEST_F(DmHttp, ZbinBodyThroughTheDecoder)
{
    std::string first, second;
    // Repeating records and, below, a different pattern give the decoder two unlike pieces in one
    // stream.
    for (int i = 0; i < 400; i++)
        first += "record " + std::to_string(i % 37) + ";";
    for (int i = 0; i < 300; i++)
        second += (char)('a' + (i * i) % 26);
    zxsim::ZbinStream stream;
    std::string body = stream.piece(first); // the pieces in their order
    body += stream.piece(second);
    const std::string header = "HTTP/1.0 200 OK\r\n\r\n";

    Probe p;
    // Takes at most 7 bytes a call and nothing while fewer than 3 are there.
    p.take = [](const char *, int len) { return len < 3 ? 0 : std::min(len, 7); };
    open(p, "/t/zbin", 0, true);
    std::shared_ptr<zxsim::Held> held;
    ASSERT_TRUE(pump_until([&] { return (held = sim.take_held(0)) != nullptr; }));
    zx_dm_info before;
    zx_dm_get_info(dm, &before);
    write_byte_by_byte(*held->connection, header + body, p);
    // Waits for the decoded data before the close. The callback leaves at most 2 bytes, so of the
    // 3890 + 300 = 4190 decoded bytes at least 4188 must arrive.
    ASSERT_TRUE(pump_until([&] { return p.data.size() >= first.size() + second.size() - 2; }));
    held->connection->shutdown_send();
    ASSERT_TRUE(pump_until([&] { return p.ended(); }));
    EXPECT_TRUE(p.closed);
    const std::string decoded = first + second;
    // Only a tail shorter than 3 bytes may be left untaken at the close.
    ASSERT_GE(p.data.size(), decoded.size() - 2);
    EXPECT_EQ(p.data, decoded.substr(0, p.data.size()));
    zx_dm_info after;
    zx_dm_get_info(dm, &after);
    EXPECT_EQ(after.bytes_rcvd - before.bytes_rcvd, header.size() + body.size());
    // With a decoder the two counters differ: received counts the body as sent, parsed counts the
    // decoded bytes that the callback took.
    EXPECT_EQ(after.bytes_parsed - before.bytes_parsed, header.size() + p.data.size());
    for (int len : p.data_lengths)
        EXPECT_LE(len, (int)decoded.size());
}

TEST(DmUrl, EncodesOutsideTheKeptSet)
{
    // A space becomes %20 and a plus stays as it is. The percent sign is encoded as well, so text
    // that is already encoded would be encoded twice.
    struct {
        std::string in, out;
    } cases[] = {
        {"a b", "a%20b"},
        {"a&b", "a%26b"},
        {"+/", "+/"},
        {"AZaz09!$'()*+,-./:=^_~@", "AZaz09!$'()*+,-./:=^_~@"},
        {"%?#\"<>[]{}|\\;`", "%25%3F%23%22%3C%3E%5B%5D%7B%7D%7C%5C%3B%60"},
        {std::string("\x00\r\n\xff\xe9", 5), "%00%0D%0A%FF%E9"},
        {"", ""},
    };
    for (auto &c : cases) {
        // The length is passed separately, so a zero byte is data and not the end: the five-byte
        // case gives five escapes, 15 characters.
        char *encoded = dm_url_encode((int)c.in.size(), c.in.data());
        ASSERT_TRUE(encoded);
        EXPECT_EQ(encoded, c.out);
        // The result is a heap block that the caller owns and releases with free.
        free(encoded);
    }
}
