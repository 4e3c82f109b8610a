// The login: the POST on the wire, the reply's sections, replies that give
// no session, refusals, the time limit, and a disconnect while the reply
// arrives or the server stalls.
#include "sim_fixture.h"

#include <cstring>

namespace {

// Receives a name list through the C callback: the function is static so that it fits a plain
// function pointer, and the user pointer leads back to the object. Assigning to std::string copies
// each name, so the result no longer depends on the library's memory.
struct Names {
    std::vector<std::string> names;
    static void callback(void *user, zx_dm_connection *, int status, char **names, int count)
    {
        EXPECT_EQ(status, 0);
        Names *n = (Names *)user;
        n->names.assign(names, names + count);
    }
};

// Holds copies of the account's strings, so that lists taken at different times can be compared by
// value with ==.
struct Account {
    std::string code1, code2, portfolio, exchange;
    int status;
    bool operator==(const Account &o) const
    {
        return code1 == o.code1 && code2 == o.code2 && portfolio == o.portfolio &&
               exchange == o.exchange && status == o.status;
    }
};

std::vector<Account> accounts_of(zx_dm_connection *dm)
{
    std::vector<Account> out;
    // The lambda captures nothing, since it has to convert to a plain function pointer; the result
    // vector travels through the user argument instead. The list is returned right after this
    // call, so the callback must have run by then.
    zx_dm_get_user_accounts(
        dm,
        [](void *user, zx_dm_connection *, int, const zx_dm_account *a, int count) {
            for (int i = 0; i < count; i++)
                ((std::vector<Account> *)user)
                    ->push_back({a[i].code1, a[i].code2, a[i].portfolio, a[i].exchange,
                                 a[i].status});
        },
        &out);
    return out;
}

std::vector<std::string> exchanges_of(zx_dm_connection *dm)
{
    Names n;
    zx_dm_get_exchanges(dm, Names::callback, &n);
    return n.names;
}

std::vector<std::string> news_of(zx_dm_connection *dm)
{
    Names n;
    zx_dm_get_news_channels(dm, Names::callback, &n);
    return n.names;
}

// A reply with empty lines, fields to cut and lines to ignore.
zxsim::LoginConfig rich_config()
{
    // What expect_rich_data expects of these lines: the last caps line that is not empty wins, an
    // update or portfolio line without a tab is dropped, a portfolio without a third field gets
    // status 0, and exchange and news names end at the first space or tab. Change both functions
    // together.
    zxsim::LoginConfig c;
    c.cookie = "SID=abc123";
    c.caps = {"first caps", "", "last caps"};
    c.update = {"no tabs here", "zarnocom\t2116b\tNew version\textra"};
    c.portfolios = {"MICEX\tACC1\t2", "", "FORTS\tACC2", "without tab", "SPB\tACC3\t5\tmore"};
    c.exchanges = {"MICEX extra", "FORTS\tx", "", "SPB"};
    c.news = {"news1", "flash more"};
    return c;
}

// A failed ASSERT in here leaves only this helper; the calling test carries on with its next line.
void expect_rich_data(zx_dm_connection *dm)
{
    EXPECT_STREQ(dm->login_data.session_cookie, "SID=abc123");
    const char *caps = nullptr;
    zx_dm_get_caps(dm, &caps);
    ASSERT_TRUE(caps);
    EXPECT_STREQ(caps, "last caps");
    const char *name = nullptr, *text = nullptr;
    uint64_t version = 0;
    zx_dm_get_update_version(dm, &name, &version, &text);
    ASSERT_TRUE(name && text);
    EXPECT_STREQ(name, "zarnocom");
    // The text "2116b" is not read as one hex number, which would be 0x2116b: the expected value
    // is 0x2116 moved up by one byte.
    EXPECT_EQ(version, 0x211600u);
    EXPECT_STREQ(text, "New version");
    // The second field of a portfolio line fills both codes and the portfolio, the first becomes
    // the exchange and the third the status; "more" in a fourth field is ignored.
    EXPECT_EQ(accounts_of(dm), (std::vector<Account>{{"ACC1", "ACC1", "ACC1", "MICEX", 2},
                                                     {"ACC2", "ACC2", "ACC2", "FORTS", 0},
                                                     {"ACC3", "ACC3", "ACC3", "SPB", 5}}));
    EXPECT_EQ(exchanges_of(dm), (std::vector<std::string>{"MICEX", "FORTS", "SPB"}));
    EXPECT_EQ(news_of(dm), (std::vector<std::string>{"news1", "flash"}));
    EXPECT_EQ(dm_check_exchange(dm, "FORTS"), 0);
    // Names are matched with regard to case, and an exchange name does not pass as a portfolio
    // even though an account belongs to it.
    EXPECT_EQ(ZX_DM_ERROR_CODE(dm_check_exchange(dm, "forts")), ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(dm_check_portfolio(dm, "ACC3"), 0);
    EXPECT_EQ(ZX_DM_ERROR_CODE(dm_check_portfolio(dm, "MICEX")), ZX_DM_E_UNKNOWN_NAME);
}

} // namespace

class DmLogin : public SimTest {
};

TEST_F(DmLogin, PostBytesOnTheWire)
{
    // The held request gets no automatic answer; the test picks it up with take_held and decides
    // itself what to send and when.
    sim.hold("POST", "/zx2/login.php");
    ASSERT_EQ(connect("127.0.0.1", "user&name", "pass word+/@"), 0);
    std::shared_ptr<zxsim::Held> held;
    ASSERT_TRUE(pump_until([&] { return (held = sim.take_held(0)) != nullptr; }));
    // The request taken so far may lack its last bytes, so whatever is still unread on the
    // connection is appended before comparing.
    std::string tail = held->connection->read_some(1000);
    const std::string password = "pass%20word+/@";
    // The length counts "pass=" (5) and the escaped password (14), so 19 here; the line end behind
    // the body is not part of it.
    EXPECT_EQ(held->request.raw + tail,
              "POST /zx2/login.php?user=user%26name HTTP/1.0\r\n"
              "User-Agent: zxtest/1.0\r\n"
              "Host: 127.0.0.1:" + std::to_string(sim.port()) + "\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: " + std::to_string(password.size() + 5) + "\r\n"
              "\r\n"
              "pass=" + password + "\r\n");
    // Connecting reported once the login socket could be written.
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3}));
}

