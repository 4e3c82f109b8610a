// The feed object in this process against a stand-in server program: its
// tables and lookups, COM setup and teardown, Start and Stop, the
// connection listener with the symbol step and the automatic reconnect,
// and that no sink or timer reaches a feed that is gone. The feed's timers
// are recorded instead of started, and fired by the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ami_data_feed.h"
#include "bstr.h"
#include "fake_server.h"
#include "feed_timers.h"
#include "plugin_log.h"
#include "plugin_test_support.h"
#include "plugin_settings.h"
#include "test_support.h"
#include "text_convert.h"

using clienttest::FakeServer;
using clienttest::FakeServerRegistration;
using comkit::Bstr;
using comkit::ComPtr;

namespace {

struct Timer {
  UINT_PTR id;
  UINT elapse;
  TIMERPROC procedure;
};
// File-level because RecordStart is a free function with no fixture to write to. RecordStart fills
// it; TakeTimers and SetUp empty it.
std::vector<Timer> startedTimers;
// Keeps the order of the ends, and is emptied only by SetUp, so tests compare it as a whole.
std::vector<UINT_PTR> endedTimers;

UINT_PTR RecordStart(UINT elapse, TIMERPROC procedure) {
  // The id is never 0, which SetTimer returns for failure. It counts the timers not yet taken: the
  // first is 100 and the second 101, and after TakeTimers the count starts at 100 again.
  const UINT_PTR id = 100 + startedTimers.size();
  startedTimers.push_back({id, elapse, procedure});
  return id;
}

void RecordEnd(UINT_PTR id) {
  endedTimers.push_back(id);
}

// The byte has a literal of its own because a hex escape takes every hex digit after it: in
// "\xD1EX" the E would become part of the number.
const char kCyrillicEs[] = "\xD1";

class FeedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }

  void SetUp() override {
    startedTimers.clear();
    endedTimers.clear();
    // Set before a feed exists, since a server already in session makes TotalConstruct ask for a
    // timer.
    theFeedTimerStarter = RecordStart;
    theFeedTimerEnder = RecordEnd;
    thePluginSettings = PluginSettings();
    thePluginSettings.host = "127.0.0.1";
    thePluginSettings.port = 9001;
    thePluginSettings.login = "ivan";
    thePluginSettings.password = "pw";
    logPath = zxtest::MakeTempFolder("ami-feed") + "\\ZarnoPlugin.log";
    thePluginLog = new CPluginLog(logPath);
  }
  void TearDown() override {
    // The feed goes first, while the log it writes to still exists; the pointer is then cleared so
    // that it does not dangle.
    feed.reset();
    delete thePluginLog;
    thePluginLog = nullptr;
  }

  // A feed set up against the stand-in, the calls of the setup taken.
  void Construct() {
    // A failing ASSERT here leaves only Construct, not the test that called it.
    feed.reset(new CAmiDataFeed);
    ASSERT_EQ(S_OK, feed->TotalConstruct());
    server().TakeCalls();
  }
  FakeServer& server() { return *registration.server; }
  // Valid from TotalConstruct until Stop(true) or TotalFinalized, which let go of nConnectionLstn.
  ZarnoDts::CConnectionListener& listener() { return *feed->nConnectionLstn.get(); }

  // Takes the timers asked for since the last call.
  std::vector<Timer> TakeTimers() {
    std::vector<Timer> taken;
    taken.swap(startedTimers);
    return taken;
  }
  // The one timer asked for since the last call.
  Timer OneTimer() {
    // A function that returns a value cannot use ASSERT, so a missing timer comes back with a null
    // procedure, and Fire then stops at its own check.
    const std::vector<Timer> timers = TakeTimers();
    EXPECT_EQ(1u, timers.size());
    return timers.empty() ? Timer{0, 0, nullptr} : timers[0];
  }
  static void Fire(const Timer& timer) {
    ASSERT_NE(nullptr, timer.procedure);
    // Called as the system calls a timer procedure, with no window. The id is passed on so that
    // the procedure can end its own timer.
    timer.procedure(nullptr, WM_TIMER, timer.id, 0);
  }
  // Connected and the symbol step run: a feed in session.
  void ConnectAndRunSymbolStep() {
    // Up starts the symbol step's timer, and OneTimer expects it to be the only one, so timers of
    // earlier steps must be taken before. The GetSymbols request of the step is dropped from the
    // recorded calls.
    server().Up();
    Fire(OneTimer());
    server().TakeCalls();
  }
  bool Logged(const std::string& message) {
    // Reads the log file again on each call and compares whole messages, so trailing blanks as in
    // "request posted.. " count.
    for (const std::string& m : plugintest::LogMessages(logPath))
      if (m == message) return true;
    return false;
  }

  FakeServerRegistration registration;
  std::unique_ptr<CAmiDataFeed> feed;
  std::string logPath;
};

