// Firing the events of _IZxClient to sinks that implement only IDispatch, as
// a script engine's or VBA's sink does: dispids, argument counts, VARIANT
// types and order, text copies, the client log's lines for failing sinks,
// sinks that unadvise during an event, and a handler that drops the last
// reference to the firing object.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "automation_support.h"
#include "bstr.h"
#include "com_ptr.h"
#include "connection_point_container.h"
#include "event_failure_log.h"
#include "logger.h"
#include "object.h"
#include "proxy_izxclient.h"
#include "test_support.h"

using comkit::Bstr;
using comkit::ComPtr;
using zxcln::Proxy_IZxClient;

namespace {

// Made during static initialisation, so it is in place before the first test; GoogleTest deletes
// it.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new zxtest::Apartment);

// Lets a test see that the firing object is gone without touching the object itself. SetUp resets
// it, because it is shared by all tests of the process.
int theServersDestroyed = 0;

// The firing side, as the automation object will hold it.
class Server : public comkit::implements<Server, comkit::ConnectionPointContainer<Server, Proxy_IZxClient<Server>>>,
               public Proxy_IZxClient<Server> {
public:
    void FinalRelease() { ++theServersDestroyed; }
};

// One recorded Invoke. The types and values are copies and stay readable, but the pointers in
// texts are for comparing addresses only: the strings behind them may be freed as soon as the call
// has returned.
struct Call {
    DISPID dispid;
    std::string types;   // declaration order: "BSTR DATE R8 ..."
    std::string values;  // declaration order, "|" between
    bool asExpected;     // IID_NULL, locale 1024, DISPATCH_METHOD, no named arguments or out buffers
    std::vector<BSTR> texts;  // the BSTR pointers as they arrived, declaration order
};

// A type outside the list is shown by its number, for example "vt11" for VT_BOOL, so that a
// mismatch is readable in the test output.
std::string TypeName(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return "BSTR";
    case VT_DATE: return "DATE";
    case VT_R8: return "R8";
    case VT_I4: return "I4";
    case VT_I1: return "I1";
    default: return "vt" + std::to_string(vt);
    }
}

// Ten significant digits keep dates such as 45000.25 whole, which the six of plain %g would not. A
// BSTR variant with a null pointer gives "<null>", so it cannot pass for an empty text.
std::string ValueText(const VARIANT& v)
{
    char text[64];
    switch (V_VT(&v)) {
    case VT_BSTR: return V_BSTR(&v) ? Bstr::Copy(V_BSTR(&v)).ToNarrow() : "<null>";
    case VT_DATE: snprintf(text, sizeof text, "%.10g", V_DATE(&v)); return text;
    case VT_R8: snprintf(text, sizeof text, "%.10g", V_R8(&v)); return text;
    case VT_I4: return std::to_string(V_I4(&v));
    // Goes through signed char because the signedness of plain char depends on the compiler
    // settings: the byte 0xFF is shown as -1 either way.
    case VT_I1: return std::to_string(static_cast<int>(static_cast<signed char>(V_I1(&v))));
    default: return "?";
    }
}

// A sink with IDispatch only (and the dispinterface id, answered with the
// same pointer). Records every call; runs `during` inside the call.
class FakeSink : public comkit::implements<FakeSink, _IZxClient> {
public:
    // The sink offers neither type information nor names, so the firing has to work with fixed
    // dispids and Invoke alone.
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override
    {
        Call call{dispid, "", "", false, {}};
        // The last condition ties the count to the array: no arguments must come with a null
        // pointer, and one or more with a real array.
        call.asExpected = IsEqualIID(iid, IID_NULL) && lcid == 1024 && flags == DISPATCH_METHOD &&
                          params->cNamedArgs == 0 && !params->rgdispidNamedArgs && !result && !exception &&
                          !argError && (params->cArgs == 0) == (params->rgvarg == nullptr);
        // DISPPARAMS holds the arguments last first, so the loop runs from the highest index down
        // to 0. For OrderSucceeded, rgvarg[1] is the I4 5 and rgvarg[0] the text A, which is
        // recorded as "5|A". Testing before decrementing keeps the unsigned index from wrapping
        // when there are no arguments.
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            call.types += (call.types.empty() ? "" : " ") + TypeName(V_VT(&v));
            call.values += (call.values.empty() ? "" : "|") + ValueText(v);
            if (V_VT(&v) == VT_BSTR)
                call.texts.push_back(V_BSTR(&v));
        }
        // Stored before the hook runs, so that a handler which unadvises this sink or releases the
        // server is still counted.
        calls.push_back(call);
        if (during)
            during();
        // Read after the hook, so the hook may change it. The test's own pointer keeps the sink
        // alive until then, even if the hook unadvised it.
        return answer;
    }

    std::vector<Call> calls;
    HRESULT answer = S_OK;
    std::function<void()> during;
};

