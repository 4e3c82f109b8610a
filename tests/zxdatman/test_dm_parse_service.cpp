// The service reply parsers, fed in pieces as the transport delivers
// decoded data: baskets with their items, the cancel description's long
// text, alert text limits, and slaves becoming accounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm_service.h"
#include "query_feed.h"
#include "zbin_record_writer.h"

namespace {

// Runs the parsers for baskets, cancel descriptions, alerts and slaves over hand-written records
// and checks what reaches the callback, and when. Each test writes its records, gives Feed a
// parser with its done and failed handlers, and feeds the bytes whole or in pieces. Baskets are
// reported at close, while the other three replies call back as soon as their data is complete.
// The login data here is shared with the slaves parser, so the slaves test empties it before and
// after use.
dm_login_data g_login;

int code(int value) { return ZX_DM_ERROR_CODE(value); }

struct Baskets {
    // The status starts at 1, not 0, so a callback that never ran cannot pass for a success.
    int calls = 0, status = 1;
    std::vector<std::string> seen;  // "text1:item item"
    static void cb(void *user, zx_dm_connection *, int status, const zx_dm_basket *b, int count)
    {
        Baskets *self = (Baskets *)user;
        self->calls++;
        self->status = status;
        for (int i = 0; i < count; i++) {
            // The records carry no such text for a basket; the parser has to fill it in.
            EXPECT_STREQ(b[i].exchange, "BASKETS");
            std::string t = std::string(b[i].basket_text1) + ":";
            for (int k = 0; k < b[i].count; k++)
                t += std::string(" ") + b[i].items[k].security + "x" + std::to_string(b[i].items[k].count);
            self->seen.push_back(t);
        }
    }
};

struct Descr {
    int calls = 0, status = 1;
    std::string text;
    static void cb(void *user, zx_dm_connection *, int status, const zx_dm_cancel_descr *d)
    {
        Descr *self = (Descr *)user;
        self->calls++;
        self->status = status;
        // Keeps a missing description distinct from one whose text is empty.
        self->text = d ? d->text : "<null>";
    }
};

// Serves two parsers: the callbacks differ only in their record type, which they ignore, and both
// end in note(). A count of -1 means not called, as 0 would be a valid empty list.
struct Counted {
    int calls = 0, status = 1, count = -1;
    static void alerts(void *user, zx_dm_connection *, int status, const zx_dm_alert *, int count)
    {
        ((Counted *)user)->note(status, count);
    }
    static void slaves(void *user, zx_dm_connection *, int status, const zx_dm_slave *, int count)
    {
        ((Counted *)user)->note(status, count);
    }
    void note(int s, int n)
    {
        calls++;
        status = s;
        count = n;
    }
};

// Leaves the record open, so the caller must add end(). Only the first text varies between cases.
zbin::RecordWriter &alert(zbin::RecordWriter &w, const std::string &text1)
{
    return w.string(text1).string("t2").integer(1).integer(2).integer(3).timestamp(0x2012021410153000ULL)
        .integer(4).integer(5).integer(6).decimal(1.5).timestamp(0x2012021410153000ULL).decimal(2)
        .integer(7).integer(8).string("t3").string("t4").string("t5").string("t6");
}

}  // namespace

// The slaves parser reaches the login data through this hook.
extern "C" dm_login_data *dm_service_login_data(zx_dm_connection *)
{
    return &g_login;
}

TEST(DmParseService, BasketsWithTheirItemsComeAtClose)
{
    zbin::RecordWriter w;
    w.integer(5).end();  // not a basket: skipped
    // A basket is one record of three strings, followed by its item records and a lone end that
    // closes the item list, even when that list is empty.
    w.string("blue").string("Blue").string("Blue chips").end();
    w.string("MICEX").string("GAZP").integer(10).end();
    w.string("MICEX").string("SBER").integer(20).end();
    w.end();  // ends the items
    w.string("empty").string("Empty").string("none").end();
    w.end();
    // The first size exceeds the whole text and delivers it at once; the others cut through the
    // middle of items.
    for (size_t piece : {(size_t)1 << 20, (size_t)1, (size_t)3}) {
        SCOPED_TRACE(piece);
        Baskets out;
        Feed f(dm_parse_baskets, dm_baskets_done, dm_baskets_failed, (void *)Baskets::cb, &out,
               nullptr, nullptr);
        ASSERT_EQ(f.feed(w.text(), piece), 0);
        EXPECT_TRUE(f.pending.empty());
        EXPECT_EQ(out.calls, 0) << "not before the server closes";
        f.close();
        ASSERT_EQ(out.calls, 1);
        EXPECT_EQ(out.status, 0);
        ASSERT_EQ(out.seen.size(), 2u);
        EXPECT_EQ(out.seen[0], "blue: GAZPx10 SBERx20");
        EXPECT_EQ(out.seen[1], "empty:");
    }
}

