// The automation object ZxServer in one process, against a stand-in server
// program: identity, client settings and ConfigureClient, connect with its
// log folder check and log rotation, ConfigureServer's answer, versions,
// error information, connection news (also for an object created while the
// connection is up), subscriptions shared through the proxy, release
// while calls come in, and aggregation by an outer object.
#include <gtest/gtest.h>

#include <windows.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "aggregating_outer.h"
#include "aggregation.h"
#include "automation_support.h"
#include "registry.h"
#include "client_profile.h"
#include "event_recorder.h"
#include "fake_server.h"
#include "logger.h"
#include "test_support.h"
#include "zx_server.h"
#include "zx_server_support.h"

using clienttest::EventRecorder;
using clienttest::FakeServerRegistration;
using comkit::Bstr;
using comkit::ComPtr;
using Server = zxcln::ZxServer;

namespace {

// Googletest takes ownership of the environment and sets it up before the first test, so nothing
// here may delete it.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new zxtest::Apartment);

using Events = std::vector<std::string>;

std::string Description(IErrorInfo* info)
{
    Bstr text;
    info->GetDescription(text.put());
    // A null description is kept apart from an empty one, since an object that has not failed yet
    // answers null.
    return text.IsNull() ? "<null>" : text.ToNarrow();
}

std::string ThreadError()
{
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it. Each failure can therefore
    // be read once, and a second call without a new error gives "(none)".
    if (GetErrorInfo(0, info.put()) != S_OK || !info)
        return "(none)";
    Bstr source;
    info->GetSource(source.put());
    return source.ToNarrow() + ": " + Description(info.get());
}

// The connection is down at the start, unlike in the portfolio tests; a test that needs it calls
// Up. SetUp also gives each test a temporary folder and drops the calls that creating the object
// made.
class ZxServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = Make();
        ASSERT_TRUE(server);
        folder = zxtest::MakeTempFolder("client");
        fake.server->TakeCalls();
    }
    void TearDown() override
    {
        server.Reset();
        Utils::CloseLogger();
    }

    ComPtr<comkit::Object<Server>> Make() { return clienttest::MakeServer(); }

    // An IDispatch-only sink advised on object's _IZxClient point.
    ComPtr<comkit::Object<EventRecorder>> Advise(Server* object) { return clienttest::AdviseRecorder(object); }

    HRESULT Configure(const std::string& text)
    {
        Bstr params = Bstr::FromNarrow(text.c_str());
        return server->ConfigureClient(params.get());
    }

    HRESULT Connect()
    {
        // The password is a distinctive text so that the log test can search for a part of it.
        Bstr host(L"127.0.0.1"), login(L"demo"), password(L"s3cret-Pass");
        return server->connect(host.get(), 4001, login.get(), password.get());
    }

    // The name also matches rotated logs, so this lists the current log together with the older
    // ones, while Log reads just the current one.
    std::vector<std::string> Logs() { return zxtest::ListFiles(folder, "zarnocom2-cli.log"); }
    std::string Log() { return zxtest::ReadFile(folder + "\\zarnocom2-cli.log"); }

    // Declared before the object so that it is destroyed after it: a release still calls the
    // server program to drop registrations.
    FakeServerRegistration fake;
    ComPtr<comkit::Object<Server>> server;
    std::string folder;
    Bstr gazp{L"GAZP"};
};

