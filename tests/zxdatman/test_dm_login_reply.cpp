// The login reply parser on its own: what the transport may drop after a
// call, the portfolio status field on input no trading server should send,
// and when the data make a session (the connection-level tests cover the
// sections and line ends).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dm_login_reply.h"

namespace {

// Login data filled from one reply body offered in one call.
struct Reply {
    explicit Reply(const std::string &body)
    {
        section = DM_LOGIN_SECTION_NONE;
        taken = dm_login_reply_take(&data, &section, body.data(), (int)body.size());
    }
    ~Reply() { dm_login_data_free(&data); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;

    dm_login_data data{};
    int section;
    int taken;
};

} // namespace

TEST(DmLoginReply, TakesUpToTheFirstIncompleteLine)
{
    const struct {
        const char *body;
        int taken;
    } cases[] = {
        {"", 0},
        {"<exchanges", 0},
        {"\r\n\r\n", 4},                  // line ends alone go at once
        {"<exchanges>\r\nMIC", 13},       // the partial code waits
        {"<exchanges>\nMICEX\r", 18},
        {"<exchanges>\r\n\r\nMICEX\n\n", 22},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        Reply r(c.body);
        EXPECT_EQ(r.taken, c.taken);
    }
    Reply r("<exchanges>\r\nMIC");
    EXPECT_EQ(r.section, DM_LOGIN_SECTION_EXCHANGES);
    EXPECT_EQ(r.data.exchange_count, 0);
}

// The status is read as atoi reads it and kept in one byte; beyond the
// range of an int the low byte of the value is kept, with nothing undefined.
TEST(DmLoginReply, PortfolioStatusField)
{
    const struct {
        const char *field; // the third field; NULL for a line without one
        int status;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"2", 2},
        {"6", 6},
        {"007", 7},
        {"+3", 3},
        {"-1", 255},
        {"-256", 0},
        {"300", 44},
        {" \v\f4", 4},
        {"5x", 5},
        {"x5", 0},
        {"-", 0},
        {"- 5", 0},
        {"4294967298", 2},                                  // 2^32 + 2
        {"99999999999999999999", 255},                      // 10^20 - 1
        {"-99999999999999999999999999999999999999999", 1},  // -(10^41 - 1)
        {"12345678901234567890123456789012345678901234567890", 210},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field ? c.field : "(no field)");
        std::string line = "MICEX\tACC1";
        if (c.field)
            line += std::string("\t") + c.field + "\tmore";
        Reply r("<portfolios>\n" + line + "\n");
        ASSERT_EQ(r.data.account_count, 1);
        EXPECT_STREQ(r.data.accounts[0].portfolio, "ACC1");
        EXPECT_EQ(r.data.accounts[0].status, c.status);
        // Where atoi is defined, the same as its result cast to the byte.
        if (c.field && std::strlen(c.field) < 9) {
            EXPECT_EQ(r.data.accounts[0].status, (uint8_t)std::atoi(c.field));
        }
    }
    // An empty third field stays empty: the fourth is not read instead.
    Reply r("<portfolios>\nMICEX\tACC1\t\t5\n");
    ASSERT_EQ(r.data.account_count, 1);
    EXPECT_EQ(r.data.accounts[0].status, 0);
}

// A body cut after each of its bytes, with either line end: the data make
// a session only once the cookie line's end has arrived, and the cookie is
// then the whole one, never a truncated one.
TEST(DmLoginReply, SessionOnlyWithTheWholeCookieLine)
{
    for (const std::string eol : {"\r\n", "\n"}) {
        const std::string cookie = "SID=abc123";
        const std::string body = "<caps>" + eol + "caps" + eol + "</caps>" + eol + "<cookie>" + eol +
                                 eol + cookie + eol + "</cookie>" + eol;
        const size_t line_ended = body.find(cookie) + cookie.size() + 1;
        for (size_t cut = 0; cut <= body.size(); cut++) {
            SCOPED_TRACE(std::to_string(cut) + " bytes, line end of " + std::to_string(eol.size()));
            Reply r(body.substr(0, cut));
            if (cut >= line_ended) {
                EXPECT_EQ(dm_login_reply_check(&r.data), 0);
                EXPECT_STREQ(r.data.session_cookie, cookie.c_str());
            } else {
                EXPECT_EQ(ZX_DM_ERROR_CODE(dm_login_reply_check(&r.data)), ZX_DM_E_PROTOCOL);
                EXPECT_STREQ(r.data.session_cookie, "");
            }
        }
    }
}