TEST(DmParseService, CancelDescriptionTextUpTo2047Characters)
{
    zbin::RecordWriter w;
    w.integer(9).timestamp(0x2012021410153000ULL).string(std::string(2047, 'd')).end();
    // A further description must be consumed without a second call.
    w.integer(10).timestamp(0x2012021410153000ULL).string("second").end();
    Descr out;
    Feed f(dm_parse_cancel_descr, dm_cancel_descr_done, dm_cancel_descr_failed, (void *)Descr::cb,
           &out, nullptr, nullptr);
    ASSERT_EQ(f.feed(w.text(), 500), 0) << "a record past 1024 bytes still waits";
    ASSERT_EQ(out.calls, 1);
    EXPECT_EQ(out.text, std::string(2047, 'd'));
    f.close();
    EXPECT_EQ(out.calls, 1) << "the first description is the answer";

    w.clear();
    w.integer(9).timestamp(0x2012021410153000ULL).string(std::string(2048, 'd')).end();
    Descr too_long;
    Feed g(dm_parse_cancel_descr, dm_cancel_descr_done, dm_cancel_descr_failed, (void *)Descr::cb,
           &too_long, nullptr, nullptr);
    EXPECT_EQ(code(g.feed(w.text())), ZX_DM_E_PROTOCOL);
    // An error returned by feed() does not by itself reach the callback.
    EXPECT_EQ(too_long.calls, 0);
}

TEST(DmParseService, AlertTextsHaveTheirLimits)
{
    struct Case {
        std::string text1;
        int result;
    } cases[] = {{std::string(31, 'a'), 0}, {std::string(32, 'a'), ZX_DM_E_PROTOCOL}};
    for (const Case &c : cases) {
        zbin::RecordWriter w;
        alert(w, c.text1).end();
        w.end();
        Counted out;
        Feed f(dm_parse_alerts, dm_alerts_done, dm_alerts_failed, (void *)Counted::alerts, &out,
               nullptr, nullptr);
        int r = f.feed(w.text(), 7);
        EXPECT_EQ(code(r), c.result) << c.text1.size();
        // A finished list is reported without waiting for the close; a rejected one is not
        // reported at all.
        EXPECT_EQ(out.calls, c.result ? 0 : 1);
    }
}

TEST(DmParseService, SlavesNotYetAccountsAreAdded)
{
    // Clears what an earlier run may have left, and must leave the structure usable, since an
    // account is added right after.
    dm_login_data_free(&g_login);
    ASSERT_EQ(dm_login_add_account(&g_login, "DEMO01", "MICEX"), 0);
    zbin::RecordWriter w;
    // DEMO01 is an account already and S7 comes twice, so three records add one account and the
    // count goes from 1 to 2.
    w.string("DEMO01").string("DEMO01").string("").string("MICEX").decimal(1).integer(1).end();
    w.string("DEMO01").string("S7").string("").string("FORTS").decimal(1).integer(1).end();
    w.string("DEMO01").string("S7").string("").string("FORTS").decimal(2).integer(0).end();
    const std::string body = w.text();
    // Cut before the end: nothing is added.
    Counted cut;
    Feed c(dm_parse_slaves, dm_slaves_done, dm_slaves_failed, (void *)Counted::slaves, &cut,
           nullptr, nullptr);
    // A list without its closing end is no error while data may still come; only the close turns
    // it into a failure.
    ASSERT_EQ(c.feed(body), 0);
    c.close();
    EXPECT_LT(cut.status, 0);
    EXPECT_EQ(g_login.account_count, 1);

    // Adds just the missing end to the same records, so the two feeds differ in nothing else.
    w.end();
    Counted out;
    Feed f(dm_parse_slaves, dm_slaves_done, dm_slaves_failed, (void *)Counted::slaves, &out,
           nullptr, nullptr);
    ASSERT_EQ(f.feed(w.text(), 2), 0);
    ASSERT_EQ(out.calls, 1);
    // The callback gets every record received, the known account and the repeated slave included.
    EXPECT_EQ(out.count, 3);
    ASSERT_EQ(g_login.account_count, 2) << "once per new slave";
    EXPECT_EQ(dm_login_check_portfolio(&g_login, "S7"), 0);
    EXPECT_STREQ(g_login.accounts[1].exchange, "FORTS");
    EXPECT_STREQ(g_login.accounts[1].code2, "S7");
    EXPECT_EQ(g_login.accounts[1].status, 0);
    dm_login_data_free(&g_login);
}