TEST_F(FeedTest, StartsNotConnectedWithTheFixedTablesAndIsTheProcessFeed) {
  EXPECT_EQ(nullptr, TheFeed());
  // The constructor alone registers the feed as the process feed; no TotalConstruct is needed for
  // that.
  feed.reset(new CAmiDataFeed);
  EXPECT_EQ(feed.get(), TheFeed());
  // This value stands for not connected; Disconnected sets it again, and a connect changes it to
  // 0.
  EXPECT_EQ(0x30000000, feed->mStatusCode);
  EXPECT_EQ("", feed->GetStatusText());
  EXPECT_FALSE(feed->mScmControl || feed->mZxDataSource || feed->mZxDataSource2 ||
               feed->nConnectionLstn || feed->nTradesLstn || feed->nQuotesLstn ||
               feed->nPortfolioLstn || feed->nSymbolsSink || feed->nMapSymbolsSink ||
               feed->nTradesSink || feed->nBarsSink);
  EXPECT_EQ(0, feed->mLastOrderId);
  EXPECT_EQ(nullptr, feed->mInfoSite);
  EXPECT_EQ(nullptr, feed->mImportLabel);
  // Code page 1251 bytes; three names carry the Cyrillic ES as third letter.
  const std::string mi = std::string("MI") + kCyrillicEs + "EX ";
  // Just the names built from mi have the Cyrillic letter. "MICEX Derivatives" and "MICEX
  // Currency" are Latin throughout, though they look alike on screen.
  const std::vector<std::pair<std::string, std::string>> markets = {
      {"EQ", mi + "Equities & Bonds"},
      {"FOB", "MICEX Derivatives"},
      {"RTS_FUT", "FORTS"},
      {"CETS", "MICEX Currency"}};
  // The order is part of the check, because FindMarket returns an index into this table and
  // MarketName takes one.
  EXPECT_EQ(markets, feed->mMarkets);
  const std::vector<std::string> groups = {mi + "Equities", mi + "Bonds",   "FORTS Futures",
                                           "FORTS Options",  "RTS Standard", "RUSIDX",
                                           "MICEX Currency"};
  EXPECT_EQ(groups, feed->mGroups);
  feed.reset();
  EXPECT_EQ(nullptr, TheFeed());
}

