// CZxDataSource's own-data requests in one process, through the real data
// manager against the simulated trading server: every record field, the
// empty replies, a failed query, the refusals and the end of a session
// with requests still waiting.
#include "sim_fixture.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "bstr.h"
#include "com_ptr.h"
#include "com_test_support.h"
#include "data_source.h"
#include "data_source_market.h"
#include "data_source_session.h"
#include "logger.h"
#include "object.h"
#include "request_support.h"
#include "zbin_record_writer.h"
#include "zxsim_queries.h"

namespace {

using requests::Narrow;
using servertest::ExpectError;

// Each test scripts the simulated server's replies, calls GetMyOrders, GetMyTrades or
// GetMyClosePos on the source, then pumps messages until the source's pendingOwnData list is
// empty. The answers land in a Sink, which logs each callback as a short string and copies the
// records, so the checks can run after the callback has returned. Expected records are zeroed,
// filled field by field and compared as raw bytes. Sink lifetime is checked through an external
// counter: the test drops its own reference first, so the counter moves only if the source kept
// none.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new servertest::ComApartment);

const char kOrdersPath[] = "/zx2/get-portfolio-mo-zbin.php";
const char kTradesPath[] = "/zx2/get-portfolio-mt-zbin.php";
const char kClosedPath[] = "/zx2/get-portfolio-cp-zbin.php";

// Gives two lowercase digits per byte, so a failed comparison prints both records readably. The
// cast to unsigned char stops bytes from 0x80 up being sign-extended before formatting.
std::string Hex(const void* data, size_t size)
{
    std::string out;
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(byte, sizeof byte, "%02x", static_cast<const unsigned char*>(data)[i]);
        out += byte;
    }
    return out;
}

// A record's bytes with its two texts taken out (kept as narrow copies).
template <class Record>
struct Copied {
    Record record;
    std::string symbol, portfolio;
    bool sharedPortfolio;  // the same BSTR as the reply's first record
};

template <class Record>
std::vector<Copied<Record>> CopyRecords(const Record* records, LONG count)
{
    std::vector<Copied<Record>> out;
    // A null array counts as empty whatever count says, so an empty reply may come with a null
    // pointer.
    for (LONG i = 0; records && i < count; ++i) {
        Copied<Record> copy;
        CopyRecord(&copy.record, records[i]);
        copy.symbol = Narrow(records[i].symbol);
        copy.portfolio = Narrow(records[i].portfolio);
        // Compares the pointers and not the texts: two equal strings in separate BSTRs give false.
        // The first record is compared with itself and is true by definition.
        copy.sharedPortfolio = records[i].portfolio == records[0].portfolio;
        // Addresses differ from run to run, so they are nulled to let the record match an expected
        // one byte for byte.
        copy.record.symbol = copy.record.portfolio = nullptr;
        out.push_back(copy);
    }
    return out;
}

// Every call of the three own-data sinks: "O:n:portfolio" SetMyOrders,
// "E:flag:portfolio" SetMyOrdersEmpty, "T:n" SetMyTrades, "C:n" SetMyClosePos.
class Sink : public comkit::implements<Sink, IZxMyOrdersSink, IZxMyTradesSink, IZxMyClosePosSink> {
public:
    STDMETHODIMP SetMyOrders(ZxOrder* records, LONG count, BSTR portfolio) override
    {
        calls.push_back("O:" + std::to_string(count) + ":" + Narrow(portfolio));
        // Each call replaces the records of the one before, while calls keeps growing; the records
        // belong to the latest reply.
        orders = CopyRecords(records, count);
        return S_OK;
    }
    STDMETHODIMP SetMyOrdersEmpty(LONG flag, BSTR portfolio) override
    {
        calls.push_back("E:" + std::to_string(flag) + ":" + Narrow(portfolio));
        return S_OK;
    }
    STDMETHODIMP SetMyTrades(ZxMyTrade* records, LONG count) override
    {
        calls.push_back("T:" + std::to_string(count));
        trades = CopyRecords(records, count);
        return S_OK;
    }
    STDMETHODIMP SetMyClosePos(ZxClosePos* records, LONG count) override
    {
        calls.push_back("C:" + std::to_string(count));
        closed = CopyRecords(records, count);
        return S_OK;
    }
    // Runs when the last reference goes. The count lives in the test, since the object itself
    // can't be asked afterwards, and that integer must outlive the sink.
    void FinalRelease()
    {
        if (destroyed)
            ++*destroyed;
    }

