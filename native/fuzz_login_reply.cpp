// Fuzz target: the login reply parser (the data callback of the login
// request in dm_login.cpp) on arbitrary reply bodies.
//
// Input: a byte seeding the arrival schedule, then the body. The body goes
// through the transport's plain delivery: received bytes wait in the
// 8191-byte receive buffer, the parser gets all of them, a positive result
// is the bytes taken, 0 waits for more, and a buffer that fills up without
// progress fails the reply. Each input is delivered twice, filling the
// buffer at every receive and in small pieces; the end of the reply then
// comes as the (NULL, 0) call after the request is gone. Both deliveries
// must leave the same login data, and that data must be well formed.
//
// dm_login.cpp includes the Windows headers: this target builds it against
// winshim/, and the functions of the frame and the transport it calls are
// fakes below.
#include <algorithm>
#include <cstdarg>
#include <string>

#include "dm_internal.h"
#include "fuzz_support.h"

namespace {

const int kReceiveData = DM_RECV_BUFFER - 1; // what the transport's buffer holds

struct Fakes {
    int aborts = 0;
    int streams_opened = 0;
    int timers = 0;
    int last_error = 0;
} g_fakes;

} // namespace

// Transport and frame stand-ins.
extern "C" {
dm_http *dm_http_create(int with_decoder)
{
    ZX_CHECK(with_decoder == 0);
    dm_http *http = (dm_http *)std::calloc(1, sizeof(dm_http));
    ZX_CHECK(http);
    return http;
}
void dm_http_destroy(dm_http *http)
{
    std::free(http);
}
int dm_http_printf(dm_http *http, zx_dm_connection *dm, int hold, const char *format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZX_CHECK(n > 0 && hold == 0);
    return 0;
}
int dm_http_open(dm_http *http, zx_dm_connection *dm, const struct sockaddr_in *address)
{
    return 0;
}
void dm_abort(zx_dm_connection *dm, int value, const char *text)
{
    g_fakes.aborts++;
    dm->state = ZX_DM_STATE_FAILED;
}
void dm_set_state(zx_dm_connection *dm, int state, int code)
{
    dm->state = state;
}
int dm_stream_open(zx_dm_connection *dm, dm_stream *stream, const char *path)
{
    ZX_CHECK(stream == &dm->trades);
    ZX_CHECK(std::strcmp(path, "/zx2/trades-zbin") == 0);
    g_fakes.streams_opened++;
    return 0;
}
const char *dm_user_agent(void)
{
    return "zarnocom/fuzz";
}
void CALLBACK dm_ping_timer(HWND window, UINT message, UINT_PTR id, DWORD time)
{
}
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    ZX_CHECK(id == DM_PING_TIMER && elapse == 1000 && proc == dm_ping_timer);
    g_fakes.timers++;
    return id;
}
int WSAGetLastError(void)
{
    return g_fakes.last_error;
}
void WSASetLastError(int error)
{
    g_fakes.last_error = error;
}
}

namespace {

void free_login_data(zx_dm_connection *dm)
{
    for (int i = 0; i < dm->account_count; i++) {
        std::free(dm->accounts[i].code1);
        std::free(dm->accounts[i].code2);
        std::free(dm->accounts[i].portfolio);
        std::free(dm->accounts[i].exchange);
    }
    std::free(dm->accounts);
    for (int i = 0; i < dm->exchange_count; i++)
        std::free(dm->exchanges[i]);
    std::free(dm->exchanges);
    for (int i = 0; i < dm->news_count; i++)
        std::free(dm->news[i]);
    std::free(dm->news);
    std::free(dm->caps);
    std::free(dm->update_name);
    std::free(dm->update_text);
}

// A connection whose login has just been sent.
struct Login {
    Login()
    {
        dm = (zx_dm_connection *)std::calloc(1, sizeof *dm);
        ZX_CHECK(dm);
        std::strcpy(dm->host, "127.0.0.1");
        std::strcpy(dm->login, "user&1");
        std::strcpy(dm->password, "pass word");
        dm->port = 8080;
        dm->state = ZX_DM_STATE_RESOLVING;
        dm_login_start(dm);
        ZX_CHECK(dm->login_request && dm->state == ZX_DM_STATE_CONNECTING);
        request = dm->login_request;
    }
    ~Login()
    {
        if (request)
            dm_http_destroy(request);
        free_login_data(dm);
        std::free(dm);
    }
    Login(const Login &) = delete;
    Login &operator=(const Login &) = delete;