// EXPECT is used because the function returns a value, which ASSERT does not allow.
template <class T>
ComPtr<comkit::NoLockObject<T>> Make()
{
    ComPtr<comkit::NoLockObject<T>> object;
    EXPECT_EQ(S_OK, comkit::MakeObject(object));
    return object;
}

// An event fired with distinct sample values, and what a sink must see.
struct EventCase {
    const char* name;
    std::function<HRESULT(Server&)> fire;
    DISPID dispid;
    const char* types;
    const char* values;
};

class EventFiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        theServersDestroyed = 0;
        // Closes whatever log an earlier test left open, so that the one opened below, in a fresh
        // folder, receives this test's lines.
        Utils::CloseLogger();
        folder = zxtest::MakeTempFolder("events");
        ASSERT_FALSE(folder.empty());
        ASSERT_TRUE(Utils::InitLogger(Utils::LOG_INFO + 1, folder.c_str(), "zarnocom2-cli.log"));
        server = Make<Server>();
        // Both interface pointers hold references to the server. The test of the last release has
        // to drop them first.
        ASSERT_EQ(S_OK, server->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IZxClient, point.put()));
    }
    void TearDown() override { Utils::CloseLogger(); }

    // Connects a new sink and returns the test's reference to it; the connection point holds its
    // own. A test that never unadvises may leave the cookie out.
    ComPtr<comkit::NoLockObject<FakeSink>> Advise(DWORD* cookie = nullptr)
    {
        auto sink = Make<FakeSink>();
        DWORD unused = 0;
        EXPECT_EQ(S_OK, point->Advise(sink->GetUnknown(), cookie ? cookie : &unused));
        return sink;
    }

    // "LEVEL : message" of every log line.
    std::vector<std::string> LogLines()
    {
        std::vector<std::string> lines;
        for (const std::string& line : zxtest::ReadLines(folder + "/zarnocom2-cli.log")) {
            // Cuts everything up to and including "] - ", so the comparison does not depend on
            // what stands in front of the level. A line without that mark is kept whole.
            const size_t at = line.find("] - ");
            std::string rest = at == std::string::npos ? line : line.substr(at + 4);
            // Takes off one blank at most, so an expected line may itself end in a blank, as the
            // one for a failed Connected event does.
            if (!rest.empty() && rest.back() == ' ')
                rest.pop_back();
            lines.push_back(rest);
        }
        return lines;
    }

    std::string folder;
    ComPtr<comkit::NoLockObject<Server>> server;
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
};

// Compared character by character with the log, so its spelling and the two blanks after the colon
// must stay as the library writes them.
const std::string kFailure = "ERROR :  Error occured diring processing user's event [ ";