TEST_F(FeedTest, LookupsCompareExactly) {
  feed.reset(new CAmiDataFeed);
  // A different case, a mere prefix, a trailing blank and an empty code each give -1.
  const struct {
    const char* code;
    int index;
  } markets[] = {{"EQ", 0},       {"FOB", 1},  {"RTS_FUT", 2},   {"CETS", 3},
                 {"rts_fut", -1}, {"RTS", -1}, {"RTS_FUT ", -1}, {"", -1}};
  for (const auto& c : markets) EXPECT_EQ(c.index, feed->FindMarket(c.code)) << c.code;
  const struct {
    std::string name;
    int index;
  } groups[] = {{"RUSIDX", 5},
                {std::string("MI") + kCyrillicEs + "EX Bonds", 1},
                {"MICEX Bonds", -1},
                {"MICEX Currency", 6},
                {"rusidx", -1}};
  for (const auto& c : groups) EXPECT_EQ(c.index, feed->FindGroup(c.name)) << c.name;
  EXPECT_EQ("FORTS", feed->MarketName(2));
  // The last of equal entries wins.
  feed->mGroups.push_back("RUSIDX");
  // The seven fixed groups hold indexes 0 to 6, so the added one is 7, while the first RUSIDX
  // stays at 5.
  EXPECT_EQ(7, feed->FindGroup("RUSIDX"));
}

TEST_F(FeedTest, AServerInSessionConnectsDuringSetupAndTheSymbolStepAsksForTheDirectory) {
  // Set before TotalConstruct, so adding the listener is enough to bring the feed into session and
  // no connect call is made.
  server().connected = true;
  feed.reset(new CAmiDataFeed);
  ASSERT_EQ(S_OK, feed->TotalConstruct());
  EXPECT_TRUE(feed->mScmControl && feed->mZxDataSource && feed->mZxDataSource2 &&
              feed->nConnectionLstn && feed->nTradesLstn && feed->nQuotesLstn &&
              feed->nPortfolioLstn);
  EXPECT_EQ((std::vector<std::string>{"AddConnectionListener"}), server().TakeCalls());
  EXPECT_EQ(0, feed->mStatusCode);
  EXPECT_EQ(Utils::ToNarrow(L"Соединение установлено"), feed->GetStatusText());
  const Timer step = OneTimer();
  // The directory request is left to a timer with no wait instead of being sent while the server's
  // call is still running, which is why GetSymbols is missing from the calls above.
  EXPECT_EQ(0u, step.elapse);
  EXPECT_EQ(&CAmiDataFeed::GetSymbols, step.procedure);

  Fire(step);
  EXPECT_EQ((std::vector<std::string>{"GetSymbols"}), server().TakeCalls());
  // The reply goes to the sink that fills the feed's directory, not to the import's nSymbolsSink.
  EXPECT_EQ(static_cast<IZxSymbols*>(feed->nMapSymbolsSink.get()), server().symbolsSink.get());
  // A system timer repeats until it is killed, so a step that left its timer running would ask for
  // the directory again and again.
  EXPECT_EQ((std::vector<UINT_PTR>{step.id}), endedTimers) << "the step ends its own timer";
  EXPECT_TRUE(TakeTimers().empty());
  EXPECT_TRUE(Logged("GetSymbols: request posted.. "));
  EXPECT_TRUE(Logged("TotalConstruct: construct successfully finished.. "));
}

TEST_F(FeedTest, ADisconnectRunsTheSymbolStepUnlessItEndsASessionWithADirectory) {
  const struct {
    const wchar_t* reason;  // null: a null BSTR
    bool cached, reconnect, finalize;
    UINT elapse;
    bool reconnectTimer;
  } cases[] = {
      {nullptr, false, false, false, 0, false},
      {L"Connection refused", false, false, false, 0, false},
      {L"disconnected by user.", true, true, false, 0, false},
      {L"disconnected by user.", true, false, true, 0, false},
      {L"Connection lost", true, false, false, 3000, true},
  };
  Construct();
  for (const auto& c : cases) {
    // The flags are set by hand for each row. Only a cached directory with neither request pending
    // leads to the reconnect timer; the other rows get the symbol step at once.
    listener().symbolsCached = c.cached;
    listener().reconnectRequested = c.reconnect;
    listener().finalizeRequested = c.finalize;
    feed->mStatusCode = 0;
    Bstr reason(c.reason);
    EXPECT_EQ(S_OK, listener().Disconnected(reason.get()));
    EXPECT_EQ(0x30000000, feed->mStatusCode);
    EXPECT_EQ(c.reason ? Utils::ToNarrow(c.reason) : "", feed->GetStatusText());
    const Timer timer = OneTimer();
    EXPECT_EQ(c.elapse, timer.elapse) << reason.ToNarrow();
    EXPECT_EQ(c.reconnectTimer ? &ReconnectTimerProc : &CAmiDataFeed::GetSymbols, timer.procedure);
    // Puts the wait back to 3000, so that no row depends on the waits used up by an earlier one.
    feed->mReconnect.Reset();
  }
  // A null reason is logged as empty text, which leaves the blank at the end.
  EXPECT_TRUE(Logged("CConnectionListener: disconnected, reason "));
  EXPECT_TRUE(Logged("CConnectionListener: disconnected, reason Connection lost"));
}