TEST_F(DmLogin, DataIsEmptyBeforeTheReply)
{
    sim.hold("POST", "/zx2/login.php");
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(3));
    // The start values are deliberately neither null nor 0: a getter that left its outputs
    // untouched would otherwise pass the checks below.
    const char *caps = "x", *name = "x", *text = "x";
    uint64_t version = 1;
    zx_dm_get_caps(dm, &caps);
    zx_dm_get_update_version(dm, &name, &version, &text);
    EXPECT_EQ(caps, nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(version, 0u);
    EXPECT_TRUE(accounts_of(dm).empty());
    EXPECT_TRUE(exchanges_of(dm).empty());
    EXPECT_TRUE(news_of(dm).empty());
    EXPECT_EQ(ZX_DM_ERROR_CODE(dm_check_exchange(dm, "MICEX")), ZX_DM_E_UNKNOWN_NAME);
    EXPECT_EQ(ZX_DM_ERROR_CODE(dm_check_portfolio(dm, "DEMO01")), ZX_DM_E_UNKNOWN_NAME);
}

// The parameter goes into lf_only: false gives a reply with CR LF line ends, true one with bare
// LF. Both must yield the same data.
class DmLoginLineEnds : public SimTest, public ::testing::WithParamInterface<bool> {
};

TEST_P(DmLoginLineEnds, ReplySectionsParseAlike)
{
    zxsim::LoginConfig config = rich_config();
    config.lf_only = GetParam();
    zxsim::add_login(sim, config);
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(4));
    expect_rich_data(dm);
    // The cookie from the reply becomes the query string of the stream request that follows the
    // login.
    EXPECT_TRUE(pump_until(
        [&] { return sim.log().contains("GET /zx2/trades-zbin?SID=abc123 HTTP/1.0"); }));
    // The login data outlive the connection's end.
    zx_dm_disconnect(dm, NULL);
    ASSERT_TRUE(wait_state(-2));
    expect_rich_data(dm);
}

INSTANTIATE_TEST_SUITE_P(CrLfOrLf, DmLoginLineEnds, ::testing::Values(false, true));