TEST_F(EventFiringTest, EveryEventReachesTheSinkWithItsDispidTypesAndValuesInOrder)
{
    // Each text argument gets its own letter, and the numbers count up through most events, so two
    // swapped arguments would change the recorded string.
    Bstr a(L"A"), b(L"B"), c(L"C"), d(L"D"), e(L"E"), f(L"F");
    const EventCase cases[] = {
        {"Connected", [](Server& s) { return s.Fire_Connected(); }, 1, "", ""},
        {"Disconnected", [&](Server& s) { return s.Fire_Disconnected(a.get()); }, 2, "BSTR", "A"},
        {"UpdateQuote",
         [&](Server& s) {
             // Of the numbers from 1 to 21 only the 19 travels as an I4; the others are R8.
             return s.Fire_UpdateQuote(a.get(), 45000.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                       19, 20, 21);
         },
         3, "BSTR DATE R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 R8 I4 R8 R8",
         "A|45000.5|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21"},
        {"UpdateBidAsk", [&](Server& s) { return s.Fire_UpdateBidAsk(a.get(), 1, 2, 3, 4, 5, 6); }, 4,
         "BSTR I4 I4 R8 R8 R8 R8", "A|1|2|3|4|5|6"},
        {"AddTick", [&](Server& s) { return s.Fire_AddTick(a.get(), 45000.25, 1.5, 2, b.get(), 2); }, 5,
         "BSTR DATE R8 R8 BSTR I4", "A|45000.25|1.5|2|B|2"},
        {"AddTickHistory", [&](Server& s) { return s.Fire_AddTickHistory(0, 9, a.get(), 45000, 1.5, 2, b.get(), 1); },
         15, "I4 I4 BSTR DATE R8 R8 BSTR I4", "0|9|A|45000|1.5|2|B|1"},
        {"AddBar", [&](Server& s) { return s.Fire_AddBar(1, 2, a.get(), 9, 45000, 3, 4, 5, 6, 7, 8); }, 6,
         "I4 I4 BSTR I4 DATE R8 R8 R8 R8 R8 R8", "1|2|A|9|45000|3|4|5|6|7|8"},
        {"SetPortfolio", [&](Server& s) { return s.Fire_SetPortfolio(a.get(), 1, 2, 3, 4); }, 7, "BSTR R8 R8 R8 R8",
         "A|1|2|3|4"},
        {"AddTrade", [&](Server& s) { return s.Fire_AddTrade(a.get(), b.get(), c.get(), 1, 2, 45000, d.get()); }, 8,
         "BSTR BSTR BSTR R8 R8 DATE BSTR", "A|B|C|1|2|45000|D"},
        {"UpdateOrder",
         [&](Server& s) {
             // The -1 checks that a negative value comes through the I4 with its sign.
             return s.Fire_UpdateOrder(a.get(), b.get(), -1, 2, 3, 1, 5, 6, 7, 8, 45000, c.get(), d.get(), 14, 15);
         },
         9, "BSTR BSTR I4 I4 I4 I4 R8 R8 R8 R8 DATE BSTR BSTR I4 I4", "A|B|-1|2|3|1|5|6|7|8|45000|C|D|14|15"},
        {"UpdatePosition", [&](Server& s) { return s.Fire_UpdatePosition(a.get(), b.get(), 1, -2, 3); }, 10,
         "BSTR BSTR R8 R8 R8", "A|B|1|-2|3"},
        {"AddSymbol",
         [&](Server& s) {
             // The caller passes 14 arguments and the sink sees 15: the days before expiry are put
             // in after the expiry date. An expiry of 0.0 makes that value -1.
             return s.Fire_AddSymbol(1, 2, a.get(), b.get(), c.get(), d.get(), 7, 8, 9, 10, e.get(), f.get(), 0.0,
                                     15);
         },
         20, "I4 I4 BSTR BSTR BSTR BSTR I4 I4 R8 R8 BSTR BSTR DATE R8 R8", "1|2|A|B|C|D|7|8|9|10|E|F|0|-1|15"},
        {"OrderSucceeded", [&](Server& s) { return s.Fire_OrderSucceeded(5, a.get()); }, 30, "I4 BSTR", "5|A"},
        {"OrderFailed", [&](Server& s) { return s.Fire_OrderFailed(5, a.get(), b.get()); }, 31, "I4 BSTR BSTR",
         "5|A|B"},
        {"AddPortfolio", [&](Server& s) { return s.Fire_AddPortfolio(0, 1, a.get(), b.get(), 6); }, 32,
         "I4 I4 BSTR BSTR I1", "0|1|A|B|6"},
        {"SetMyTrade",
         [&](Server& s) { return s.Fire_SetMyTrade(1, 2, a.get(), b.get(), 45000, 6, 7, c.get(), 2, d.get()); }, 34,
         "I4 I4 BSTR BSTR DATE R8 R8 BSTR I4 BSTR", "1|2|A|B|45000|6|7|C|2|D"},
        {"SetMyOrder",
         [&](Server& s) {
             return s.Fire_SetMyOrder(1, 2, a.get(), b.get(), 5, 6, 7, 2, 9, 10, 11, 12, 45000, c.get(), d.get(), 16);
         },
         35, "I4 I4 BSTR BSTR I4 I4 I4 I4 R8 R8 R8 R8 DATE BSTR BSTR I4", "1|2|A|B|5|6|7|2|9|10|11|12|45000|C|D|16"},
        {"SetMyOpenPos", [&](Server& s) { return s.Fire_SetMyOpenPos(1, 2, a.get(), b.get(), 5, 6, 7); }, 36,
         "I4 I4 BSTR BSTR R8 R8 R8", "1|2|A|B|5|6|7"},
        {"SetMyClosePos",
         [&](Server& s) { return s.Fire_SetMyClosePos(1, 2, a.get(), b.get(), 5, 6, 7, 45000, c.get(), d.get()); },
         37, "I4 I4 BSTR BSTR R8 R8 R8 DATE BSTR BSTR", "1|2|A|B|5|6|7|45000|C|D"},
        {"OrderCancelSucceeded", [&](Server& s) { return s.Fire_OrderCancelSucceeded(a.get()); }, 38, "BSTR", "A"},
        {"OrderCancelFailed", [&](Server& s) { return s.Fire_OrderCancelFailed(a.get()); }, 39, "BSTR", "A"},
        {"OrderMoveSucceeded", [&](Server& s) { return s.Fire_OrderMoveSucceeded(a.get()); }, 40, "BSTR", "A"},
        {"OrderMoveFailed", [&](Server& s) { return s.Fire_OrderMoveFailed(a.get()); }, 41, "BSTR", "A"},
    };
    auto sink = Advise();
    for (const EventCase& event : cases) {
        SCOPED_TRACE(event.name);
        // Cleared for each event, so that the size check below means exactly one call per firing.
        sink->calls.clear();
        EXPECT_EQ(S_OK, event.fire(*server.get()));
        ASSERT_EQ(1u, sink->calls.size());
        const Call& call = sink->calls[0];
        EXPECT_EQ(event.dispid, call.dispid);
        EXPECT_TRUE(call.asExpected);
        EXPECT_EQ(event.types, call.types);
        EXPECT_EQ(event.values, call.values);
        // Compares addresses, not contents: no text the sink received may be one of the six
        // originals.
        for (BSTR text : call.texts)
            for (BSTR original : {a.get(), b.get(), c.get(), d.get(), e.get(), f.get()})
                EXPECT_NE(original, text) << "each sink gets copies of the texts";
    }
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(EventFiringTest, ANullTextArrivesAsABstrHoldingNull)
{
    // The null pointer must come in a variant of type VT_BSTR, not in an empty variant, and must
    // leave the arguments around it in place.
    auto sink = Advise();
    EXPECT_EQ(S_OK, server->Fire_Disconnected(nullptr));
    EXPECT_EQ(S_OK, server->Fire_AddTick(nullptr, 1, 2, 3, nullptr, 0));
    ASSERT_EQ(2u, sink->calls.size());
    EXPECT_EQ("BSTR", sink->calls[0].types);
    EXPECT_EQ("<null>", sink->calls[0].values);
    EXPECT_EQ("<null>|1|2|3|<null>|0", sink->calls[1].values);
}

TEST_F(EventFiringTest, DaysBeforeExpiryCountsFromNowInUtcAndNeverBelowZero)
{
    EXPECT_EQ(-1.0, zxcln::DaysBeforeExpiry(0.0, 45000.0));
    // Half a day past expiry is cut to 0, not reported as -0.5, so that -1 can only mean that
    // there is no expiry.
    EXPECT_EQ(0.0, zxcln::DaysBeforeExpiry(44999.5, 45000.0));
    EXPECT_EQ(0.0, zxcln::DaysBeforeExpiry(45000.0, 45000.0));
    EXPECT_EQ(2.25, zxcln::DaysBeforeExpiry(45002.25, 45000.0));
    EXPECT_EQ(1.0, zxcln::DaysBeforeExpiry(1.0, 0.0)) << "only an expiry of exactly 0.0 means none";

    SYSTEMTIME utc;
    GetSystemTime(&utc);
    DATE now = 0.0;
    SystemTimeToVariantTime(&utc, &now);
    // Allows two seconds, written as a fraction of a day, for the clock moving on between the two
    // readings.
    EXPECT_NEAR(now, zxcln::CurrentUtcDate(), 2.0 / 86400.0);

    auto sink = Advise();
    Bstr text(L"X");
    const DATE expiry = now + 10.5;
    ASSERT_EQ(S_OK, server->Fire_AddSymbol(0, 1, text.get(), text.get(), text.get(), text.get(), 0, 1, 1, 1,
                                           text.get(), text.get(), expiry, 0));
    ASSERT_EQ(1u, sink->calls.size());
    double passedExpiry = 0, days = 0;
    // Skips twelve fields and reads the thirteenth and fourteenth; skipped fields do not count in
    // sscanf's result, hence 2. A skipped field must have at least one character, which is why the
    // texts above are "X" and not empty.
    ASSERT_EQ(2, sscanf(sink->calls[0].values.c_str(), "%*[^|]|%*[^|]|%*[^|]|%*[^|]|%*[^|]|%*[^|]|%*[^|]|%*[^|]|"
                                                        "%*[^|]|%*[^|]|%*[^|]|%*[^|]|%lf|%lf",
                        &passedExpiry, &days));
    EXPECT_NEAR(expiry, passedExpiry, 1e-3) << "passed on unchanged";
    // The tolerance is about 86 seconds, ample for the time between taking now and firing and for
    // the value being printed with ten digits.
    EXPECT_NEAR(10.5, days, 1e-3);
}

TEST_F(EventFiringTest, OnlyConnectionEventsReportThatNobodyListens)
{
    // No sink is advised yet. All four firings succeed, but only the first two write a line.
    EXPECT_EQ(S_OK, server->Fire_Connected());
    EXPECT_EQ(S_OK, server->Fire_Disconnected(nullptr));
    EXPECT_EQ(S_OK, server->Fire_OrderCancelFailed(nullptr));
    EXPECT_EQ(S_OK, server->Fire_AddTick(nullptr, 0, 0, 0, nullptr, 0));
    const std::vector<std::string> expected = {"ERROR : No listeners for connect event",
                                               "ERROR : No listeners for disconnect event"};
    EXPECT_EQ(expected, LogLines());

    // An unadvised sink leaves its slot: the array is not empty any more.
    DWORD cookie = 0;
    auto sink = Advise(&cookie);
    ASSERT_EQ(S_OK, point->Unadvise(cookie));
    EXPECT_EQ(S_OK, server->Fire_Connected());
    EXPECT_EQ(S_OK, server->Fire_Disconnected(nullptr));
    EXPECT_TRUE(sink->calls.empty());
    // Unchanged after two more firings: an array that holds only an empty slot does not count as
    // having no listeners.
    EXPECT_EQ(expected, LogLines());
}

TEST_F(EventFiringTest, AFailingSinkDoesNotStopDeliveryAndStaysAdvised)
{
    auto first = Advise();
    auto second = Advise();
    first->answer = E_FAIL;
    std::vector<std::string> order;
    first->during = [&] { order.push_back("first"); };
    second->during = [&] { order.push_back("second"); };
    Bstr symbol(L"SBER");
    // The second round is what shows that the failing sink was not dropped. Two rounds of two
    // events to two sinks make the eight entries expected below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(S_OK, server->Fire_UpdateBidAsk(symbol.get(), i, 2, 1, 1, 1, 1));
        EXPECT_EQ(S_OK, server->Fire_Connected());
    }
    const std::vector<std::string> expected = {"first", "second", "first", "second",
                                               "first", "second", "first", "second"};
    EXPECT_EQ(expected, order);
}