TEST_F(FeedTest, AUserReconnectGoesThroughTheDisconnectAndStartsOnce) {
  Construct();
  ConnectAndRunSymbolStep();
  listener().symbolsCached = true;
  listener().reconnectRequested = true;
  feed->Stop(false);
  // Stop only asks for the disconnect. The connect has to wait until the server reports the
  // session's end.
  EXPECT_EQ((std::vector<std::string>{"disconnect"}), server().TakeCalls());
  server().Down(L"disconnected by user.");
  const Timer step = OneTimer();
  EXPECT_EQ(0u, step.elapse);
  // The same step that otherwise asks for the directory connects here, because reconnectRequested
  // is set. It clears the flag, so a later disconnect does not start the feed once more.
  Fire(step);
  EXPECT_EQ((std::vector<std::string>{"connect 127.0.0.1:9001 ivan"}), server().TakeCalls());
  EXPECT_FALSE(listener().reconnectRequested);
  EXPECT_TRUE(TakeTimers().empty()) << "no automatic reconnect besides";
}

// A connection that keeps failing (a wrong password after a reconnect) is
// tried again after growing waits and then no more, with a log line; a
// user's Start and a successful connect begin the count again.
TEST_F(FeedTest, TheAutomaticReconnectBacksOffAndEnds) {
  Construct();
  ConnectAndRunSymbolStep();
  listener().symbolsCached = true;
  // Each wait doubles the last up to 60000: after 48000 the double would be 96000, so the limit
  // applies.
  const UINT waits[] = {3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000, 60000, 60000};
  for (UINT wait : waits) {
    // The first Down ends the session; each later one is the failure of the connect that the last
    // retry sent.
    server().Down(L"Not authorized");
    const Timer retry = OneTimer();
    EXPECT_EQ(wait, retry.elapse);
    EXPECT_EQ(&ReconnectTimerProc, retry.procedure);
    Fire(retry);
    EXPECT_EQ((std::vector<std::string>{"connect 127.0.0.1:9001 ivan"}), server().TakeCalls());
  }
  server().Down(L"Not authorized");
  EXPECT_TRUE(TakeTimers().empty()) << "the attempts are used up";
  EXPECT_TRUE(Logged("CConnectionListener: no automatic reconnect after 10 failed attempts; "
                     "reconnect from the status menu or the settings"));

  feed->Start();
  server().TakeCalls();
  server().Down(L"Not authorized");
  EXPECT_EQ(3000u, OneTimer().elapse) << "a user's Start begins anew";
  server().Down(L"Not authorized");
  // The timer of 3000 was never fired, yet the wait has grown: the count goes up when a disconnect
  // asks for a wait, not when the connect is sent.
  EXPECT_EQ(6000u, OneTimer().elapse);
  server().Up();
  // Up has started the symbol step's timer; it is taken here so that OneTimer sees just the retry.
  TakeTimers();
  server().Down(L"Connection lost");
  EXPECT_EQ(3000u, OneTimer().elapse) << "a connect begins anew";
}