    std::vector<std::string> calls;
    std::vector<Copied<ZxOrder>> orders;
    std::vector<Copied<ZxMyTrade>> trades;
    std::vector<Copied<ZxClosePos>> closed;
    int* destroyed = nullptr;
};

using SinkPtr = comkit::ComPtr<comkit::NoLockObject<Sink>>;
using Calls = std::vector<std::string>;

// The returned pointer is the test's own reference. A test that checks destroyed has to reset it
// first, or the count stays 0 even when the source has released everything.
SinkPtr MakeSink(int* destroyed = nullptr)
{
    SinkPtr sink;
    EXPECT_EQ(S_OK, comkit::MakeObject(sink));
    sink->destroyed = destroyed;
    return sink;
}

// GetErrorInfo returns S_FALSE when the thread has no error object. It also takes the object away
// when there is one, so a second call can't see the same error.
void ExpectNoError()
{
    comkit::ComPtr<IErrorInfo> info;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, info.put()));
}

// 2012-02-14 10:15:30 as the data manager packs it and as a DATE.
const zx_dm_time kPacked = 0x2012021410153000ULL;
// A DATE counts days from 30 December 1899, so 40953 is 14 February 2012. The time is 36000 + 900
// + 30 = 36930 seconds over 86400, about 0.42743 of a day. The records are compared bit for bit,
// so the conversion must produce this very double.
const double kDate = 40953.0 + (10 * 3600 + 15 * 60 + 30) / 86400.0;

// A reply of the given records and its end.
std::string Reply(const std::vector<std::function<void(zbin::RecordWriter&)>>& records)
{
    zbin::RecordWriter w;
    for (const auto& items : records) {
        w.header(1);
        items(w);
        w.end();
    }
    // With no records this entry is the whole reply, which is how the empty-reply test builds its
    // answer.
    w.header(14).end();
    return w.text();
}

// The log of one test, read back whole.
class LogFile {
public:
    LogFile()
    {
        char directory[MAX_PATH];
        GetTempPathA(MAX_PATH, directory);
        // GetTempPathA returns the directory with its trailing backslash, so the name can follow
        // directly.
        path_ = std::string(directory) + "zx_own_data_test.log";
        Utils::InitLogger(5, directory, "zx_own_data_test.log");
    }
    ~LogFile()
    {
        // The logger closes first, because Windows normally refuses to delete a file that is still
        // open.
        Utils::CloseLogger();
        remove(path_.c_str());
    }
    std::string Text() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
};

class OwnDataTest : public DataSourceSession {
protected:
    comkit::Bstr demo{L"DEMO01"};

    void SetUp() override
    {
        SimTest::SetUp();
        QuietStreams();
        // A fatal failure inside StartSession only returns from that function; the macro also
        // stops the setup, so no test runs without a session.
        ASSERT_NO_FATAL_FAILURE(StartSession());
    }
    size_t Sent(const std::string& path)
    {
        size_t count = 0;
        for (const zxsim::Request& request : sim.requests())
            count += request.path == path;
        return count;
    }
    // Waits until the data manager has answered every own-data request.
    bool WaitReplies() { return pump_until([&] { return list_is_empty(&source->pendingOwnData); }); }
};

template <class Record>
void ExpectRecord(const Record& expected, const Copied<Record>& got)
{
    // The comparison covers the whole structure, padding and unset fields included. The expected
    // record must therefore be zeroed before it is filled, and its texts left null.
    EXPECT_EQ(Hex(&expected, sizeof expected), Hex(&got.record, sizeof got.record));
}