TEST_F(DmLogin, ReplySplitAtEveryByte)
{
    sim.hold("POST", "/zx2/login.php");
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    std::shared_ptr<zxsim::Held> held;
    ASSERT_TRUE(pump_until([&] { return (held = sim.take_held(0)) != nullptr; }));
    zxsim::LoginConfig config = rich_config();
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
                              zxsim::login_reply_body(config);
    for (char b : reply) {
        // Waiting for the received count to grow before sending the next byte keeps bytes from
        // being read together, so the parser meets a break at each position, including inside a CR
        // LF pair and inside a tag.
        uint64_t before = bytes_rcvd();
        held->connection->write(std::string(1, b));
        ASSERT_TRUE(pump_until([&] { return bytes_rcvd() > before; }));
    }
    // Having all of the reply is not enough to be logged in: state 4 comes only after the server
    // has ended its side of the connection.
    EXPECT_FALSE(status.has(4));
    held->connection->shutdown_send();
    ASSERT_TRUE(wait_state(4));
    expect_rich_data(dm);
}

TEST_F(DmLogin, LongCookieIsCut)
{
    zxsim::LoginConfig config;
    // Of the 200 characters 127 are kept, and the stream request must carry the same shortened
    // cookie as the login data.
    config.cookie = std::string(200, 'c');
    zxsim::add_login(sim, config);
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(4));
    EXPECT_EQ(std::string(dm->login_data.session_cookie), std::string(127, 'c'));
    EXPECT_TRUE(pump_until([&] {
        return sim.log().contains("GET /zx2/trades-zbin?" + std::string(127, 'c') + " HTTP/1.0");
    }));
}

const char kIncompleteReply[] = "incomplete login reply: no session cookie";

// Pairs of state and code in the order they are reported. The error code comes with -1, and the
// closing -2 carries 0. The whole list is compared, so an extra state 4 or a second error report
// fails the test too.
const std::vector<std::pair<int, int>> kFailedAsMalformed = {
    {1, 0}, {2, 0}, {3, 0}, {-1, ZX_DM_E_PROTOCOL}, {-2, 0}};

// Replies that end (the server closes) without giving a session: each is a
// failed login, never a logged-in connection.
TEST_F(DmLogin, ReplyWithoutASessionIsAFailedLogin)
{
    // The last case does contain a cookie line, but no empty line has ended the header, so it must
    // not count as part of the body.
    const struct {
        const char *name, *raw;
    } cases[] = {
        {"garbage without a line end", "garbage"},
        {"no cookie section", "HTTP/1.0 200 OK\r\n\r\n<exchanges>\nMICEX\n</exchanges>\n"},
        {"empty cookie section", "HTTP/1.0 200 OK\r\n\r\n<cookie>\r\n\r\n</cookie>\r\n"},
        {"header never ended", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n<cookie>\r\nSID=1\r\n"},
    };
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zxsim::Reply reply;
        reply.raw = c.raw;
        sim.route("POST", "/zx2/login.php", reply);
        // Starts an empty log for each pass, because the comparison below covers all reports since
        // the log was created.
        status = StatusLog();
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(-2));
        EXPECT_EQ(status.reports, kFailedAsMalformed);
        EXPECT_STREQ(zx_dm_get_error_text(dm), kIncompleteReply);
        EXPECT_NE(zx_dm_get_errline(dm), 0);
        // No stream channel may have been opened for a login that failed.
        EXPECT_EQ(dm->trades.channel, nullptr);
        if (std::string(c.name) == "no cookie section") {
            EXPECT_EQ(exchanges_of(dm), (std::vector<std::string>{"MICEX"})) << "the data are kept";
        }
        // The connection is closed within the pass and the pointer cleared; the next connect()
        // fills dm again.
        zx_dm_close(dm);
        dm = nullptr;
    }
    // Checked once for all cases: without a cookie the stream request would have had an empty
    // query, and none such may have been sent.
    EXPECT_FALSE(sim.log().contains("GET /zx2/trades-zbin? HTTP/1.0"));
}

// A valid reply cut by the server's close after each of its bytes: only a
// cut behind the cookie line's end logs in, and then with the whole cookie.
// Each of the four cases takes every fourth offset, so ctest runs them side
// by side; together they take every offset.
class DmLoginCut : public SimTest, public ::testing::WithParamInterface<int> {
};
// Used both as the step of the offsets and as the end of the parameter range, so changing it
// leaves no offset out and repeats none. With 4, case 1 takes 1, 5, 9 and so on.
const int kCutShards = 4;