    // Offers the received bytes until the parser waits; returns the bytes
    // taken, or -1 when it failed.
    int offer(const char *data, int size)
    {
        int at = 0;
        while (at < size) {
            int r = request->on_data(dm, request->user, data + at, size - at);
            ZX_CHECK(r >= 0); // the login reply has no malformed case
            if (r == 0)
                break;
            ZX_CHECK(r <= size - at);
            at += r;
        }
        return at;
    }

    // The server has closed: the object goes first, then the end call.
    void end()
    {
        dm_http_data_cb cb = request->on_data;
        void *user = request->user;
        dm_http_destroy(request);
        request = nullptr;
        cb(dm, user, NULL, 0);
        ZX_CHECK(dm->login_request == NULL);
        ZX_CHECK(dm->state == ZX_DM_STATE_LOGGED_IN);
    }

    // Delivers body with receives of at most piece() bytes each, into the
    // transport's receive buffer; false when the buffer filled up.
    template <class Piece>
    bool deliver(const zxfuzz::ExactBuffer &body, Piece piece)
    {
        std::string received;
        for (size_t at = 0; at < body.size();) {
            size_t room = (size_t)kReceiveData - received.size();
            size_t n = std::min(piece(body.size() - at), room);
            received.append(body.data() + at, n);
            at += n;
            zxfuzz::ExactBuffer offered(received.data(), received.size());
            received.erase(0, (size_t)offer(offered.data(), (int)offered.size()));
            if (received.size() >= (size_t)kReceiveData)
                return false; // the transport fails such a reply
        }
        end();
        return true;
    }

    // The login data, checked for form and written out for comparison.
    std::string summary() const
    {
        std::string out = "cookie:";
        ZX_CHECK(std::memchr(dm->session_cookie, 0, sizeof dm->session_cookie));
        out += dm->session_cookie;
        out += "\ncaps:";
        out += dm->caps ? dm->caps : "(none)";
        out += "\nupdate:";
        if (dm->update_name) {
            ZX_CHECK(dm->update_text);
            out += dm->update_name;
            out += '\t';
            out += std::to_string(dm->update_version);
            out += '\t';
            out += dm->update_text;
        }
        ZX_CHECK((dm->update_version & 0xFF) == 0);
        for (int i = 0; i < dm->account_count; i++) {
            const zx_dm_account &a = dm->accounts[i];
            ZX_CHECK(a.code1 && a.code2 && a.portfolio && a.exchange);
            ZX_CHECK(std::strcmp(a.code1, a.portfolio) == 0);
            ZX_CHECK(std::strcmp(a.code2, a.portfolio) == 0);
            ZX_CHECK(dm_check_portfolio(dm, a.portfolio) == 0);
            out += "\naccount:";
            out += a.exchange;
            out += '\t';
            out += a.portfolio;
            out += '\t';
            out += std::to_string(a.status);
        }
        for (int i = 0; i < dm->exchange_count; i++) {
            ZX_CHECK(std::strpbrk(dm->exchanges[i], "\t \r\n") == nullptr);
            ZX_CHECK(dm_check_exchange(dm, dm->exchanges[i]) == 0);
            out += "\nexchange:";
            out += dm->exchanges[i];
        }
        for (int i = 0; i < dm->news_count; i++) {
            ZX_CHECK(std::strpbrk(dm->news[i], "\t \r\n") == nullptr);
            out += "\nnews:";
            out += dm->news[i];
        }
        return out;
    }

    zx_dm_connection *dm;
    dm_http *request;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    zxfuzz::Schedule schedule(data[0]);
    const zxfuzz::ExactBuffer body(data + 1, size - 1);

    Login whole;
    bool whole_ended = whole.deliver(body, [](size_t left) { return left; });
    Login split;
    bool split_ended = split.deliver(body, [&](size_t left) { return schedule.piece(left); });

    ZX_CHECK(whole_ended == split_ended);
    ZX_CHECK(whole.summary() == split.summary());
    ZX_CHECK(g_fakes.aborts == 0);
    static const bool seeds_are_clean = std::getenv("ZX_FUZZ_SEEDS_ARE_CLEAN") != nullptr;
    if (seeds_are_clean)
        ZX_CHECK(whole_ended && whole.dm->account_count == 2 && whole.dm->exchange_count == 2 &&
                 whole.dm->news_count == 2 && whole.dm->session_cookie[0] && whole.dm->caps &&
                 whole.dm->update_version == 0x211600);
    return 0;
}
