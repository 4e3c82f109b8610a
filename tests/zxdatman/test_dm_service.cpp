// The service queries and commands end to end against the simulated
// trading server: every request line word for word, the records of each
// reply as the callbacks get them, slaves becoming accounts, and the
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "zbin_record_writer.h"
#include "zxsim_queries.h"

namespace {

// Used both in replies and in on_descr's comparison, so it must keep a value that survives the
// trip through a reply unchanged. The first test's since has the same value.
const zx_dm_time kTime = 0x2012021410153000ULL;

// One callback invocation flattened to text, so a test can compare a whole reply with a single
// expected string.
struct Result {
    std::string what;
    int status;
    std::string texts;  // what the callback got, joined
    // Number of records the callback was handed. Commands record 0, and a cancel description
    // records 1, or 0 when its pointer was null.
    int count;
};

// The callbacks' user pointer. Results stay in order of arrival, which lets tests index them by
// the order of their calls, and nothing clears them between calls.
struct Results {
    std::vector<Result> all;
    void add(const std::string &what, int status, const std::string &texts, int count)
    {
        all.push_back({what, status, texts, count});
    }
};

// Joins the four strings with bars. For a basket command the basket's name arrives in security, as
// in "<null>|MICEX|blue&chips|<null>".
void on_command(void *user, zx_dm_connection *, int status, const char *portfolio,
                const char *exchange, const char *security, const char *reply)
{
    // A null pointer prints as <null>, which keeps it distinct from an empty string and avoids
    // building a std::string from null.
    auto s = [](const char *t) { return std::string(t ? t : "<null>"); };
    ((Results *)user)->add("command", status, s(portfolio) + "|" + s(exchange) + "|" + s(security) + "|" + s(reply), 0);
}

void on_moves(void *user, zx_dm_connection *, int status, const char *portfolio, int64_t orderno,
              const zx_dm_value_point *points, int count)
{
    std::string t = std::string(portfolio) + "|" + std::to_string(orderno);
    for (int i = 0; i < count; i++)
        t += "|" + std::to_string(points[i].value);
    ((Results *)user)->add("moves", status, t, count);
}

void on_descr(void *user, zx_dm_connection *, int status, const zx_dm_cancel_descr *d)
{
    // The time shows only as a "|time" suffix, added when it equals kTime exactly. A shifted or
    // truncated time therefore loses the suffix and fails the text comparison.
    std::string t = d ? std::to_string(d->orderno) + "|" + d->text + (d->time == kTime ? "|time" : "") : "<null>";
    ((Results *)user)->add("descr", status, t, d ? 1 : 0);
}

// Each slave reads portfolio>slave@exchange*factor followed by + for active or - for inactive, for
// example DEMO01>SLAVE7@FORTS*0.250000+;
void on_slaves(void *user, zx_dm_connection *, int status, const zx_dm_slave *s, int count)
{
    std::string t;
    for (int i = 0; i < count; i++)
        t += std::string(s[i].portfolio) + ">" + s[i].slave + "@" + s[i].slave_exchange + "*" +
             std::to_string(s[i].factor) + (s[i].active ? "+" : "-") + ";";
    ((Results *)user)->add("slaves", status, t, count);
}

// Records a selection of fields spread from the start to the end of the record. If the parser
// skipped or doubled a field, the later ones would shift and the text would differ.
void on_alerts(void *user, zx_dm_connection *, int status, const zx_dm_alert *a, int count)
{
    std::string t;
    for (int i = 0; i < count; i++)
        t += std::string(a[i].alert_text1) + "|" + a[i].alert_text2 + "|" + std::to_string(a[i].alertno) + "|" +
             std::to_string(a[i].alert_int6) + "|" + std::to_string(a[i].alert_value2) + "|" + a[i].alert_text5 + "|" + a[i].alert_text6 + ";";
    ((Results *)user)->add("alerts", status, t, count);
}

// Prints exchange:text1/text3[items]. Every item is followed by a space, so a filled basket ends
// in " ]" and an empty one in "[]".
void on_baskets(void *user, zx_dm_connection *, int status, const zx_dm_basket *b, int count)
{
    std::string t;
    for (int i = 0; i < count; i++) {
        t += std::string(b[i].exchange) + ":" + b[i].basket_text1 + "/" + b[i].basket_text3 + "[";
        for (int k = 0; k < b[i].count; k++)
            t += std::string(b[i].items[k].exchange) + "." + b[i].items[k].security + "x" + std::to_string(b[i].items[k].count) + " ";
        t += "]";
    }
    ((Results *)user)->add("baskets", status, t, count);
}

// A lone end mark is a complete reply with no records in it.
std::string end_mark()
{
    zbin::RecordWriter w;
    w.end();
    return w.text();
}

class DmService : public SimTest {
protected:
    // Its address goes to the library as the user pointer. As a fixture member it outlives the
    // test body, and each test starts with it empty.
    Results results;