// Which lines a sink's answer writes, event by event.
TEST_F(EventFiringTest, FailingSinksWriteTheClientLogLinesOfTheirEvent)
{
    char message[512];
    // The system's text depends on the language of the machine, so the expected line is built with
    // the library's own function instead of a fixed text.
    zxcln::HresultMessage(E_FAIL, message, sizeof message);
    // Each failure writes two lines, the first with "(null)" in place of the message and the
    // second with the message itself.
    const std::string failure1 = kFailure + "(null) ]";
    const std::string failure2 = kFailure + message + " ]";
    const std::string connection = "ERROR : Error while firing Connected event ";
    // The numbers appear with six decimals, so the 101.5 and 3 fired below become 101.500000 and
    // 3.000000.
    const std::string trade = "ERROR : clientside code failed to process trade: [SBER, 1234567 , 101.500000, 3.000000]";
    Bstr symbol(L"SBER"), tradeno(L"1234567");

    struct Case {
        const char* name;
        HRESULT answer;
        std::function<HRESULT(Server&)> fire;
        std::vector<std::string> lines;
    };
    // S_FALSE is a success code but not S_OK, and it separates two kinds of check. AddTick writes
    // its trade line for any answer other than S_OK, while the connection events write only for
    // real failures. OrderFailed and UpdateQuote write nothing even then.
    const Case cases[] = {
        {"Connected fails", E_FAIL, [](Server& s) { return s.Fire_Connected(); }, {connection, failure1, failure2}},
        {"Disconnected fails", E_FAIL, [](Server& s) { return s.Fire_Disconnected(nullptr); },
         {connection, failure1, failure2}},
        {"Connected S_FALSE", S_FALSE, [](Server& s) { return s.Fire_Connected(); }, {}},
        {"AddTick fails", E_FAIL,
         [&](Server& s) { return s.Fire_AddTick(symbol.get(), 45000, 101.5, 3, tradeno.get(), 1); },
         {failure1, failure2, trade}},
        {"AddTick S_FALSE", S_FALSE,
         [&](Server& s) { return s.Fire_AddTick(symbol.get(), 45000, 101.5, 3, tradeno.get(), 1); }, {trade}},
        {"OrderCancelSucceeded fails", E_FAIL, [](Server& s) { return s.Fire_OrderCancelSucceeded(nullptr); },
         {failure1, failure2}},
        {"OrderCancelFailed fails", E_FAIL, [](Server& s) { return s.Fire_OrderCancelFailed(nullptr); },
         {failure1, failure2}},
        {"OrderMoveSucceeded fails", E_FAIL, [](Server& s) { return s.Fire_OrderMoveSucceeded(nullptr); },
         {failure1, failure2}},
        {"OrderMoveFailed fails", E_FAIL, [](Server& s) { return s.Fire_OrderMoveFailed(nullptr); },
         {failure1, failure2}},
        {"OrderMoveFailed S_FALSE", S_FALSE, [](Server& s) { return s.Fire_OrderMoveFailed(nullptr); }, {}},
        {"OrderFailed fails", E_FAIL, [](Server& s) { return s.Fire_OrderFailed(1, nullptr, nullptr); }, {}},
        {"UpdateQuote fails", E_FAIL,
         [](Server& s) {
             return s.Fire_UpdateQuote(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
         },
         {}},
    };
    auto sink = Advise();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink->answer = c.answer;
        // The log grows through the whole loop, so only the lines after this position belong to
        // the current case.
        const size_t before = LogLines().size();
        EXPECT_EQ(S_OK, c.fire(*server.get())) << "a sink's failure is not the firing's";
        const std::vector<std::string> lines = LogLines();
        EXPECT_EQ(c.lines, std::vector<std::string>(lines.begin() + before, lines.end()));
    }
}