TEST_F(ZxServerTest, AnswersItsInterfacesAndStartsWithTheProfileSettings)
{
    const IID* answered[] = {&IID_IUnknown,         &IID_IZxServer,          &IID_IZarnoComVersion,
                             &IID_ISupportErrorInfo, &IID_IErrorInfo,         &IID_IDispatch,
                             &IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_IConnectionPointContainer};
    for (const IID* iid : answered) {
        ComPtr<IUnknown> face;
        EXPECT_EQ(S_OK, server->QueryInterface(*iid, face.put_void())) << comkit::GuidText(*iid).c_str();
    }
    ComPtr<IUnknown> none;
    // IZxConnection is not among the object's faces and must be refused, which shows that
    // QueryInterface does not simply accept every id.
    EXPECT_EQ(E_NOINTERFACE, server->QueryInterface(IID_IZxConnection, none.put_void()));
    ComPtr<IDispatch> dispatch;
    ComPtr<IZxServer> main;
    server->QueryInterface(IID_IDispatch, dispatch.put_void());
    server->QueryInterface(IID_IZxServer, main.put_void());
    // IZxServer is itself an IDispatch interface, so both requests must give the same pointer; a
    // second IDispatch base answering here would lead scripts to another face.
    EXPECT_EQ(static_cast<IUnknown*>(main.get()), static_cast<IUnknown*>(dispatch.get()));
    EXPECT_EQ(S_OK, server->InterfaceSupportsErrorInfo(IID_IZxServer));
    // S_FALSE is the answer for an interface without rich errors, even though the object
    // implements it.
    EXPECT_EQ(S_FALSE, server->InterfaceSupportsErrorInfo(IID_IZarnoComVersion));

    std::string profile;
    ASSERT_EQ(zxcln::ProfileResult::kOk, zxcln::ProfileFolder(profile));
    // Seven is the length of "Molvane", the last part of the folder's path.
    EXPECT_EQ("Molvane", profile.substr(profile.size() - 7));
    EXPECT_EQ((Utils::ParameterMap{{"CalcPlannedPos", "yes"}, {"logFilePath", profile}, {"logLevel", "2"}}),
              server->Parameters());
    // The log in the profile folder exists as soon as the object does, before any connect.
    EXPECT_TRUE(zxtest::FileExists(profile + "\\zarnocom2-cli.log"));

    GUID guid;
    EXPECT_EQ(S_OK, server->GetGUID(&guid));
    EXPECT_TRUE(IsEqualGUID(CLSID_ZxServer, guid));
    // The object is its own IErrorInfo, and nothing has failed on it yet.
    EXPECT_EQ("<null>", Description(server.get()));
}

TEST_F(ZxServerTest, ConfigureClientStoresOnlyItemsOfKeyAndValue)
{
    const Utils::ParameterMap initial = server->Parameters();
    EXPECT_EQ(S_OK, Configure(""));
    EXPECT_EQ(initial, server->Parameters());
    // Three items, one of them stored: "a=b=c" has two equals signs and "x" has none, so both are
    // dropped, while "=" splits into an empty key with an empty value.
    EXPECT_EQ(S_OK, Configure("a=b=c;x;="));
    Utils::ParameterMap expected = initial;
    expected[""] = "";
    EXPECT_EQ(expected, server->Parameters());
    // Blanks around key and value are cut off, the case of a value stays as written, and an
    // unknown key is kept. New items are merged into the earlier ones, so the entry with the empty
    // key is still expected.
    EXPECT_EQ(S_OK, Configure(" logLevel = 5 ;CalcPlannedPos=YES;Mine=kept"));
    expected["logLevel"] = "5", expected["CalcPlannedPos"] = "YES", expected["Mine"] = "kept";
    EXPECT_EQ(expected, server->Parameters());
}

TEST_F(ZxServerTest, NullParameterSetsAreRefusedWithTheirOwnFreshErrorObject)
{
    Bstr file = Bstr::FromNarrow(("logFilePath=" + folder + "\\nowhere").c_str());
    ASSERT_EQ(S_OK, server->ConfigureClient(file.get()));
    // The folder does not exist, so connect fails and leaves an error object on the thread. The
    // test takes it now and compares its text after two later failures.
    EXPECT_EQ(E_FAIL, Connect());
    ComPtr<IErrorInfo> earlier;
    ASSERT_EQ(S_OK, GetErrorInfo(0, earlier.put()));

    EXPECT_EQ(E_FAIL, server->ConfigureClient(nullptr));
    EXPECT_EQ("zxcln::ZxServer: paramsSet is null ptr, use emply string like no params", ThreadError());
    EXPECT_EQ(E_FAIL, server->ConfigureServer(nullptr));
    EXPECT_EQ("zxcln::ZxServer: paramsSet is null ptr, use emply string like no params", ThreadError());
    // Had the object handed out one shared error object, this text would by now be that of the
    // null parameter. The object itself, asked below, does describe its latest failure.
    EXPECT_EQ("ZxServer::connect: parameter LogPath is a not valid directory..", Description(earlier.get()))
        << "a text a caller holds stays as it was";
    EXPECT_EQ("paramsSet is null ptr, use emply string like no params", Description(server.get()));
    EXPECT_TRUE(fake.server->TakeCalls().empty());
}