    // Both routes have to exist before connect(), because the connection starts asking for them
    // from then on. Returns void since the ASSERT macros need that.
    void login()
    {
        zxsim::add_login(sim, zxsim::LoginConfig{});
        sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    }
    // Accepts more than n results, so it cannot catch a callback that fires twice. A test that
    // cares pumps on and then compares the exact size.
    bool wait_results(size_t n) { return pump_until([&] { return results.all.size() >= n; }); }
    // Target of the newest request of any kind. It belongs to the call under test only when calls
    // are made one at a time and each is waited for. At least one request must have been made.
    std::string last_target() { return sim.requests().back().target; }
};

}  // namespace

TEST_F(DmService, RequestLinesOfEveryQueryAndCommand)
{
    login();
    // One reply serves all the commands, as this test looks at the request line and at the names
    // handed back to the callback.
    zxsim::CommandReply any;
    any.tag = "any";
    // These are path prefixes: "/zx2/assign-" answers both assign-slave.php and assign-basket.php,
    // and "/zx2/remove-" both removals.
    for (const char *path : {"/zx2/assign-", "/zx2/add-", "/zx2/remove-", "/zx2/break-"})
        zxsim::add_command(sim, "GET", path, any);
    for (const char *path : {"/zx2/get-trailing-moves-zbin.php", "/zx2/get-slaves-zbin.php", "/zx2/get-alerts-zbin.php"})
        zxsim::add_query(sim, path, zxsim::zbin_reply(end_mark()));
    zbin::RecordWriter descr;
    descr.integer(9).timestamp(kTime).string("why").end();
    zxsim::add_query(sim, "/zx2/get-order-error.php", zxsim::zbin_reply(descr.text()));
    // An empty body, without even an end mark, must also count as a successful reply with status
    // 0.
    zxsim::add_query(sim, "/zx2/get-baskets-zbin.php", zxsim::zbin_reply(""));
    // The server takes these times as the packed time without its low byte,
    // in decimal (0x20120214101530 is 9026999390573872).
    const zx_dm_time since = 0x2012021410153000ULL, till = 0x2012021418000000ULL;
    // The two null fields are allowed to be missing, and neither appears in the expected request.
    // The casts are there because the record holds non-const char pointers.
    zx_dm_slave slave = {(char *)"DEMO01", (char *)"S 1", nullptr, nullptr, 0.5, 1};
    // A hundred items make a request line of several thousand characters, so the basket command
    // must not be held to a short fixed line.
    std::vector<zx_dm_basket_item> items;
    for (int i = 1; i <= 100; i++)
        items.push_back({(char *)"MICEX", (char *)(i % 2 ? "GAZP" : "SBER"), i});
    // Items are numbered from 1 in the request, and the names alternate to expose a mix-up. The
    // first adds "&exchange1=MICEX&security1=GAZP&count1=1", the second uses SBER and 2.
    std::string basket_tail;
    for (int i = 1; i <= 100; i++)
        basket_tail += "&exchange" + std::to_string(i) + "=MICEX&security" + std::to_string(i) + "=" +
                       (i % 2 ? "GAZP" : "SBER") + "&count" + std::to_string(i) + "=" + std::to_string(i);
    // For trailing moves the count of 5 is dropped when both times are given, a start alone goes
    // out with the count, and an end alone drops both itself and the count. The order number
    // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits. The alert arguments 7 and 8
    // differ so that a swap of flagzarno and flags would show.
    struct Case {
        std::function<int()> call;
        // Values are percent-encoded here, so a space is %20 and & is %26. A query without
        // parameters still ends in "?", giving "?&SID=sim0001" on the wire.
        std::string target;  // without "&SID=sim0001"
        // Names come back as the caller passed them, not encoded. The exchange of a basket comes
        // back although the request does not carry it. Left empty for queries, which skips the
        // check.
        std::string travels;  // what a command's callback gets back
    } cases[] = {
        {[&] { return zx_dm_get_trailing_moves(dm, "DEMO01", 4294967297LL, since, till, 5, on_moves, &results); },
         "/zx2/get-trailing-moves-zbin.php?portfolio=DEMO01&orderno=4294967297&since=9026999390573872&till=9026999391092736", ""},
        {[&] { return zx_dm_get_trailing_moves(dm, "DEMO01", 7, 0, 0, 5, on_moves, &results); },
         "/zx2/get-trailing-moves-zbin.php?portfolio=DEMO01&orderno=7&count=5", ""},
        {[&] { return zx_dm_get_trailing_moves(dm, "DEMO01", 7, since, 0, 3, on_moves, &results); },
         "/zx2/get-trailing-moves-zbin.php?portfolio=DEMO01&orderno=7&since=9026999390573872&count=3", ""},
        {[&] { return zx_dm_get_trailing_moves(dm, "DEMO01", 7, 0, till, 3, on_moves, &results); },
         "/zx2/get-trailing-moves-zbin.php?portfolio=DEMO01&orderno=7", ""},
        {[&] { return zx_dm_get_order_cancel_descr(dm, -5, on_descr, &results); },
         "/zx2/get-order-error.php?orderno=-5", ""},
        {[&] { return zx_dm_super_get_slaves(dm, on_slaves, &results); }, "/zx2/get-slaves-zbin.php?", ""},
        {[&] { return zx_dm_get_alerts(dm, 0, on_alerts, &results); }, "/zx2/get-alerts-zbin.php?", ""},
        {[&] { return zx_dm_get_alerts(dm, 12, on_alerts, &results); }, "/zx2/get-alerts-zbin.php?alertno=12", ""},
        {[&] { return zx_dm_get_baskets(dm, on_baskets, &results); }, "/zx2/get-baskets-zbin.php?", ""},
        {[&] { return zx_dm_super_set_slave(dm, &slave, on_command, &results); },
         "/zx2/assign-slave.php?portfolio=DEMO01&slave=S%201&factor=0.500000&active=1", "DEMO01|<null>|<null>|<null>"},
        {[&] { return zx_dm_add_alert(dm, "DEMO01", on_command, &results, "MICEX", "GAZP", 3, 2, 1, 99.5, 5, 7, 8, "main ws", "ding.wav", "me@mail.example", nullptr); },
         "/zx2/add-alert.php?portfolio=DEMO01&exchange=MICEX&security=GAZP&alertno=3&field=BID&cond=FALL&cond_value=99.500000&days=5&flags=8&flagzarno=7&workspace=main%20ws&sound=ding.wav&email=me@mail.example&sms=",
         "DEMO01|MICEX|GAZP|<null>"},
        {[&] { return zx_dm_remove_alert(dm, "DEMO02", 3, on_command, &results); },
         "/zx2/remove-alert.php?portfolio=DEMO02&alertno=3", "DEMO02|<null>|<null>|<null>"},
        {[&] { return zx_dm_assign_basket(dm, "MICEX", "blue&chips", "BC 1", items.data(), 100, on_command, &results); },
         "/zx2/assign-basket.php?basket=blue%26chips&short_name=BC%201" + basket_tail, "<null>|MICEX|blue&chips|<null>"},
        {[&] { return zx_dm_remove_basket(dm, "MICEX", "blue chips", on_command, &results); },
         "/zx2/remove-basket.php?basket=blue%20chips", "<null>|MICEX|blue chips|<null>"},
        {[&] { return zx_dm_break_basket_positions(dm, "DEMO01", "MICEX", "blue chips", on_command, &results); },
         "/zx2/break-basket.php?portfolio=DEMO01&basket=blue%20chips", "DEMO01|MICEX|blue chips|<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // Results pile up over the cases, so each one waits for one more than was there before its
        // own call.
        size_t before = results.all.size();
        ASSERT_EQ(c.call(), 0);
        ASSERT_TRUE(wait_results(before + 1));
        EXPECT_EQ(last_target(), c.target + "&SID=sim0001");
        const Result &r = results.all.back();
        EXPECT_EQ(r.status, 0);
        if (!c.travels.empty()) {
            EXPECT_EQ(r.texts, c.travels);
        }
    }
    EXPECT_EQ(status.code_of(ZX_DM_STATE_FAILED), 0);
}

TEST_F(DmService, RepliesArriveAsRecords)
{
    login();
    zbin::RecordWriter w;
    // Each end() closes a record, and the additional one at the finish closes the list.
    w.timestamp(kTime).decimal(101.5).end().timestamp(kTime).decimal(102).end().end();
    zxsim::add_query(sim, "/zx2/get-trailing-moves-zbin.php", zxsim::zbin_reply(w.text()));
    w.clear();
    // 2047 characters must arrive without truncation, and the order number again needs more than
    // 32 bits.
    w.integer(4294967297LL).timestamp(kTime).string(std::string(2047, 'w')).end();
    // A second record in a reply to a query that reports a single description. It must neither
    // replace the first nor cause another callback.
    w.integer(2).timestamp(kTime).string("second").end();
    zxsim::add_query(sim, "/zx2/get-order-error.php", zxsim::zbin_reply(w.text()));
    w.clear();
    // The integers run 12, 13, 1, 2, 3, 4, 5, 6, so the expected alert_int6 of 6 is the last of
    // them, and 2.5 is the second decimal. The string "newer" after t6 is not printed by
    // on_alerts, but the record has to be read correctly with it present.
    w.string("price alert").string("GAZP above").integer(12).integer(13).integer(1).timestamp(kTime)
        .integer(2).integer(3).integer(4).decimal(1.5).timestamp(kTime).decimal(2.5).integer(5).integer(6)
        .string("t3").string("t4").string(std::string(255, 'e')).string("t6").string("newer").end().end();
    zxsim::add_query(sim, "/zx2/get-alerts-zbin.php", zxsim::zbin_reply(w.text()));
    w.clear();
    // A basket is a header record, then its item records, then a bare end mark that closes the
    // items. The next header may follow at once.
    w.string("blue").string("Blue chips").string("the long name").end();
    w.string("MICEX").string("GAZP").integer(10).end();
    w.string("MICEX").string("SBER").integer(20).end();
    w.end();
    // With its end mark directly after the header, this basket has no items but must still be
    // reported.
    w.string("empty").string("Empty").string("none").end();
    w.end();
    zxsim::add_query(sim, "/zx2/get-baskets-zbin.php", zxsim::zbin_reply(w.text()));

    // All four queries are started before anything is pumped, and the checks below rely on the
    // results arriving in the order of the calls.
    ASSERT_EQ(zx_dm_get_trailing_moves(dm, "DEMO01", 77, 0, 0, 0, on_moves, &results), 0);
    ASSERT_EQ(zx_dm_get_order_cancel_descr(dm, 4294967297LL, on_descr, &results), 0);
    ASSERT_EQ(zx_dm_get_alerts(dm, 0, on_alerts, &results), 0);
    ASSERT_EQ(zx_dm_get_baskets(dm, on_baskets, &results), 0);
    ASSERT_TRUE(wait_results(4));
    // Time for a surplus callback to turn up, since wait_results is content with four or more.
    pump_for(50);
    ASSERT_EQ(results.all.size(), 4u) << "each query reports once";
    EXPECT_EQ(results.all[0].texts, "DEMO01|77|101.500000|102.000000");
    EXPECT_EQ(results.all[1].texts, "4294967297|" + std::string(2047, 'w') + "|time")
        << "the first description is the answer";
    EXPECT_EQ(results.all[2].texts, "price alert|GAZP above|12|6|2.500000|" + std::string(255, 'e') + "|t6;");
    EXPECT_EQ(results.all[3].count, 2);
    // The replies name no exchange for the basket itself, yet the callback gets BASKETS. The items
    // keep their own MICEX.
    EXPECT_EQ(results.all[3].texts, "BASKETS:blue/the long name[MICEX.GAZPx10 MICEX.SBERx20 ]BASKETS:empty/none[]");
    for (const Result &r : results.all)
        EXPECT_EQ(r.status, 0) << r.what;
    EXPECT_EQ(status.code_of(ZX_DM_STATE_FAILED), 0);
}

// A slave the login did not name becomes an account: commands for it are
// no longer refused.
TEST_F(DmService, SlavesBecomeAccounts)
{
    login();
    // Before the slaves are known the name is refused at the call, so this adds no result and the
    // slaves reply below is the first one.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_remove_alert(dm, "SLAVE7", 1, on_command, &results)), ZX_DM_E_UNKNOWN_NAME);
    zbin::RecordWriter w;
    w.string("DEMO01").string("SLAVE7").string("third").string("FORTS").decimal(0.25).integer(1).end();
    // DEMO02 is already an account from the login. It is still reported to the callback, here as
    // inactive and with an empty third string, but must not create another account.
    w.string("DEMO01").string("DEMO02").string("").string("FORTS").decimal(1).integer(0).end();
    w.end();
    zxsim::add_query(sim, "/zx2/get-slaves-zbin.php", zxsim::zbin_reply(w.text()));
    ASSERT_EQ(zx_dm_super_get_slaves(dm, on_slaves, &results), 0);
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results.all[0].texts, "DEMO01>SLAVE7@FORTS*0.250000+;DEMO01>DEMO02@FORTS*1.000000-;");
    EXPECT_EQ(dm_check_portfolio(dm, "SLAVE7"), 0);
    // Two accounts from the login plus SLAVE7, which is appended at index 2.
    ASSERT_EQ(dm->login_data.account_count, 3) << "a known one is not added twice";
    // The new account takes its exchange from the slave's side of the record and its code1 from
    // the slave's name.
    EXPECT_STREQ(dm->login_data.accounts[2].exchange, "FORTS");
    EXPECT_STREQ(dm->login_data.accounts[2].code1, "SLAVE7");
    zxsim::CommandReply any;
    any.tag = "remove-alert";
    zxsim::add_command(sim, "GET", "/zx2/remove-alert", any);
    EXPECT_EQ(zx_dm_remove_alert(dm, "SLAVE7", 1, on_command, &results), 0);
    // The slaves reply was the first result, and the accepted command brings the second.
    ASSERT_TRUE(wait_results(2));
}