TEST_F(OwnDataTest, OrdersArriveWithEveryFieldAndTheLowCookieBits)
{
    zxsim::add_query(sim, kOrdersPath,
                     zxsim::zbin_reply(Reply({
                         [](zbin::RecordWriter& w) {
                             // After the two names come orderid, action, type and state:
                             // 9000000001, 2, 1 and 6. The id is above 4294967296, so a cut to 32
                             // bits anywhere on the way would show.
                             w.string("MICEX").string("SBER").integer(9000000001LL).integer(2).integer(1).integer(6);
                             // Price, stop, amount and filled, in that order. The distinct values
                             // reveal two swapped fields; the note has no field in the expected
                             // record.
                             w.decimal(101.25).decimal(0.5).decimal(10).decimal(3).integer(0).string("note");
                             w.decimal(0).timestamp(kPacked).integer(77).integer(2).integer(0x1FFFFFFFELL);
                         },
                         [](zbin::RecordWriter& w) {  // without a cookie
                             w.string("MICEX").string("GAZP").integer(12).integer(1).integer(2).integer(4);
                             w.decimal(0).decimal(0).decimal(5).decimal(5).integer(0).string("");
                             // The record ends after the validity. The missing cookie must arrive
                             // as 0, not as the value left from the record before.
                             w.decimal(0).timestamp(2012, 2, 14, 9, 0, 0).integer(78).integer(0);
                         },
                     })));
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    ASSERT_EQ(S_OK, source->GetMyOrders(sink.get(), 1, demo.get()));
    ASSERT_TRUE(WaitReplies());
    ASSERT_EQ((Calls{"O:2:DEMO01"}), sink->calls);
    EXPECT_EQ(1u, Sent(kOrdersPath));

    ZxOrder first;
    ZeroRecord(&first);
    first.state = 6;
    first.action = 2;
    first.type = 1;
    first.validity = 2;
    first.price = 101.25;
    first.amount = 10;
    first.stop = 0.5;
    first.filled = 3;
    first.datetime = kDate;
    first.orderid = 9000000001LL;
    first.orderno = 77;
    first.cookie = -2;  // 0x1FFFFFFFE cut to its low 32 bits
    ZxOrder second;
    ZeroRecord(&second);
    second.state = 4;
    second.action = 1;
    second.type = 2;
    second.amount = 5;
    second.filled = 5;
    // Nine hours are 9 / 24 = 0.375 of a day.
    second.datetime = 40953.0 + 9 / 24.0;
    second.orderid = 12;
    second.orderno = 78;
    ExpectRecord(first, sink->orders[0]);
    ExpectRecord(second, sink->orders[1]);
    EXPECT_EQ("SBER", sink->orders[0].symbol);
    EXPECT_EQ("GAZP", sink->orders[1].symbol);
    for (const auto& order : sink->orders) {
        EXPECT_EQ("DEMO01", order.portfolio);
        // The records of one reply point at a single portfolio BSTR, so code that freed it once
        // per record would free it repeatedly.
        EXPECT_TRUE(order.sharedPortfolio);
    }
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

TEST_F(OwnDataTest, TradesAndClosedPositionsArriveWithEveryField)
{
    zxsim::add_query(sim, kTradesPath, zxsim::zbin_reply(Reply({[](zbin::RecordWriter& w) {
                         // buysell 3, price 99.5, volume 4 and the time, then orderno 501 and a
                         // tradeno too large for 32 bits.
                         w.string("MICEX").string("SBER").integer(3).decimal(99.5).decimal(4).timestamp(kPacked);
                         w.integer(501).integer(8000000002LL);
                     }})));
    zxsim::add_query(sim, kClosedPath, zxsim::zbin_reply(Reply({[](zbin::RecordWriter& w) {
                         // Amount 2, buying price 10.5, selling price 12.25 and the time, then the
                         // opening order 601 and the closing order 602.
                         w.string("FORTS").string("RIH2").decimal(2).decimal(10.5).decimal(12.25).timestamp(kPacked);
                         w.integer(601).integer(602);
                     }})));
    SinkPtr sink = MakeSink();
    ASSERT_EQ(S_OK, source->GetMyTrades(sink.get(), demo.get()));
    // A second account, asked for while the first request is still pending, shows that each
    // reply's records carry the portfolio of their own request.
    comkit::Bstr other(L"DEMO02");
    ASSERT_EQ(S_OK, source->GetMyClosePos(sink.get(), other.get()));
    ASSERT_TRUE(WaitReplies());
    ASSERT_EQ((Calls{"T:1", "C:1"}), sink->calls);

    ZxMyTrade trade;
    ZeroRecord(&trade);
    trade.datetime = kDate;
    trade.price = 99.5;
    trade.volume = 4;
    trade.tradeno = 8000000002LL;
    trade.buysell = 3;
    trade.orderno = 501;
    ExpectRecord(trade, sink->trades[0]);
    EXPECT_EQ("SBER", sink->trades[0].symbol);
    EXPECT_EQ("DEMO01", sink->trades[0].portfolio);

    ZxClosePos position;
    ZeroRecord(&position);
    position.amount = 2;
    position.price_buy = 10.5;
    position.price_sell = 12.25;
    position.postime = kDate;
    position.order_open = 601;
    position.order_close = 602;
    ExpectRecord(position, sink->closed[0]);
    EXPECT_EQ("RIH2", sink->closed[0].symbol);
    EXPECT_EQ("DEMO02", sink->closed[0].portfolio);
}

// Every sink hears of an empty reply, once: the orders as an empty call,
// trades and closed positions as a call without records.
TEST_F(OwnDataTest, EmptyRepliesReachEverySinkOnce)
{
    for (const char* path : {kOrdersPath, kTradesPath, kClosedPath})
        zxsim::add_query(sim, path, zxsim::zbin_reply(Reply({})));
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    ASSERT_EQ(S_OK, source->GetMyOrders(sink.get(), 0, demo.get()));
    ASSERT_EQ(S_OK, source->GetMyTrades(sink.get(), demo.get()));
    ASSERT_EQ(S_OK, source->GetMyClosePos(sink.get(), demo.get()));
    ASSERT_TRUE(WaitReplies());
    // Pumping on after the list is empty gives a wrongly repeated callback the chance to appear.
    pump_for(30);
    // The orders sink gets flag 1 although the request passed 0, so the flag is not an echo of the
    // argument. The callbacks are expected in the order of the requests.
    EXPECT_EQ((Calls{"E:1:DEMO01", "T:0", "C:0"}), sink->calls);
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

// The sink hears nothing of a failed query; the log says why.
TEST_F(OwnDataTest, AFailedQueryReachesNoSinkAndIsLoggedAsAnError)
{
    LogFile log;
    zxsim::add_query(sim, kOrdersPath, zxsim::zbin_reply("", zxsim::Fault::Forbidden));
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    // The call still succeeds, because the refusal only arrives with the server's answer. After
    // that the log is the one place where the failure shows.
    ASSERT_EQ(S_OK, source->GetMyOrders(sink.get(), 0, demo.get()));
    ASSERT_TRUE(WaitReplies());
    EXPECT_TRUE(sink->calls.empty());
    sink.Reset();
    EXPECT_EQ(1, destroyed);
    const std::string text = log.Text();
    // The search text stops at the opening bracket, so the test does not depend on the reason that
    // follows.
    EXPECT_NE(std::string::npos, text.find("- ERROR : ::set_my_orders [DEMO01] query failed (")) << text;
}

// Every refusal of the three requests: nothing is sent, no request and no
// sink reference stays.
TEST_F(OwnDataTest, RefusalsComeWithTheirErrorInformationOrNone)
{
    struct Method {
        const char* source;
        const char* path;
        // Brings the three methods to one signature, as only GetMyOrders takes an extra flag.
        std::function<HRESULT(CZxDataSource*, Sink*, BSTR)> call;
    };
    const Method methods[] = {
        {"CZxDataSource::GetMyOrders", kOrdersPath,
         [](CZxDataSource* s, Sink* k, BSTR p) { return s->GetMyOrders(k, 1, p); }},
        {"CZxDataSource::GetMyTrades", kTradesPath,
         [](CZxDataSource* s, Sink* k, BSTR p) { return s->GetMyTrades(k, p); }},
        {"CZxDataSource::GetMyClosePos", kClosedPath,
         [](CZxDataSource* s, Sink* k, BSTR p) { return s->GetMyClosePos(k, p); }},
    };
    comkit::Bstr unknown(L"NOPE"), nul;
    // The length of 8 counts the six characters of DEMO01, the NUL and the x. Read as a C string
    // it would end at the NUL and pass for a valid account, so the refusal has to look at the
    // BSTR's real length.
    nul.Attach(SysAllocStringLen(L"DEMO01\0x", 8));
    int destroyed = 0;
    SinkPtr sink = MakeSink(&destroyed);
    struct Case {
        const char* what;
        bool session;
        bool nullSink;
        BSTR portfolio;
        HRESULT expected;  // E_FAIL comes with error information
    };
    // The null sink without a session expects E_INVALIDARG, not E_FAIL: arguments are checked
    // before the session.
    const Case cases[] = {
        {"null sink", true, true, demo.get(), E_INVALIDARG},
        {"null portfolio", true, false, nullptr, E_INVALIDARG},
        {"NUL inside the portfolio", true, false, nul.get(), E_INVALIDARG},
        {"not among the accounts", true, false, unknown.get(), E_FAIL},
        {"null sink without a session", false, true, demo.get(), E_INVALIDARG},
        {"no session", false, false, demo.get(), E_FAIL},
    };
    for (const Case& c : cases) {
        // Nothing restarts the session within this test, so the cases without one must stay at the
        // end of the table.
        if (!c.session && theConnection)
            CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
        for (const Method& method : methods) {
            SCOPED_TRACE(std::string(c.what) + ": " + method.source);
            // Clears what an earlier call left on the thread, so the checks below see only this
            // call's error information.
            SetErrorInfo(0, nullptr);
            EXPECT_EQ(c.expected, method.call(source.get(), c.nullSink ? nullptr : sink.get(), c.portfolio));
            // An unknown account and a missing session give the same text; only the source name
            // differs between methods.
            if (c.expected == E_FAIL)
                ExpectError(method.source, "dm is null pointer, data manager not connected yet..");
            else
                ExpectNoError();
        }
    }
    EXPECT_TRUE(list_is_empty(&source->pendingOwnData));
    // A request queued by mistake would need message pumping to reach the simulator, so the count
    // of sent requests is taken only afterwards.
    pump_for(30);
    for (const Method& method : methods)
        EXPECT_EQ(0u, Sent(method.path)) << method.path;
    EXPECT_TRUE(sink->calls.empty());
    sink.Reset();
    EXPECT_EQ(1, destroyed);
}

// Replies that never come: the end of the session lets go of the sinks;
// the closing connection's failure reports later answer nobody.
TEST_F(OwnDataTest, SessionEndReleasesTheSinksOfUnansweredRequests)
{
    for (const char* path : {kOrdersPath, kTradesPath, kClosedPath})
        sim.route("GET", path, serve_silent_stream);
    int destroyed = 0;
    {
        // The inner scope ends the test's own reference, leaving the sink alive only through the
        // waiting requests.
        SinkPtr sink = MakeSink(&destroyed);
        ASSERT_EQ(S_OK, source->GetMyOrders(sink.get(), 0, demo.get()));
        ASSERT_EQ(S_OK, source->GetMyTrades(sink.get(), demo.get()));
        ASSERT_EQ(S_OK, source->GetMyClosePos(sink.get(), demo.get()));
        // Waits until the server has received the orders request, so the session ends with a
        // request truly under way.
        ASSERT_TRUE(pump_until([&] { return Sent(kOrdersPath) > 0; }));
    }
    EXPECT_EQ(0, destroyed);
    CZxDataSource::PropagateConnectionEvent(nullptr, nullptr);
    // One sink was held by three requests. The count reaches 1 only when all three references are
    // gone, and it would stay 0 if any request kept its own.
    EXPECT_EQ(1, destroyed);
    // Closing comes after the sinks are released, so late failure reports meet requests that no
    // longer have anyone to answer. Clearing dm keeps the closed handle from being used again.
    zx_dm_close(dm);
    dm = nullptr;
    pump_for(30);
    EXPECT_TRUE(list_is_empty(&source->pendingOwnData));
}

}  // namespace