TEST_F(EventFiringTest, MessageOfAnHresultFallsBackWhenTheSystemHasNone)
{
    struct Case {
        HRESULT hr;
        const char* text;
    };
    // Codes from 0x80040200 to 0x8004FFFF are shown as their distance from 0x80040200: 0x80040265
    // gives 0x65, which is 101, and 0x8004FFFF gives 65535 - 512 = 65023. Codes outside that range
    // are printed in hexadecimal.
    const Case cases[] = {
        {static_cast<HRESULT>(0x80040200), "IDispatch error #0"},
        {static_cast<HRESULT>(0x80040265), "IDispatch error #101"},
        {static_cast<HRESULT>(0x8004FFFF), "IDispatch error #65023"},
        {static_cast<HRESULT>(0x8ABC1234), "Unknown error 0x8ABC1234"},
        {static_cast<HRESULT>(0x800501FF), "Unknown error 0x800501FF"},
    };
    for (const Case& c : cases) {
        char text[512];
        zxcln::HresultMessage(c.hr, text, sizeof text);
        EXPECT_STREQ(c.text, text) << std::hex << c.hr;
    }
    char text[512];
    zxcln::HresultMessage(E_OUTOFMEMORY, text, sizeof text);
    const std::string system = text;
    // Only the shape of the text is checked, because the wording comes from the system and varies
    // with its language.
    EXPECT_FALSE(system.empty());
    EXPECT_EQ(std::string::npos, system.find_first_of("\r\n")) << "the system's text without its line break";
    EXPECT_EQ(std::string::npos, system.find("Unknown error"));
}