TEST_F(ZxServerTest, ConnectRefusesALogFolderThatIsNotADirectory)
{
    zxtest::WriteFile(folder + "\\a-file", "x");
    const std::string refused[] = {folder + "\\missing", folder + "\\a-file", ""};
    for (const std::string& path : refused) {
        ASSERT_EQ(S_OK, Configure("CalcPlannedPos=no;logFilePath=" + path));
        EXPECT_EQ(E_FAIL, Connect()) << path;
        EXPECT_EQ("zxcln::ZxServer: ZxServer::connect: parameter LogPath is a not valid directory..", ThreadError());
        EXPECT_FALSE(server->PlannedPositions()) << "applied before the folder test";
        ASSERT_EQ(S_OK, Configure("CalcPlannedPos=Yes"));
    }
    // The folder is checked before anything is sent, so a refused connect leaves no trace at the
    // server program or in the folder.
    EXPECT_TRUE(fake.server->TakeCalls().empty()) << "no call to the server program";
    EXPECT_TRUE(zxtest::ListFiles(folder, "zarnocom2").empty()) << "nothing written";
}

TEST_F(ZxServerTest, ConnectStartsANewLogAndKeepsEveryOlderOne)
{
    ASSERT_EQ(S_OK, Configure("logLevel=5;logFilePath=" + folder));
    ASSERT_EQ(S_OK, Connect());
    // The first connect finds the folder empty and has nothing to rotate.
    EXPECT_EQ((Events{"connect 127.0.0.1:4001 demo"}), fake.server->TakeCalls());
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("INFO : ZarnoCOM client module (v2.2.116.1020) logging started.."));
    EXPECT_NE(std::string::npos, log.find("INFO : logging level is set to 5 value."));
    EXPECT_NE(std::string::npos, log.find("INFO : Trying connect to 127.0.0.1:4001 using login demo"));
    EXPECT_EQ(std::string::npos, log.find("s3cret")) << "the password is never logged";

    // Within one second: each rotation finds a name of its own.
    ASSERT_EQ(S_OK, Connect());
    ASSERT_EQ(S_OK, Connect());
    // Three connects leave the current log and two rotated ones. A rotated name built from the
    // time in seconds alone would collide here and lose a log.
    EXPECT_EQ(3u, Logs().size());

    fake.server->connectResult = E_INVALIDARG;
    EXPECT_EQ(E_INVALIDARG, Connect()) << "the server program's answer";
}

TEST_F(ZxServerTest, LevelThatIsNoNumberWritesNothing)
{
    ASSERT_EQ(S_OK, Configure("logLevel=abc;logFilePath=" + folder));
    // A level that cannot be read does not stop the connect; it only silences the log, including
    // the start line that level 5 writes.
    ASSERT_EQ(S_OK, Connect());
    EXPECT_EQ("", Log());
}

TEST_F(ZxServerTest, ConfigureServerAnswersWhatTheServerProgramSaid)
{
    Bstr params(L"pingTimeout=10");
    EXPECT_EQ(S_OK, server->ConfigureServer(params.get()));
    EXPECT_EQ("pingTimeout=10", fake.server->lastConfigure);
    fake.server->configureResult = E_FAIL;
    // The result comes from the server program unchanged, as the text did on the way out.
    EXPECT_EQ(E_FAIL, server->ConfigureServer(params.get()));
}

TEST_F(ZxServerTest, VersionsOfTheClientAndOfTheServerProgram)
{
    INT parts[4] = {};
    EXPECT_EQ(S_OK, server->GetZxClientVersion(&parts[0], &parts[1], &parts[2], &parts[3]));
    EXPECT_EQ((std::vector<INT>{2, 2, 116, 1020}), std::vector<INT>(parts, parts + 4));
    Bstr text;
    EXPECT_EQ(S_OK, server->GetZxClientVersionString(text.put()));
    // The version string separates its parts with commas, whereas the log's start line writes the
    // same numbers with dots.
    EXPECT_EQ("2,2,116,1020", text.ToNarrow());
    EXPECT_EQ(S_OK, server->GetServerVersionString(text.put()));
    EXPECT_EQ("2,2,116,1020", text.ToNarrow());
    INT server_parts[4] = {};
    EXPECT_EQ(S_OK, server->GetServerVersion(&server_parts[0], &server_parts[1], &server_parts[2], &server_parts[3]));
    EXPECT_EQ(1020, server_parts[3]);
}