TEST_P(DmLoginCut, ReplyCutAfterEveryByte)
{
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    zxsim::LoginConfig config;
    config.caps = config.update = config.portfolios = config.news = {};
    config.exchanges = {"MICEX"};
    config.lf_only = true; // fewer bytes to cut at
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
                              zxsim::login_reply_body(config);
    // The 1 is the line feed behind the cookie, which is the whole line end because lf_only is
    // set. With CR LF ends this sum would point between the two characters.
    const size_t cookie_ended = reply.find(config.cookie) + config.cookie.size() + 1;
    // The upper bound is inclusive so that the uncut reply is tried as well; case 0 begins with a
    // server that closes without sending a byte.
    for (size_t cut = (size_t)GetParam(); cut <= reply.size(); cut += kCutShards) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        config.reply_bytes = (int)cut;
        zxsim::add_login(sim, config);
        status = StatusLog();
        ASSERT_EQ(connect(), 0);
        // Either outcome ends the wait, as it depends on the cut; which of the two was right is
        // decided below.
        ASSERT_TRUE(pump_until([&] { return status.has(4) || status.has(-2); }, 15000));
        if (cut >= cookie_ended) {
            EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4}));
            EXPECT_EQ(dm->login_data.session_cookie, config.cookie);
        } else {
            EXPECT_EQ(status.reports, kFailedAsMalformed);
            EXPECT_STREQ(zx_dm_get_error_text(dm), kIncompleteReply);
        }
        zx_dm_close(dm);
        dm = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFourthOffset, DmLoginCut, ::testing::Range(0, kCutShards));

// The first three fields are what the simulated server sends, the last two what the client must
// report for it.
struct Refusal {
    int status;
    const char *reason, *message;
    int code;
    const char *text;
};

TEST_F(DmLogin, Refusals)
{
    // The two 401 rows differ only in the message, and that alone selects the code: "Not
    // authorized" has one of its own, while another text gives the general one. In each row the
    // server's message becomes the error text.
    const Refusal cases[] = {
        {401, "Unauthorized", "Not authorized", ZX_DM_E_NOT_AUTHORIZED, "Not authorized"},
        {401, "Unauthorized", "Password expired", ZX_DM_E_UNAUTHORIZED, "Password expired"},
        {403, "Forbidden", "Account locked", ZX_DM_E_FORBIDDEN, "Account locked"},
        {500, "Internal Server Error", "Try later", ZX_DM_E_PROTOCOL, "Try later"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        zxsim::LoginConfig config;
        config.refuse_status = c.status;
        config.refuse_reason = c.reason;
        config.refuse_text = c.message;
        zxsim::add_login(sim, config);
        status = StatusLog();
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(-2));
        EXPECT_EQ(status.reports, (std::vector<std::pair<int, int>>{
                                      {1, 0}, {2, 0}, {3, 0}, {-1, c.code}, {-2, 0}}));
        EXPECT_STREQ(zx_dm_get_error_text(dm), c.text);
        EXPECT_NE(zx_dm_get_errline(dm), 0);
        zx_dm_close(dm);
        dm = nullptr;
    }
}

TEST_F(DmLogin, WrongPasswordIsNotAuthorized)
{
    // This configuration asks for no refusal, so the one expected below is brought about by the
    // password itself.
    zxsim::add_login(sim, zxsim::LoginConfig());
    ASSERT_EQ(connect("127.0.0.1", "demo", "wrong"), 0);
    ASSERT_TRUE(wait_state(-2));
    EXPECT_EQ(status.code_of(-1), ZX_DM_E_NOT_AUTHORIZED);
    EXPECT_STREQ(zx_dm_get_error_text(dm), "Not authorized");
}

// The whole reply, its end included, is waiting in the queue when the
// disconnect is asked for: the login must not complete after it.
TEST_F(DmLogin, DisconnectWhileReplyArrives)
{
    sim.hold("POST", "/zx2/login.php");
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    std::shared_ptr<zxsim::Held> held;
    ASSERT_TRUE(pump_until([&] { return (held = sim.take_held(0)) != nullptr; }));
    ASSERT_TRUE(wait_state(3));
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + zxsim::login_reply_body(rich_config());
    // The first 40 bytes cover the 19 bytes of header and the start of the body, so the client is
    // in the middle of the reply when the rest is sent.
    held->connection->write(reply.substr(0, 40));
    uint64_t before = bytes_rcvd();
    ASSERT_TRUE(pump_until([&] { return bytes_rcvd() > before; }));
    held->connection->write(reply.substr(40));
    held->connection->shutdown_send();
    // Sleep handles no window messages, unlike the pump functions; pumping here would let the
    // login complete before the disconnect is asked for.
    Sleep(200); // the read and close events are queued now
    zx_dm_disconnect(dm, NULL);
    ASSERT_TRUE(wait_state(-2));
    // Goes on handling messages after the end, so that a late login or report from the queued
    // events would show up in the checks below.
    pump_for(200);
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, -2}));
    // KillTimer doubles as a probe: it returns zero when the window has no timer with this id.
    EXPECT_FALSE(KillTimer(dm->window, DM_PING_TIMER)); // never started
    EXPECT_FALSE(sim.log().contains("GET /zx2/trades-zbin?SID=abc123 HTTP/1.0"));
    EXPECT_EQ(dm->trades.channel, nullptr);
}