// Everything refused is refused before anything is sent.
TEST_F(DmService, RefusedBeforeAnythingIsSent)
{
    // Repeats the steps of login() because a call has to be made between connecting and being
    // logged in.
    zxsim::add_login(sim, zxsim::LoginConfig{});
    sim.route("GET", "/zx2/trades-zbin", serve_silent_stream);
    ASSERT_EQ(connect(), 0);
    // connect() has returned 0, but no login reply has been handled yet, so a query is still
    // refused.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_get_alerts(dm, 0, on_alerts, &results)), ZX_DM_E_NOT_CONNECTED);
    ASSERT_TRUE(wait_state(ZX_DM_STATE_LOGGED_IN));
    // Lets requests set off by the login itself go out, so that they are part of the count taken
    // next and not mistaken for a refused call.
    pump_for(100);
    const size_t requests = sim.requests().size();
    zx_dm_slave unknown = {(char *)"NOPE", (char *)"S", nullptr, nullptr, 1, 1};
    // Only the factor is wrong here, since DEMO01 is a known portfolio. That pins the refusal on
    // the NaN.
    zx_dm_slave nan_factor = {(char *)"DEMO01", (char *)"S", nullptr, nullptr, NAN, 1};
    zx_dm_basket_item item = {(char *)"MICEX", (char *)"GAZP", 1};
    // A missing or unknown portfolio or exchange gives ZX_DM_E_UNKNOWN_NAME. A missing callback,
    // record, item array or basket name and an unusable number give ZX_DM_E_GENERAL. "DEMO01&x"
    // shows that a portfolio must match as a whole, not by its beginning. The 700 spaces would
    // grow to 2100 characters once each becomes %20.
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"break basket, unknown portfolio", [&] { return zx_dm_break_basket_positions(dm, "NOPE", "MICEX", "b", on_command, &results); }, ZX_DM_E_UNKNOWN_NAME},
        {"break basket, no portfolio", [&] { return zx_dm_break_basket_positions(dm, nullptr, "MICEX", "b", on_command, &results); }, ZX_DM_E_UNKNOWN_NAME},
        {"trailing moves, unknown portfolio", [&] { return zx_dm_get_trailing_moves(dm, "DEMO01&x", 1, 0, 0, 0, on_moves, &results); }, ZX_DM_E_UNKNOWN_NAME},
        {"trailing moves, no callback", [&] { return zx_dm_get_trailing_moves(dm, "DEMO01", 1, 0, 0, 0, nullptr, nullptr); }, ZX_DM_E_GENERAL},
        {"slave of an unknown portfolio", [&] { return zx_dm_super_set_slave(dm, &unknown, on_command, &results); }, ZX_DM_E_UNKNOWN_NAME},
        {"no slave record", [&] { return zx_dm_super_set_slave(dm, nullptr, on_command, &results); }, ZX_DM_E_GENERAL},
        {"NaN factor", [&] { return zx_dm_super_set_slave(dm, &nan_factor, on_command, &results); }, ZX_DM_E_GENERAL},
        {"alert, unknown portfolio", [&] { return zx_dm_add_alert(dm, "NOPE", on_command, &results, "MICEX", "GAZP", 1, 1, 1, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); }, ZX_DM_E_UNKNOWN_NAME},
        {"alert, no exchange", [&] { return zx_dm_add_alert(dm, "DEMO01", on_command, &results, nullptr, "GAZP", 1, 1, 1, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); }, ZX_DM_E_UNKNOWN_NAME},
        {"alert field outside its table", [&] { return zx_dm_add_alert(dm, "DEMO01", on_command, &results, "MICEX", "GAZP", 1, 5, 1, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); }, ZX_DM_E_GENERAL},
        {"alert infinite value", [&] { return zx_dm_add_alert(dm, "DEMO01", on_command, &results, "MICEX", "GAZP", 1, 1, 1, INFINITY, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); }, ZX_DM_E_GENERAL},
        {"alert too long for its line", [&] { std::string w(700, ' '); return zx_dm_add_alert(dm, "DEMO01", on_command, &results, "MICEX", "GAZP", 1, 1, 1, 1, 0, 0, 0, w.c_str(), nullptr, nullptr, nullptr); }, ZX_DM_E_GENERAL},
        {"remove alert, no callback", [&] { return zx_dm_remove_alert(dm, "DEMO01", 1, nullptr, nullptr); }, ZX_DM_E_GENERAL},
        {"basket without exchange", [&] { return zx_dm_assign_basket(dm, nullptr, "b", "s", &item, 1, on_command, &results); }, ZX_DM_E_UNKNOWN_NAME},
        {"basket items missing", [&] { return zx_dm_assign_basket(dm, "MICEX", "b", "s", nullptr, 1, on_command, &results); }, ZX_DM_E_GENERAL},
        {"basket without name", [&] { return zx_dm_remove_basket(dm, "MICEX", nullptr, on_command, &results); }, ZX_DM_E_GENERAL},
        {"slaves without callback", [&] { return zx_dm_super_get_slaves(dm, nullptr, nullptr); }, ZX_DM_E_GENERAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The calls return a packed error value, so the code is extracted before comparing.
        EXPECT_EQ(ZX_DM_ERROR_CODE(c.call()), c.code);
    }
    // A request or callback that was merely delayed would appear during this time and break the
    // checks below.
    pump_for(50);
    EXPECT_EQ(sim.requests().size(), requests);
    EXPECT_TRUE(results.all.empty());
    // A refused command must not leave an entry waiting in the connection's list either.
    EXPECT_TRUE(list_is_empty(&dm->order_requests));
    zx_dm_disconnect(dm, nullptr);
    // The arguments are complete, so the missing connection is the only reason left for refusing.
    EXPECT_EQ(ZX_DM_ERROR_CODE(zx_dm_remove_basket(dm, "MICEX", "b", on_command, &results)), ZX_DM_E_NOT_CONNECTED);
}