TEST_F(ZxServerTest, ConnectionNewsSetTheFlagAndFireEvents)
{
    auto events = Advise(server.get());
    // Starting from VARIANT_TRUE shows that the call really writes its answer: a method that left
    // the variable alone would fail the next check.
    VARIANT_BOOL up = VARIANT_TRUE;
    EXPECT_EQ(S_OK, server->IsConnected(&up));
    EXPECT_EQ(VARIANT_FALSE, up);
    fake.server->Up();
    EXPECT_EQ(S_OK, server->IsConnected(&up));
    EXPECT_EQ(VARIANT_TRUE, up);

    // Created while the connection is up: it knows at once.
    auto second = Make();
    EXPECT_EQ(S_OK, second->IsConnected(&up));
    EXPECT_EQ(VARIANT_TRUE, up);
    // The recorder is advised after the object already knew of the connection, so it never sees a
    // "1()"; its first event is the loss below.
    auto secondEvents = Advise(second.get());

    fake.server->Down(L"gone");
    EXPECT_EQ(S_OK, server->IsConnected(&up));
    EXPECT_EQ(VARIANT_FALSE, up);
    EXPECT_EQ((Events{"1()", "2(8)=gone"}), events->Take());
    EXPECT_EQ((Events{"2(8)=gone"}), secondEvents->Take());
    // The connection is already down, yet the news fires again, and a null reason arrives as a
    // null string instead of an empty one.
    fake.server->Down(nullptr);
    EXPECT_EQ((Events{"2(8)=<null>"}), events->Take());
}

TEST_F(ZxServerTest, TwoObjectsShareOneRegistrationPerSymbolAndDisconnectDropsTheirs)
{
    fake.server->Up();
    auto second = Make();
    auto events = Advise(server.get()), secondEvents = Advise(second.get());
    EXPECT_EQ(E_INVALIDARG, server->ListenTicks(nullptr));
    ASSERT_EQ(S_OK, server->ListenTicks(gazp.get()));
    ASSERT_EQ(S_OK, server->ListenTicks(gazp.get()));
    ASSERT_EQ(S_OK, second->ListenTicks(gazp.get()));
    ASSERT_EQ(S_OK, server->ListenQuotes(gazp.get()));
    // Three ListenTicks calls from two objects lead to one registration, because the proxy in this
    // process counts the listeners of a symbol. Books and portfolios are registered per object
    // instead.
    EXPECT_EQ(1u, fake.server->Count("AddTradesListener GAZP"));

    ZxTick tick;
    ZeroMemory(&tick, sizeof tick);
    tick.price = 101, tick.tradeno = -5, tick.action = 1;
    fake.server->PushTicks("GAZP", &tick, 1);
    // The trade number -5 travels as a string, the 8 near the end, so that scripts get all 64
    // bits.
    EXPECT_EQ((Events{"5(8 7 5 5 8 3)=GAZP"}), events->Take());
    EXPECT_EQ((Events{"5(8 7 5 5 8 3)=GAZP"}), secondEvents->Take());

    fake.server->TakeCalls();
    // Only the quotes had no other listener, so only their registration is removed; the tick
    // registration goes with the second object's CancelTicks. Its repeated cancel answers S_OK and
    // sends nothing.
    EXPECT_EQ(S_OK, server->disconnect());
    EXPECT_EQ((Events{"RemoveQuoteListener GAZP", "disconnect"}), fake.server->TakeCalls())
        << "the second object still listens to GAZP's ticks";
    fake.server->PushTicks("GAZP", &tick, 1);
    EXPECT_TRUE(events->Take().empty());
    EXPECT_EQ(1u, secondEvents->Take().size());
    EXPECT_EQ(S_OK, second->CancelTicks(gazp.get()));
    EXPECT_EQ(S_OK, second->CancelTicks(gazp.get()));
    EXPECT_EQ((Events{"RemoveTradesListener GAZP"}), fake.server->TakeCalls());
}

TEST_F(ZxServerTest, ReleaseCutsTheObjectOffBeforeItCallsOut)
{
    fake.server->Up();
    ASSERT_EQ(S_OK, server->ListenTicks(gazp.get()));
    auto events = Advise(server.get());
    fake.server->TakeCalls();
    // Connection news that arrive while the release waits for the server
    // program reach nothing of the object.
    fake.server->duringRemove = [&] { fake.server->Down(L"late"); };
    // The callback reports a lost connection while RemoveTradesListener is running. The connection
    // listener is removed only after that call, as the expected order shows, so the news still
    // arrives and must find the object already cut off.
    server.Reset();
    fake.server->duringRemove = nullptr;
    EXPECT_TRUE(events->Take().empty());
    EXPECT_EQ((Events{"RemoveTradesListener GAZP", "RemoveConnectionListener"}), fake.server->TakeCalls());
}