// Stop's calls to the server program let the server's calls in: by then no
// entry whose cache is being destroyed may be reachable.
TEST_F(FeedTest, StopUnsubscribesWithNoCacheEntryLeftReachable) {
  Construct();
  ConnectAndRunSymbolStep();
  feed->mBarCaches["GAZP"].reset(new BarCache(10, 60));
  feed->mBarCaches["SBER"].reset(new BarCache(10, 60));
  feed->mRecentInfos["SBER"].size = 192;
  feed->mPortfolios.push_back("DEMO01");
  size_t reachable = 0;
  server().duringRemove = [&] {
    // Adds up over all the remove calls, so a total of 0 means that both maps were empty at each
    // of them.
    reachable += feed->mBarCaches.size() + feed->mRecentInfos.size();
  };
  feed->Stop(false);
  EXPECT_EQ(0u, reachable);
  // Trades are unsubscribed symbol by symbol, then quotes and portfolios, and the disconnect comes
  // last.
  EXPECT_EQ((std::vector<std::string>{"RemoveTradesListener GAZP", "RemoveTradesListener SBER",
                                      "RemoveQuoteListener(1)", "RemovePortfolioListener",
                                      "disconnect"}),
            server().TakeCalls());
  EXPECT_TRUE(feed->mBarCaches.empty() && feed->mRecentInfos.empty() && feed->mPortfolios.empty());
  EXPECT_FALSE(listener().finalizeRequested);
  const std::vector<std::string> log = plugintest::LogMessages(logPath);
  // The setup and the symbol step have logged before, so only the six entries of Stop are
  // compared.
  const std::vector<std::string> tail(log.end() - 6, log.end());
  EXPECT_EQ((std::vector<std::string>{
                "Stop: RemoveTradesListener for GAZP", "Stop: RemoveTradesListener for SBER",
                "Stop: RemoveQuoteListener for SBER", "Stop: RemovePortfolioListener for DEMO01",
                "Stop: internal cache released..", "Stop: disconnect request posted.."}),
            tail);
}

TEST_F(FeedTest, StopWithFinalizeLeavesTheServerProgramAndASecondFinalizeDoesNothing) {
  Construct();
  ConnectAndRunSymbolStep();
  feed->mSymbolDirectory["GAZP"].indexFlag = 0;
  feed->Stop(true);
  // The listener is removed before the disconnect and once more after it.
  EXPECT_EQ((std::vector<std::string>{"RemoveConnectionListener", "disconnect",
                                      "RemoveConnectionListener"}),
            server().TakeCalls());
  EXPECT_TRUE(server().connectionListeners.empty());
  EXPECT_TRUE(feed->mSymbolDirectory.empty());
  EXPECT_FALSE(feed->mScmControl || feed->mZxDataSource || feed->nConnectionLstn ||
               feed->nTradesLstn || feed->nQuotesLstn || feed->nPortfolioLstn);
  EXPECT_TRUE(feed->mZxDataSource2) << "kept until the destructor";
  EXPECT_EQ(0, feed->TotalFinalized());
  // With the data source released, Start and Stop must get by without it and make no calls.
  feed->Start();
  feed->Stop(false);
  EXPECT_TRUE(server().TakeCalls().empty()) << "nothing is left to call";
}

TEST_F(FeedTest, EachRequestGetsAFreshSinkAndTheOlderOneStillReachesTheFeed) {
  Construct();
  ComPtr<ZarnoDts::CBarsSink> first = feed->CreateBarsSink();
  ComPtr<ZarnoDts::CBarsSink> second = feed->CreateBarsSink();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  // The member holds only the newest sink. The older one lives on through its own reference, as it
  // would for a server that has yet to answer it.
  EXPECT_EQ(second.get(), feed->nBarsSink.get());
  EXPECT_EQ(feed.get(), first->Owner());
  EXPECT_EQ(feed.get(), second->Owner());
  EXPECT_TRUE(feed->CreateTradesSink() && feed->CreateSymbolsSink() && feed->CreateMapSymbolsSink());
  EXPECT_EQ(feed.get(), feed->nTradesSink->Owner());
  for (const char* line : {"Symbols Sink successfully created",
                           "Symbols Sink(for cache) successfully created",
                           "CTrades Sink successfully created", "CBars Sink successfully created"})
    EXPECT_TRUE(Logged(line)) << line;
}

