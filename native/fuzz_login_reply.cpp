// Fuzz target: the login reply parser (dm_login_reply_take) on arbitrary
// reply bodies.
//
// Input: a byte seeding the arrival schedule, then the body. The body goes
// through the transport's plain delivery: received bytes wait in the
// 8191-byte receive buffer, the parser gets all of them, a positive result
// is the bytes taken, 0 waits for more, and a buffer that fills up without
// progress fails the reply. Each input is delivered twice, filling the
// buffer at every receive and in small pieces. Every call must take exactly
// the bytes up to the start of the first incomplete line; both deliveries
// must leave the same login data (a session or not alike), and that data
// must be well formed.
#include <algorithm>
#include <string>

#include "dm_login_reply.h"
#include "fuzz_support.h"

namespace {

const size_t kReceiveData = 8192 - 1; // what the transport's receive buffer holds

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

// One delivery of a reply body into fresh login data.
struct Reply {
    Reply() = default;
    ~Reply()
    {
        dm_login_data_free(&data);
        const dm_login_data zero{};
        ZX_CHECK(std::memcmp(&data, &zero, sizeof data) == 0);
    }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;

    // Offers the received bytes as the transport does; returns the bytes
    // taken.
    size_t offer(const zxfuzz::ExactBuffer &received)
    {
        const char *bytes = received.data();
        int size = (int)received.size();
        int taken = dm_login_reply_take(&data, &section, bytes, size);
        ZX_CHECK(taken >= 0 && taken <= size); // the reply has no malformed case
        ZX_CHECK(section >= DM_LOGIN_SECTION_NONE && section <= DM_LOGIN_SECTION_NEWS);
        // Everything up to a line start is gone; what stays is one
        // incomplete line.
        ZX_CHECK(taken == 0 || is_line_end(bytes[taken - 1]));
        ZX_CHECK(std::find_if(bytes + taken, bytes + size, is_line_end) == bytes + size);
        if (taken > 0 && taken < size) {
            zxfuzz::ExactBuffer rest(bytes + taken, (size_t)(size - taken));
            ZX_CHECK(dm_login_reply_take(&data, &section, rest.data(), (int)rest.size()) == 0);
        }
        return (size_t)taken;
    }

    // Delivers body with receives of at most piece() bytes each, into the
    // transport's receive buffer; false when the buffer filled up.
    template <class Piece>
    bool deliver(const zxfuzz::ExactBuffer &body, Piece piece)
    {
        std::string received;
        for (size_t at = 0; at < body.size();) {
            size_t room = kReceiveData - received.size();
            size_t n = std::min(piece(body.size() - at), room);
            received.append(body.data() + at, n);
            at += n;
            received.erase(0, offer(zxfuzz::ExactBuffer(received.data(), received.size())));
            if (received.size() >= kReceiveData)
                return false; // the transport fails such a reply
        }
        return true;
    }

    // The login data, checked for form and written out for comparison.
    std::string summary() const
    {
        std::string out = "cookie:";
        ZX_CHECK(std::memchr(data.session_cookie, 0, sizeof data.session_cookie));
        ZX_CHECK(std::strpbrk(data.session_cookie, "\r\n") == nullptr);
        out += data.session_cookie;
        // Whether the data make a session must not depend on the arrival.
        out += dm_login_reply_check(&data) == 0 ? "\nsession" : "\nno session";
        out += "\ncaps:";
        out += data.caps ? data.caps : "(none)";
        out += "\nupdate:";
        ZX_CHECK(!data.update_name == !data.update_text);
        if (data.update_name) {
            out += data.update_name;
            out += '\t';
            out += std::to_string(data.update_version);
            out += '\t';
            out += data.update_text;
        }
        ZX_CHECK((data.update_version & 0xFF) == 0);
        for (int i = 0; i < data.account_count; i++) {
            const zx_dm_account &a = data.accounts[i];
            ZX_CHECK(a.code1 && a.code2 && a.portfolio && a.exchange);
            ZX_CHECK(std::strcmp(a.code1, a.portfolio) == 0);
            ZX_CHECK(std::strcmp(a.code2, a.portfolio) == 0);
            ZX_CHECK(std::strchr(a.exchange, '\t') == nullptr);
            ZX_CHECK(std::strchr(a.portfolio, '\t') == nullptr);
            ZX_CHECK(dm_login_check_portfolio(&data, a.portfolio) == 0);
            out += "\naccount:";
            out += a.exchange;
            out += '\t';
            out += a.portfolio;
            out += '\t';
            out += std::to_string(a.status);
        }
        for (int i = 0; i < data.exchange_count; i++) {
            ZX_CHECK(std::strpbrk(data.exchanges[i], "\t \r\n") == nullptr);
            ZX_CHECK(dm_login_check_exchange(&data, data.exchanges[i]) == 0);
            out += "\nexchange:";
            out += data.exchanges[i];
        }
        for (int i = 0; i < data.news_count; i++) {
            ZX_CHECK(std::strpbrk(data.news[i], "\t \r\n") == nullptr);
            out += "\nnews:";
            out += data.news[i];
        }
        // A name with a tab is never stored, so never found.
        ZX_CHECK(dm_login_check_exchange(&data, "\t") < 0);
        ZX_CHECK(dm_login_check_portfolio(&data, "\t") < 0);
        ZX_CHECK(dm_login_check_exchange(&data, nullptr) < 0);
        return out;
    }

    dm_login_data data{};
    int section = DM_LOGIN_SECTION_NONE;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    zxfuzz::Schedule schedule(data[0]);
    const zxfuzz::ExactBuffer body(data + 1, size - 1);

    Reply whole;
    bool whole_ended = whole.deliver(body, [](size_t left) { return left; });
    Reply split;
    bool split_ended = split.deliver(body, [&](size_t left) { return schedule.piece(left); });

    ZX_CHECK(whole_ended == split_ended);
    ZX_CHECK(whole.summary() == split.summary());
    static const bool seeds_are_clean = std::getenv("ZX_FUZZ_SEEDS_ARE_CLEAN") != nullptr;
    if (seeds_are_clean)
        ZX_CHECK(whole_ended && whole.data.account_count == 2 && whole.data.exchange_count == 2 &&
                 whole.data.news_count == 2 && dm_login_reply_check(&whole.data) == 0 && whole.data.caps &&
                 whole.data.update_version == 0x211600);
    return 0;
}