TEST_F(EventFiringTest, SinksUnadvisedDuringAnEventArePassedOverAndNewOnesWait)
{
    // The three sinks fill the slots in the order they are advised: self first, removesLater
    // second, later third. The test depends on that order.
    DWORD selfCookie = 0, laterCookie = 0;
    auto self = Advise(&selfCookie);
    auto removesLater = Advise();
    auto later = Advise(&laterCookie);
    ComPtr<comkit::NoLockObject<FakeSink>> added;
    // Empties the first slot while the firing stands on it; the sinks behind it must still get
    // their turn.
    self->during = [&] { EXPECT_EQ(S_OK, point->Unadvise(selfCookie)); };
    removesLater->during = [&] {
        EXPECT_EQ(S_OK, point->Unadvise(laterCookie));
        // Advises one new sink at most, however often the handler runs.
        if (!added)
            added = Advise();  // fills the first empty slot, behind this one
    };

    EXPECT_EQ(S_OK, server->Fire_Connected());
    EXPECT_EQ(1u, self->calls.size());
    EXPECT_EQ(1u, removesLater->calls.size());
    EXPECT_TRUE(later->calls.empty()) << "unadvised before its turn";
    EXPECT_TRUE(added->calls.empty()) << "its slot was passed already";

    // The handler must not run again, since its cookie is used up and a second Unadvise would fail
    // the check inside it.
    removesLater->during = nullptr;
    EXPECT_EQ(S_OK, server->Fire_Connected());
    EXPECT_EQ(1u, self->calls.size());
    EXPECT_EQ(2u, removesLater->calls.size());
    // The new sink gets its first event only now, from the slot that self left.
    EXPECT_EQ(1u, added->calls.size());
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(EventFiringTest, AHandlerMayDropTheLastReferenceToTheFiringObject)
{
    auto first = Advise();
    auto second = Advise();
    // The interface pointers are dropped and the smart pointer detached, so that raw stands for
    // the one remaining reference and the release inside the handler is really the last.
    point.Reset();
    container.Reset();
    Server* raw = server.Detach();
    first->during = [&] {
        // Checks that the object is still there when the handler starts, so the count of 1 at the
        // end comes from the release.
        EXPECT_EQ(0, theServersDestroyed);
        raw->GetUnknown()->Release();  // the user's last reference
    };
    // Once this returns the object is gone; the checks below read only the sinks and the counter.
    EXPECT_EQ(S_OK, raw->Fire_Connected());
    EXPECT_EQ(1u, first->calls.size());
    EXPECT_EQ(1u, second->calls.size()) << "delivery went on after the release";
    EXPECT_EQ(1, theServersDestroyed) << "gone once the firing ended";
    // The remaining reference is the test's own, so the connection point has given its one back.
    EXPECT_EQ(1u, zxtest::RefCount(second->GetUnknown())) << "its sinks released with it";
}

TEST_F(EventFiringTest, ATextThatCannotBeCopiedEndsTheFiringWithOutOfMemory)
{
    // A text whose length prefix claims almost 2 GB: its copy cannot be
    // allocated in a 32-bit process.
    struct {
        DWORD bytes;
        // Has to follow the length directly, because a BSTR points at its first character and its
        // byte count sits in the four bytes before it. The prefix claims 2147483640 bytes where
        // there are only two characters, so hugeText may be passed on but never read to its
        // claimed length.
        wchar_t text[2];
    } huge = {0x7FFFFFF8u, {L'x', 0}};
    BSTR hugeText = huge.text;
    auto first = Advise();
    auto second = Advise();
    Bstr portfolio(L"P");
    // The huge text is the third argument, so the arguments before it can be copied and the
    // failure comes part way through. Neither sink may be called with an incomplete set.
    EXPECT_EQ(E_OUTOFMEMORY,
              server->Fire_AddTrade(portfolio.get(), portfolio.get(), hugeText, 1, 2, 45000, portfolio.get()));
    EXPECT_TRUE(first->calls.empty());
    EXPECT_TRUE(second->calls.empty());
    // A firing that failed must leave the sinks connected and the object usable.
    EXPECT_EQ(S_OK, server->Fire_OrderCancelSucceeded(portfolio.get())) << "later events go as before";
    EXPECT_EQ(1u, second->calls.size());
}

}  // namespace