TEST_F(ZxServerTest, HandlerMayReleaseTheLastReferenceDuringAnEvent)
{
    auto events = Advise(server.get());
    // The handler drops the only reference the test holds while the event is being fired. The
    // firing has to keep the object alive until the handler returns, or Up would go on in freed
    // memory.
    events->during = [&] { server.Reset(); };
    fake.server->Up();
    EXPECT_FALSE(server);
    EXPECT_EQ((Events{"1()"}), events->Take());
}

// An outer object aggregates ZxServer through the class factory the DLL
// serves: it reaches every face through the inner unknown, each face answers
// the outer's identity, calls (also a script's, through IDispatch) work, an
// event holds the whole aggregate while it fires, and the outer's last
// release frees the inner.
TEST_F(ZxServerTest, AnOuterObjectAggregatesItAndOwnsItsLifetime)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, comkit::AggregatableClassFactory<Server>::Create(factory.put()));
    bool destroyed = false;
    // The outer starts with one reference, which the test owns through a raw pointer. The event
    // handler further down gives it back, and destroyed then tells whether the outer has gone.
    auto* outer = new zxtest::AggregatingOuter(&destroyed);
    ASSERT_EQ(S_OK, outer->Aggregate([&](IUnknown* self, void** inner) {
        // COM allows an object to be created as part of an outer one only through IID_IUnknown:
        // this returns the inner's own unknown, the one face that does not delegate to the outer.
        return factory->CreateInstance(self, IID_IUnknown, inner);
    }));
    const IID* faces[] = {&IID_IZxServer,          &IID_IZarnoComVersion,   &IID_IDispatch,
                          &IID_ISupportErrorInfo,  &IID_IProvideClassInfo2, &IID_IConnectionPointContainer};
    for (const IID* iid : faces) {
        ComPtr<IUnknown> face, identity;
        ASSERT_EQ(S_OK, outer->QueryInterface(*iid, face.put_void())) << comkit::GuidText(*iid).c_str();
        ASSERT_EQ(S_OK, face->QueryInterface(IID_IUnknown, identity.put_void()));
        EXPECT_EQ(static_cast<IUnknown*>(outer), identity.get()) << comkit::GuidText(*iid).c_str();
    }
    // The faces were counted on the outer and released at the end of each round. Just the test's
    // reference is left, so the inner holds none on its outer; such a reference would keep both
    // alive for good.
    EXPECT_EQ(1u, outer->Refs());

    ComPtr<IZxServer> main;
    ASSERT_EQ(S_OK, outer->QueryInterface(IID_IZxServer, main.put_void()));
    VARIANT_BOOL up = VARIANT_TRUE;
    EXPECT_EQ(S_OK, main->IsConnected(&up));
    EXPECT_EQ(VARIANT_FALSE, up);
    ComPtr<IDispatch> script;
    ASSERT_EQ(S_OK, outer->QueryInterface(IID_IDispatch, script.put_void()));
    LPOLESTR name = const_cast<LPOLESTR>(L"GetZxClientVersionString");
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(S_OK, script->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    DISPPARAMS none = {};
    VARIANT result;
    VariantInit(&result);
    // The method's string output parameter becomes the result of the script call. The VARIANT then
    // owns the string, and VariantClear frees it.
    ASSERT_EQ(S_OK, script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
    ASSERT_EQ(VT_BSTR, result.vt);
    EXPECT_EQ(std::wstring(L"2,2,116,1020"), result.bstrVal);
    VariantClear(&result);

    // IZxServer is a base of the implementation class, so the face can be cast back to it even
    // though its QueryInterface answers for the outer.
    auto events = Advise(static_cast<Server*>(main.get()));
    main.Reset();
    script.Reset();
    // The two faces have to be released first, so that the Release in the handler is the last one.
    // Advising the recorder added no reference to the outer either.
    EXPECT_EQ(1u, outer->Refs());
    events->during = [&] {
        outer->Release();
        EXPECT_FALSE(destroyed) << "the firing holds the aggregate";
    };
    fake.server->Up();
    // The outer died inside Up, right after the firing let go of it, so the pointer must not be
    // used from here on.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ((Events{"1()"}), events->Take());
    fake.server->Down(L"gone");
    EXPECT_TRUE(events->Take().empty());
}

TEST(ClientRegistryLevel, OnlyA32BitValueNamedExactlyLogLevelCounts)
{
    // The registry ignores case when it looks up a value, so LOGLEVEL is ruled out only by
    // comparing the stored name exactly; its 4 leaves the default 2. 0x34 is the character "4",
    // which makes the last case the text "4" with the wrong type.
    const struct {
        const char* name;
        DWORD type;
        DWORD value;
        int level;
    } cases[] = {{nullptr, 0, 0, 2}, {"LOGLEVEL", REG_DWORD, 4, 2}, {"logLevel", REG_DWORD, 4, 4},
                 {"logLevel", REG_SZ, 0x34, 2}};
    for (const auto& c : cases) {
        // The key is deleted before each case. To the registry LOGLEVEL and logLevel are one
        // value, and writing over it could keep the earlier spelling of the name.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Molvane\\zarnocom");
        if (c.name) {
            HKEY key;
            // This needs the right to write under HKEY_LOCAL_MACHINE. The test removes the whole
            // key again at the end, including whatever the machine had stored there before.
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Molvane\\zarnocom", 0, nullptr, 0,
                                                     KEY_WRITE, nullptr, &key, nullptr));
            RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(&c.value), sizeof c.value);
            RegCloseKey(key);
        }
        EXPECT_EQ(c.level, zxcln::RegistryLogLevel()) << (c.name ? c.name : "no key");
    }
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Molvane\\zarnocom");
}

}  // namespace