// The server program may hold any sink past the feed's end (a request not
// yet answered, a listener it has not dropped): such a sink finds no feed.
TEST_F(FeedTest, SinksHeldPastTheFeedNeverReachIt) {
  Construct();
  ComPtr<ZarnoDts::CConnectionListener> connection = feed->nConnectionLstn;
  ComPtr<ZarnoDts::CTradesListener> trades = feed->nTradesLstn;
  ComPtr<ZarnoDts::CQuotesListener> quotes = feed->nQuotesLstn;
  ComPtr<ZarnoDts::CZxPortfolioListener> portfolio = feed->nPortfolioLstn;
  // Replaced in nBarsSink by the next line, so the feed no longer holds it; it must lose its owner
  // all the same.
  ComPtr<ZarnoDts::CBarsSink> olderBars = feed->CreateBarsSink();
  ComPtr<ZarnoDts::CBarsSink> bars = feed->CreateBarsSink();
  ComPtr<ZarnoDts::CTradesSink> history = feed->CreateTradesSink();
  ComPtr<ZarnoDts::CSymbolsSink> import = feed->CreateSymbolsSink();
  ComPtr<ZarnoDts::CMapSymbolsSink> directory = feed->CreateMapSymbolsSink();
  feed->TotalFinalized();
  feed.reset();
  for (const FeedOwned* sink : std::vector<const FeedOwned*>{
           connection.get(), trades.get(), quotes.get(), portfolio.get(), olderBars.get(),
           bars.get(), history.get(), import.get(), directory.get()})
    EXPECT_EQ(nullptr, sink->Owner());
  TakeTimers();
  Bstr reason(L"late");
  // A late call still succeeds for the server, but changes nothing and asks for no timer.
  EXPECT_EQ(S_OK, connection->Disconnected(reason.get()));
  EXPECT_EQ(S_OK, connection->Connected());
  EXPECT_TRUE(TakeTimers().empty()) << "no timer for a feed that is gone";
}

TEST_F(FeedTest, TimersPendingAtTheFeedsEndAreEndedAndFindNoFeed) {
  Construct();
  server().Up();
  const Timer step = OneTimer();
  // With a directory cached, the Down below asks for the reconnect timer while the symbol step's
  // timer is still unfired, so two are pending.
  listener().symbolsCached = true;
  server().Down(L"Connection lost");
  const Timer retry = OneTimer();
  feed->TotalFinalized();
  // Drops the calls made by the finalize, so the last check sees only what the fired timers would
  // send.
  server().TakeCalls();
  feed.reset();
  EXPECT_EQ((std::vector<UINT_PTR>{step.id, retry.id}), endedTimers);
  // Had the system delivered them anyway, they would do nothing.
  Fire(step);
  Fire(retry);
  EXPECT_TRUE(server().TakeCalls().empty());
}

TEST(ReconnectBackoffTest, WaitsDoubleUpToAMinuteForTenAttempts) {
  ReconnectBackoff backoff;
  std::vector<UINT> waits;
  // Two calls more than there are attempts: a wait of 0 means that no further attempt is due, and
  // it stays 0 until Reset.
  for (int i = 0; i < 12; ++i) waits.push_back(backoff.NextWait());
  EXPECT_EQ((std::vector<UINT>{3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000, 60000,
                               60000, 0, 0}),
            waits);
  backoff.Reset();
  EXPECT_EQ(3000u, backoff.NextWait());
}

}  // namespace