// The login's time limit, shortened.
class DmLoginTimeLimit : public SimTest {
protected:
    // The limit is a global, so it is saved and shortened before the base fixture starts, and put
    // back only after the base fixture has been torn down. Other tests in the same process then
    // see the usual value.
    void SetUp() override
    {
        saved = dm_login_timeout_ms;
        dm_login_timeout_ms = 300;
        SimTest::SetUp();
    }
    void TearDown() override
    {
        SimTest::TearDown();
        dm_login_timeout_ms = saved;
    }
    int saved = 0;
};

// A server that accepts the login and then stalls, before its first byte,
// after the status line, or with the whole reply sent but the connection
// never ended: the attempt fails once the time is up.
TEST_F(DmLoginTimeLimit, StalledLoginFails)
{
    // The byte count goes into reply_bytes: 0 sends nothing, 17 just the status line, and -1
    // leaves the reply uncut. With stall set the connection then stays open, so only the time
    // limit can end the login.
    const struct {
        const char *name;
        int bytes;
    } cases[] = {
        {"never answered", 0},
        {"status line only", (int)strlen("HTTP/1.0 200 OK\r\n")},
        {"reply never ended", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zxsim::LoginConfig config;
        config.reply_bytes = c.bytes;
        config.stall = true;
        zxsim::add_login(sim, config);
        status = StatusLog();
        // The limit runs from the login's start (state 2), after connect.
        const DWORD started = GetTickCount();
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(3));
        ASSERT_TRUE(wait_state(-2));
        // The limit is 300 ms; the 30 ms of slack allow for the coarse steps of GetTickCount. The
        // unsigned difference stays right even if the counter wraps in between.
        EXPECT_GE(GetTickCount() - started, 270u) << "not before the time is up";
        EXPECT_EQ(status.reports, (std::vector<std::pair<int, int>>{
                                      {1, 0}, {2, 0}, {3, 0}, {-1, ZX_DM_E_SOCKET}, {-2, 0}}));
        EXPECT_STREQ(zx_dm_get_error_text(dm), "login timed out: no complete reply from the server");
        EXPECT_NE(zx_dm_get_errline(dm), 0);
        // The request must be gone once the attempt has failed, not merely reported as failed.
        EXPECT_EQ(dm->login_request, nullptr);
        zx_dm_close(dm);
        dm = nullptr;
    }
}

// The time limit ends with the login, whichever way it ends: no timer is
// left behind and nothing is reported after the time would be up.
TEST_F(DmLoginTimeLimit, EndsWithTheLogin)
{
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    zxsim::add_login(sim, zxsim::LoginConfig());
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(4));
    EXPECT_FALSE(KillTimer(dm->window, DM_LOGIN_TIMER)) << "logged in";
    // Outlasts the 300 ms limit, so a timer that had survived the login would fire here and add
    // states to the log.
    pump_for(500);
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, 4}));
    zx_dm_close(dm);
    dm = nullptr;

    // The second half ends the login from the client's side: the server sends nothing, and the
    // disconnect comes while the limit is still running.
    zxsim::LoginConfig stalled;
    stalled.reply_bytes = 0;
    stalled.stall = true;
    zxsim::add_login(sim, stalled);
    status = StatusLog();
    ASSERT_EQ(connect(), 0);
    ASSERT_TRUE(wait_state(3));
    zx_dm_disconnect(dm, "user reason");
    ASSERT_TRUE(wait_state(-2));
    EXPECT_FALSE(KillTimer(dm->window, DM_LOGIN_TIMER)) << "disconnected";
    pump_for(500);
    // A disconnect that was asked for is no error, so -2 follows without a -1, and the error text
    // is the reason handed to zx_dm_disconnect rather than the timeout message.
    EXPECT_EQ(status.states(), (std::vector<int>{1, 2, 3, -2}));
    EXPECT_STREQ(zx_dm_get_error_text(dm), "user reason");
}