// Books: one registration per object and symbol straight at the server
// program; every change fires the whole book as rows pairing the i-th bid
// with the i-th ask, the shorter side filled with zeros.
TEST_F(ZxServerTest, BookSubscriptionFiresTheWholeBookAsNumberedRows)
{
    auto events = Advise(server.get());
    EXPECT_EQ(E_INVALIDARG, server->ListenBidAsks(nullptr));
    EXPECT_EQ(E_INVALIDARG, server->CancelBidAsks(nullptr));
    // Refused without a connection: nothing stays, a later call tries again.
    EXPECT_EQ(E_FAIL, server->ListenBidAsks(gazp.get()));
    fake.server->Up();
    // Going up has fired the connection event, which would otherwise appear among the book's rows.
    events->Take();
    events->TakeValues();
    ASSERT_EQ(S_OK, server->ListenBidAsks(gazp.get()));
    ASSERT_EQ(S_OK, server->ListenBidAsks(gazp.get()));
    auto second = Make();
    auto secondEvents = Advise(second.get());
    ASSERT_EQ(S_OK, second->ListenBidAsks(gazp.get()));
    // The three calls are the refused attempt, this object's registration and the second object's
    // own. The repeated ListenBidAsks added none.
    EXPECT_EQ((Events{"AddBidsListener GAZP", "AddBidsListener GAZP", "AddBidsListener GAZP"}),
              fake.server->TakeCalls());

    ZxBidAsk bids[3] = {{101, 1}, {100, 2}, {99, 3}}, asks[2] = {{102, 4}, {103, 5}};
    // A row holds the symbol, row index, row count, bid price and amount, then ask price and
    // amount. The count is the longer side: with 1 bid and 2 asks, row 1 of 2 reads "0 0 103 5".
    struct Case {
        LONG nbids, nasks;
        std::vector<std::string> rows;
    } cases[] = {
        {3, 1, {"GAZP 0 3 101 1 102 4", "GAZP 1 3 100 2 0 0", "GAZP 2 3 99 3 0 0"}},
        {1, 2, {"GAZP 0 2 101 1 102 4", "GAZP 1 2 0 0 103 5"}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        fake.server->PushBook("GAZP", bids, c.nbids, asks, c.nasks);
        EXPECT_EQ(c.rows, events->TakeValues()) << c.nbids << " bids, " << c.nasks << " asks";
        const Events kinds(c.rows.size(), "4(8 3 3 5 5 5 5)=GAZP");
        EXPECT_EQ(kinds, events->Take());
        EXPECT_EQ(c.rows.size(), secondEvents->Take().size());
    }

    EXPECT_EQ(S_OK, server->CancelBidAsks(gazp.get()));
    EXPECT_EQ(S_OK, server->CancelBidAsks(gazp.get()));
    EXPECT_EQ((Events{"RemoveBidsListener GAZP"}), fake.server->TakeCalls());
    fake.server->PushBook("GAZP", bids, 1, asks, 1);
    EXPECT_TRUE(events->Take().empty());
    EXPECT_EQ(1u, secondEvents->Take().size());
    // The release of an object drops its book registrations too.
    second.Reset();
    // The call list was emptied after the first object's cancel, so this one removal belongs to
    // the second object's release.
    EXPECT_EQ(1u, fake.server->Count("RemoveBidsListener GAZP"));
}

// Trade history and bars go out with the caller's arguments and come back as
// rows; an empty reply still answers with one row of row count 0.
TEST_F(ZxServerTest, HistoryRepliesFireNumberedRowsAndAnEmptyReplyFiresOneZeroRow)
{
    auto events = Advise(server.get());
    // The connection is never brought up in this test: unlike the subscriptions for books and
    // portfolios, requests for history pass through without it.
    ASSERT_EQ(S_OK, server->GetTrades(gazp.get(), 45000.5, 2));
    EXPECT_EQ((Events{"GetTrades GAZP 45000.5 2"}), fake.server->TakeCalls());
    ASSERT_TRUE(fake.server->tradesSink);
    ZxTick ticks[2];
    ZeroMemory(ticks, sizeof ticks);
    ticks[0] = {45000.25, 101.5, 10, -5, 1, 0};
    ticks[1] = {45000.75, 102, 20, 0, 2, 7};
    EXPECT_EQ(S_OK, fake.server->tradesSink->SetTrades(gazp.get(), ticks, 2));
    EXPECT_EQ(S_OK, fake.server->tradesSink->SetTrades(gazp.get(), ticks, 0));
    // Doubles are printed with six significant digits, so 45000.25 reads 45000.2 and 45000.75
    // reads 45000.8. The row for the empty reply has a null trade number, which sets it apart from
    // the second tick's real number 0. The tick's last field is not passed on.
    EXPECT_EQ((Events{"0 2 GAZP 45000.2 101.5 10 -5 1", "1 2 GAZP 45000.8 102 20 0 2",
                      "0 0 GAZP 0 0 0 <null> 1"}),
              events->TakeValues());
    EXPECT_EQ(Events(3, "15(3 3 8 7 5 5 8 3)=GAZP"), events->Take());

    // Tick bars are refused by the client itself, before the server program is asked.
    EXPECT_EQ(E_NOTIMPL, server->GetBars(gazp.get(), ZxBarInterval_Tick, 45000, 10));
    EXPECT_TRUE(fake.server->TakeCalls().empty());
    Bstr lkoh(L"LKOH");
    ASSERT_EQ(S_OK, server->GetBars(gazp.get(), ZxBarInterval_1Min, 45000, 10));
    ASSERT_EQ(S_OK, server->GetBars(lkoh.get(), static_cast<ZxBarInterval>(5), 45001, 3));
    EXPECT_EQ((Events{"GetBars GAZP 1 45000 10", "GetBars LKOH 5 45001 3"}), fake.server->TakeCalls());
    // Replies of both requests on the one shared sink, in the server's order.
    ZxBar bar = {45001, 1, 2, 0.5, 1.5, 100, 7};
    // The replies come in the opposite order of the requests. That works with one sink because
    // each reply names its symbol and interval, and the empty one still carries both into its row.
    EXPECT_EQ(S_OK, fake.server->barsSink->SetBars(lkoh.get(), 5, &bar, 1));
    EXPECT_EQ(S_OK, fake.server->barsSink->SetBars(gazp.get(), 1, nullptr, 0));
    EXPECT_EQ((Events{"0 1 LKOH 5 45001 1 2 0.5 1.5 100 7", "0 0 GAZP 1 0 0 0 0 0 0 0"}), events->TakeValues());
    EXPECT_EQ((Events{"6(3 3 8 3 7 5 5 5 5 5 5)=LKOH", "6(3 3 8 3 7 5 5 5 5 5 5)=GAZP"}), events->Take());

    // A refused request answers the server program's result.
    fake.server->requestResult = E_FAIL;
    EXPECT_EQ(E_FAIL, server->GetTrades(gazp.get(), 0, 1));
    EXPECT_EQ(E_FAIL, server->GetBars(gazp.get(), ZxBarInterval_1Min, 0, 1));
}

// The directory and the portfolio list fire one row per record and nothing
// for an empty reply.
TEST_F(ZxServerTest, DirectoryAndPortfolioListFireOneRowPerRecord)
{
    auto events = Advise(server.get());
    ASSERT_EQ(S_OK, server->GetSymbols());
    ASSERT_EQ(S_OK, server->GetPrortfolioList());
    EXPECT_EQ((Events{"GetSymbols", "GetPortfolioList"}), fake.server->TakeCalls());

    Bstr shortName(L"Gazprom"), longName(L"Gazprom PJSC"), type(L"S"), exch(L"MOEX");
    ZxSymbol symbols[2];
    // Fields not set below stay zero or null; the expiry text is one of them and shows as <null>
    // in the rows.
    ZeroMemory(symbols, sizeof symbols);
    symbols[0].symbol = gazp.get(), symbols[0].short_name = shortName.get(), symbols[0].long_name = longName.get();
    symbols[0].type = type.get(), symbols[0].sec_exch_name = exch.get();
    symbols[0].decimals = 2, symbols[0].lot_size = 10, symbols[0].punkt = 1, symbols[0].step = 0.01;
    // Only pointers are copied, so both records borrow the same strings, whose owners above must
    // live until SetSymbols returns.
    symbols[1] = symbols[0];
    EXPECT_EQ(S_OK, fake.server->symbolsSink->SetSymbols(symbols, 2));
    EXPECT_EQ(S_OK, fake.server->symbolsSink->SetSymbols(nullptr, 0));
    const Events values = events->TakeValues();
    // A fatal check, because the lines below index both elements.
    ASSERT_EQ(2u, values.size());
    // The firing adds the days before expiry (-1: none) after the expiry.
    EXPECT_EQ("0 2 GAZP Gazprom Gazprom PJSC S 2 10 1 0.01 <null> MOEX 0 -1 0", values[0]);
    EXPECT_EQ("1 2 GAZP Gazprom Gazprom PJSC S 2 10 1 0.01 <null> MOEX 0 -1 0", values[1]);
    EXPECT_EQ(Events(2, "20(3 3 8 8 8 8 3 3 5 5 8 8 7 5 5)=GAZP"), events->Take());

    Bstr main(L"MAIN"), second(L"SPOT");
    ZxPortfolioEntry entries[2];
    ZeroMemory(entries, sizeof entries);
    entries[0] = {main.get(), exch.get(), 1};
    entries[1] = {second.get(), exch.get(), 2};
    EXPECT_EQ(S_OK, fake.server->portfolioListSink->SetPortfolioList(entries, 2));
    EXPECT_EQ(S_OK, fake.server->portfolioListSink->SetPortfolioList(nullptr, 0));
    EXPECT_EQ((Events{"0 2 MAIN MOEX 1", "1 2 SPOT MOEX 2"}), events->TakeValues());
    // The last argument has type 16, a signed one-byte integer, while the counters before it are
    // 32-bit.
    EXPECT_EQ((Events{"32(3 3 8 8 16)=MAIN", "32(3 3 8 8 16)=SPOT"}), events->Take());
}

// A reply that arrives after its object has gone fires nothing and reaches
// nothing of the object.
TEST_F(ZxServerTest, RepliesAfterTheObjectWentFireNothing)
{
    auto events = Advise(server.get());
    ASSERT_EQ(S_OK, server->GetTrades(gazp.get(), 0, 1));
    ASSERT_EQ(S_OK, server->GetBars(gazp.get(), ZxBarInterval_1Min, 0, 1));
    ASSERT_EQ(S_OK, server->GetSymbols());
    ASSERT_EQ(S_OK, server->GetPrortfolioList());
    server.Reset();
    ZxTick tick;
    ZeroMemory(&tick, sizeof tick);
    ZxBar bar;
    ZeroMemory(&bar, sizeof bar);
    ZxSymbol symbol;
    ZeroMemory(&symbol, sizeof symbol);
    ZxPortfolioEntry entry;
    ZeroMemory(&entry, sizeof entry);
    EXPECT_EQ(S_OK, fake.server->tradesSink->SetTrades(gazp.get(), &tick, 1));
    // For trades and bars even an empty reply would fire a row, so both forms are tried. The
    // directory and the portfolio list fire nothing when empty, so only a reply with a record can
    // show anything there.
    EXPECT_EQ(S_OK, fake.server->tradesSink->SetTrades(gazp.get(), nullptr, 0));
    EXPECT_EQ(S_OK, fake.server->barsSink->SetBars(gazp.get(), 1, &bar, 1));
    EXPECT_EQ(S_OK, fake.server->barsSink->SetBars(gazp.get(), 1, nullptr, 0));
    EXPECT_EQ(S_OK, fake.server->symbolsSink->SetSymbols(&symbol, 1));
    EXPECT_EQ(S_OK, fake.server->portfolioListSink->SetPortfolioList(&entry, 1));
    EXPECT_TRUE(events->Take().empty());
}
