// The feed's market-data path in-process: the host's quotation calls on a
// feed linked to a stand-in for the server program's data source, whose
// history requests the test answers as the server program does.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ami_data_feed.h"
#include "bar_test_support.h"
#include "fake_server.h"
#include "host_quotes.h"
#include "plugin_log.h"
#include "plugin_settings.h"
#include "test_support.h"

namespace {

using clienttest::FakeServer;

template <class Sink>
comkit::ComPtr<Sink> MakeListener(const FeedLinkPtr& link) {
  comkit::ComPtr<comkit::Object<Sink>> made;
  comkit::MakeObject(made);
  made->SetOwner(link);
  return made.get();
}

ZxBar BarAt(const SYSTEMTIME& t, double price, double volume = 10) {
  ZxBar bar;
  std::memset(&bar, 0, sizeof bar);
  SYSTEMTIME copy = t;
  SystemTimeToVariantTime(&copy, &bar.datetime);
  bar.open = price - 0.5, bar.high = price + 1, bar.low = price - 1, bar.close = price;
  bar.volume = volume, bar.open_int = 99;
  return bar;
}

// The words of a recorded call ("GetBars SBER 1 46083.4 499").
std::vector<std::string> Words(const std::string& call) {
  std::istringstream in(call);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The stand-in, keeping the exact start time of the latest history request.
class MarketServer : public FakeServer {
 public:
  STDMETHODIMP GetBars(IZxBars* sink, BSTR symbol, LONG interval, DATE from, LONG count) override {
    since = from;
    return FakeServer::GetBars(sink, symbol, interval, from, count);
  }
  STDMETHODIMP GetTrades(IZxTrades* sink, BSTR symbol, DATE from, LONG count) override {
    since = from;
    return FakeServer::GetTrades(sink, symbol, from, count);
  }
  DATE since = 0;
};

DATE LocalNow() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  DATE now;
  SystemTimeToVariantTime(&local, &now);
  return now;
}

const double kOneSecond = 1.0 / 86400;

// A connected feed made as Init makes it, but linked to the stand-in, with
// its listeners and a log of its own.
class FeedMarketDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comkit::MakeObject(server);
    server->connected = true;
    feed.reset(new CAmiDataFeed());
    feed->mZxDataSource = static_cast<IZxDataSource*>(server.get());
    feed->nTradesLstn = MakeListener<ZarnoDts::CTradesListener>(feed->Link());
    feed->nQuotesLstn = MakeListener<ZarnoDts::CQuotesListener>(feed->Link());
    feed->mStatusCode = kFeedConnected;
    // The directory as the first connection fills it: the tests' tickers are
    // the server symbols' own names.
    Know("SBER", "SBER");
    Know("GAZP", "GAZP");
    thePluginSettings.logging = 1;
    logPath = zxtest::MakeTempFolder("ami-market") + "\\ZarnoPlugin.log";
    thePluginLog = new CPluginLog(logPath);
  }
  void TearDown() override {
    feed.reset();
    delete thePluginLog;
    thePluginLog = nullptr;
  }
  void Know(const char* ticker, const char* symbol) {
    HostStockInfo known;
    std::memset(&known, 0, sizeof known);
    std::strcpy(known.ticker, ticker);
    std::strcpy(known.alias, symbol);
    feed->mSymbolDirectory[ticker] = known;
  }
  int Quotes(const char* ticker, int periodicity, int lastValid) {
    return HostQuotesEx(ticker, periodicity, lastValid, int(host.size()), host.data());
  }
  // Answers the latest bar request with the bars in the given order.
  void AnswerBars(std::vector<ZxBar> bars, LONG interval = ZxBarInterval_1Min) {
    ASSERT_TRUE(server->barsSink);
    comkit::Bstr symbol(L"SBER");
    EXPECT_EQ(S_OK, server->barsSink->SetBars(symbol.get(), interval, bars.data(), LONG(bars.size())));
  }
  void PushTrades(std::vector<ZxTick> trades) { server->PushTicks("SBER", trades.data(), LONG(trades.size())); }
  bool LogHas(const std::string& message) {
    const std::string tail = ": " + message;
    for (const std::string& line : zxtest::ReadLines(logPath))
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }
  // The session ends (the server program drops its listeners) and the next
  // one begins.
  void Reconnect() {
    server->Down(L"lost");
    feed->Start();
    server->connected = true;
  }
  std::vector<HostQuotation> Cached(const char* symbol = "SBER") {
    BarCache* cache = feed->FindBarCache(symbol);
    return cache ? cache->bars : std::vector<HostQuotation>();
  }

  comkit::ComPtr<comkit::NoLockObject<MarketServer>> server;
  std::unique_ptr<CAmiDataFeed> feed;
  std::vector<HostQuotation> host = std::vector<HostQuotation>(500);
  std::string logPath;
};

}  // namespace

TEST_F(FeedMarketDataTest, AnEmptyHostArrayAsksForItsSizeLessOneAndGetsTheBarsOldestFirst) {
  EXPECT_EQ(0, Quotes("SBER", 60, -1)) << "nothing yet: the host keeps its records";
  ASSERT_EQ(1u, server->calls.size());
  const std::vector<std::string> call = Words(server->calls[0]);
  ASSERT_EQ(5u, call.size()) << server->calls[0];
  EXPECT_EQ("GetBars", call[0]);
  EXPECT_EQ("SBER", call[1]);
  EXPECT_EQ("1", call[2]);
  EXPECT_NEAR(LocalNow(), server->since, 2 * kOneSecond) << "since now";
  EXPECT_EQ("499", call[4]);
  EXPECT_TRUE(LogHas("AskBars: request posted SBER count: 499"));
  server->TakeCalls();

  // The reply lists the newest bar first.
  AnswerBars({BarAt(Time(2026, 3, 2, 10, 3), 3), BarAt(Time(2026, 3, 2, 10, 2), 2),
              BarAt(Time(2026, 3, 2, 10, 1), 1)});
  EXPECT_EQ(std::vector<std::string>{"AddTradesListener SBER"}, server->TakeCalls());
  EXPECT_TRUE(LogHas("SetBars: Subscription found SBER Interval: 60 sec"));
  ASSERT_EQ(3, Quotes("SBER", 60, -1));
  EXPECT_TRUE(server->calls.empty()) << "a symbol is asked once";
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(SameSecond(Time(2026, 3, 2, 10, 1 + i), ReadQuotationDate(host[size_t(i)]))) << i;
    EXPECT_EQ(float(i + 1), host[size_t(i)].close);
    EXPECT_EQ(float(i + 1) - 0.5f, host[size_t(i)].open);
    EXPECT_EQ(float(i + 2), host[size_t(i)].high);
    EXPECT_EQ(float(i), host[size_t(i)].low);
    EXPECT_EQ(10.0f, host[size_t(i)].volume);
    EXPECT_EQ(0.0f, host[size_t(i)].openInterest) << "the bar's open interest is not used";
    EXPECT_EQ(1u, host[size_t(i)].dateLow & 1) << "the plug-in's flag";
  }

  // Live trades go through the aggregator made from the newest bar.
  PushTrades({Trade(Time(2026, 3, 2, 10, 2, 30), 3.25, 4), Trade(Time(2026, 3, 2, 10, 3, 10), 5, 2)});
  ASSERT_EQ(4, Quotes("SBER", 60, 2));
  EXPECT_EQ(3.25f, host[2].close);
  EXPECT_EQ(14.0f, host[2].volume);
  EXPECT_TRUE(SameSecond(Time(2026, 3, 2, 10, 4), ReadQuotationDate(host[3])));
  EXPECT_EQ(2.0f, host[3].volume);
}

// The server program counts only back from a time (it refuses a negative
// count): the host's records are continued by asking for the periods from
// its last record to now, and what the reply repeats of them is left out.
TEST_F(FeedMarketDataTest, HostRecordsAreContinuedWithoutRepeatingThem) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  local.wMilliseconds = 0;
  // The host's last record ten minutes and a half ago, on the minute.
  int64_t seconds = SecondsSince1601(local) - 630;
  seconds -= seconds % 60;
  SYSTEMTIME last, older, newer;
  ASSERT_TRUE(SystemTimeFromSeconds(seconds, last));
  ASSERT_TRUE(SystemTimeFromSeconds(seconds - 60, older));
  ASSERT_TRUE(SystemTimeFromSeconds(seconds + 60, newer));
  host[0] = Bar(older, 1);
  host[1] = Bar(last, 2);
  EXPECT_EQ(2, Quotes("SBER", 60, 1)) << "the host's own records, copied back";
  const std::vector<std::string> call = Words(server->calls.at(0));
  EXPECT_NEAR(LocalNow(), server->since, 2 * kOneSecond) << "back from now";
  const int count = std::stoi(call[4]);
  EXPECT_TRUE(count == 12 || count == 13) << count << ": whole minutes to now, plus 2";
  EXPECT_TRUE(LogHas("AskBars: request posted SBER count: " + std::to_string(count)));

  // The reply, newest first, reaches back past the host's last record.
  AnswerBars({BarAt(newer, 3), BarAt(last, 20), BarAt(older, 10)});
  ASSERT_EQ(3, Quotes("SBER", 60, 1));
  EXPECT_EQ(1.0f, host[0].close);
  EXPECT_EQ(2.0f, host[1].close) << "the host's own record stays";
  EXPECT_EQ(3.0f, host[2].close);

  // A reply with nothing newer still starts the live trades on the host's
  // last record.
  Reconnect();
  ASSERT_EQ(3, Quotes("SBER", 60, 2));
  server->TakeCalls();
  AnswerBars({BarAt(newer, 30)});
  EXPECT_EQ(1u, server->Count("AddTradesListener SBER"));
  ZxTick trade = Trade(newer, 4, 5);
  trade.datetime -= 30 * kOneSecond;
  PushTrades({trade});
  ASSERT_EQ(3, Quotes("SBER", 60, 2));
  EXPECT_EQ(4.0f, host[2].close) << "merged into the host's last bar";
}

TEST_F(FeedMarketDataTest, APeriodicityWithoutItsOwnIntervalAsksForFiveMinutesButKeepsItsOwn) {
  Quotes("SBER", 120, -1);
  EXPECT_EQ("2", Words(server->calls.at(0))[2]);
  AnswerBars({BarAt(Time(2026, 3, 2, 10, 2), 1)}, ZxBarInterval_5Min);
  ASSERT_TRUE(feed->FindBarCache("SBER")->Aggregator());
  EXPECT_EQ(120, feed->FindBarCache("SBER")->intervalSeconds);
  PushTrades({Trade(Time(2026, 3, 2, 10, 2, 0), 2)});
  EXPECT_TRUE(SameSecond(Time(2026, 3, 2, 10, 4), ReadQuotationDate(Cached().back())));
}

TEST_F(FeedMarketDataTest, DailyBarsCarryNoTimeOfDay) {
  Quotes("SBER", 86400, -1);
  AnswerBars({BarAt(Time(2026, 3, 2, 18, 45, 10), 1)}, ZxBarInterval_Day);
  const SYSTEMTIME day = ReadQuotationDate(Cached().at(0));
  EXPECT_TRUE(SameSecond(Time(2026, 3, 2), day));
}

TEST_F(FeedMarketDataTest, OnlyTheNewestRecordsFitTheHostsArray) {
  host.resize(600);
  for (int i = 0; i < 600; ++i) host[size_t(i)] = Bar(Time(2026, 3, 2, 8 + i / 60, i % 60), float(i));
  feed->mStatusCode = kFeedNotConnected;
  EXPECT_EQ(600, Quotes("SBER", 60, 599)) << "not connected: no cache, the host keeps its own";
  EXPECT_TRUE(server->calls.empty());
  EXPECT_EQ(nullptr, feed->FindBarCache("SBER"));
  feed->mStatusCode = kFeedConnected;
  EXPECT_EQ(600, Quotes("SBER", 60, 599)) << "seeded with the host's 600";
  std::vector<HostQuotation> smaller(500);
  EXPECT_EQ(499, feed->CopyBars("SBER", 500, -1, smaller.data()));
  EXPECT_EQ(100.0f, smaller[0].close) << "the newest 500";
  EXPECT_EQ(599.0f, smaller[499].close);
  EXPECT_TRUE(LogHas("GetQuotes called: copy bars to ami side finished successfully, SBER, max size: 500, count: 500"));
}

TEST_F(FeedMarketDataTest, AnUnknownTickerKeepsTheHostsRecordsAndAsksNothing) {
  Know("Sberbank", "SBER");
  EXPECT_EQ(0, Quotes("NOSUCH", 60, -1));
  EXPECT_EQ(8, Quotes("NOSUCH", 60, 7));
  EXPECT_EQ(nullptr, HostRecentInfoOf("NOSUCH"));
  EXPECT_TRUE(server->calls.empty());
  Quotes("Sberbank", 60, -1);
  EXPECT_EQ("SBER", Words(server->calls.at(0))[1]) << "the directory's server symbol";
  feed.reset();
  EXPECT_EQ(3, Quotes("Sberbank", 60, 2)) << "no feed";
  EXPECT_EQ(nullptr, HostRecentInfoOf("Sberbank"));
}

// A reply to the request of a cache that Start dropped (a reconnect) must
// not land in the cache made after it: its bars would be there twice and
// the live trades subscribed twice, each trade then counted twice.
TEST_F(FeedMarketDataTest, AReplyMeantForADroppedCacheDoesNotLandInItsSuccessor) {
  Quotes("SBER", 60, -1);
  comkit::ComPtr<IZxBars> earlier = server->barsSink;
  Reconnect();
  Quotes("SBER", 60, -1);
  ASSERT_NE(earlier.get(), server->barsSink.get());
  server->TakeCalls();
  comkit::Bstr symbol(L"SBER");
  std::vector<ZxBar> bars = {BarAt(Time(2026, 3, 2, 10, 2), 2), BarAt(Time(2026, 3, 2, 10, 1), 1)};
  EXPECT_EQ(S_OK, earlier->SetBars(symbol.get(), 1, bars.data(), 2));
  EXPECT_TRUE(Cached().empty());
  EXPECT_TRUE(server->calls.empty()) << "no live trades for a stale reply";
  EXPECT_TRUE(LogHas("SetBars: reply of an earlier request dropped SBER"));
  AnswerBars(bars);
  EXPECT_EQ(2u, Cached().size());
  EXPECT_EQ(std::vector<std::string>{"AddTradesListener SBER"}, server->TakeCalls());
  // The same for trades.
  Quotes("GAZP", 1, -1);
  comkit::ComPtr<IZxTrades> earlierTrades = server->tradesSink;
  Reconnect();
  Quotes("GAZP", 1, -1);
  server->TakeCalls();
  comkit::Bstr gazp(L"GAZP");
  ZxTick trade = Trade(Time(2026, 3, 2, 10, 0, 1), 5);
  EXPECT_EQ(S_OK, earlierTrades->SetTrades(gazp.get(), &trade, 1));
  EXPECT_TRUE(Cached("GAZP").empty());
  EXPECT_TRUE(server->calls.empty());
}

TEST_F(FeedMarketDataTest, TradeHistoryIsReadFromItsLastRecordAndSeededFromTheOldest) {
  EXPECT_EQ(0, Quotes("SBER", 0, -1));
  const std::vector<std::string> call = Words(server->calls.at(0));
  EXPECT_EQ("GetTrades", call[0]);
  EXPECT_EQ("499", call[3]);
  EXPECT_NEAR(LocalNow(), server->since, 2 * kOneSecond) << "since now";
  EXPECT_TRUE(LogHas("AskTicks: request posted SBER count: 499"));
  server->TakeCalls();
  // The server's order: newest first.
  std::vector<ZxTick> trades = {Trade(Time(2026, 3, 2, 10, 0, 5), 3, 1, 2),
                                Trade(Time(2026, 3, 2, 10, 0, 3), 2, 1, 1),
                                Trade(Time(2026, 3, 2, 10, 0, 3), 1, 1, 0)};
  comkit::Bstr symbol(L"SBER");
  EXPECT_EQ(S_OK, server->tradesSink->SetTrades(symbol.get(), trades.data(), 3));
  EXPECT_EQ(std::vector<std::string>{"AddTradesListener SBER"}, server->TakeCalls());
  EXPECT_TRUE(LogHas("SetTrades: Subscription found SBER Interval: 0 sec"));
  ASSERT_EQ(3, Quotes("SBER", 0, -1));
  EXPECT_EQ(1.0f, host[0].close) << "also the trade in the seed's own second";
  EXPECT_EQ(2.0f, host[1].close);
  EXPECT_EQ(3.0f, host[2].close);
  EXPECT_EQ(2.0f, host[2].aux1);
}

// A history reply that leaves a cache without records (no bars, or no
// trades for an empty cache) makes no aggregator: the live trades that
// follow are dropped instead of being applied before a first record.
TEST_F(FeedMarketDataTest, LiveTradesForACacheWithoutAggregatorAreDropped) {
  comkit::Bstr symbol(L"SBER");
  Quotes("SBER", 60, -1);
  EXPECT_EQ(S_OK, server->barsSink->SetBars(symbol.get(), 1, nullptr, 0));
  EXPECT_EQ(1u, server->Count("AddTradesListener SBER")) << "subscribed also after no bars";
  EXPECT_EQ(nullptr, feed->FindBarCache("SBER")->Aggregator());
  PushTrades({Trade(Time(2026, 3, 2, 10, 0, 1), 5)});
  EXPECT_TRUE(Cached().empty());

  Reconnect();
  Quotes("SBER", 0, -1);
  EXPECT_EQ(S_OK, server->tradesSink->SetTrades(symbol.get(), nullptr, 0));
  EXPECT_EQ(nullptr, feed->FindBarCache("SBER")->Aggregator());
  PushTrades({Trade(Time(2026, 3, 2, 10, 0, 1), 5)});
  EXPECT_TRUE(Cached().empty());

  // With a record of the host's to seed from, an empty reply still makes one.
  Reconnect();
  host[0] = Bar(Time(2026, 3, 2, 10, 0, 0), 1);
  Quotes("SBER", 0, 0);
  EXPECT_EQ(S_OK, server->tradesSink->SetTrades(symbol.get(), nullptr, 0));
  PushTrades({Trade(Time(2026, 3, 2, 10, 0, 1), 5)});
  EXPECT_EQ(2u, Cached().size());
}

TEST_F(FeedMarketDataTest, RecentInfoIsMadeOnceAndFilledByQuotes) {
  HostRecentInfo* record = HostRecentInfoOf("SBER");
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(std::vector<std::string>{"AddQuoteListener(1)"}, server->TakeCalls());
  EXPECT_EQ(0x61FF, record->validFields) << "a security of the directory that is no index";
  EXPECT_EQ(record, HostRecentInfoOf("SBER"));
  EXPECT_TRUE(server->calls.empty()) << "subscribed once";
  EXPECT_TRUE(LogHas("AddQuoteListener: request posted.. SBER"));
  ZxQuote quote;
  std::memset(&quote, 0, sizeof quote);
  quote.last = 101.0, quote.close = 100.0;
  comkit::Bstr symbol(L"SBER");
  feed->nQuotesLstn->SetQuote(symbol.get(), &quote);
  quote.last = 101.5;
  feed->nQuotesLstn->SetQuote(symbol.get(), &quote);
  EXPECT_EQ(101.0f, record->previousLast);
  EXPECT_EQ(1.5f, record->change);
  comkit::Bstr other(L"GAZP");
  EXPECT_EQ(S_OK, feed->nQuotesLstn->SetQuote(other.get(), &quote)) << "no record: ignored";

  feed->mStatusCode = kFeedNotConnected;
  EXPECT_EQ(nullptr, HostRecentInfoOf("GAZP")) << "nothing is made while not connected";
}

// The host reads a recent-info record in place through the pointer it got,
// also after Start or Stop ended the subscription: the record is kept at
// its address until Release, and a new subscription reuses it.
TEST_F(FeedMarketDataTest, ARecentInfoRecordStaysAtItsAddressUntilRelease) {
  HostRecentInfo* record = HostRecentInfoOf("SBER");
  ZxQuote quote;
  std::memset(&quote, 0, sizeof quote);
  quote.last = 101.5;
  comkit::Bstr symbol(L"SBER");
  feed->nQuotesLstn->SetQuote(symbol.get(), &quote);
  for (int round = 0; round < 2; ++round) {
    if (round == 0) feed->Stop(false);
    else feed->Start();
    EXPECT_EQ(nullptr, feed->GetRecentRecord("SBER"));
    ASSERT_EQ(1u, feed->mRetiredRecentInfos.count("SBER")) << round;
    EXPECT_EQ(record, &feed->mRetiredRecentInfos.at("SBER")) << "not moved or freed";
    EXPECT_EQ(101.5f, record->last) << "left as the host last saw it";
    feed->nQuotesLstn->SetQuote(symbol.get(), &quote);
    EXPECT_EQ(0.0f, record->previousLast) << "no longer filled";
    EXPECT_EQ(record, HostRecentInfoOf("SBER")) << "the same record again";
    EXPECT_EQ(0.0f, record->last) << "made anew";
    EXPECT_TRUE(feed->mRetiredRecentInfos.empty());
    feed->nQuotesLstn->SetQuote(symbol.get(), &quote);
  }
}

TEST_F(FeedMarketDataTest, LegacyRecordsGoThroughTheSameCache) {
  std::vector<HostLegacyQuotation> legacy(500);
  EXPECT_EQ(0, HostQuotesLegacy("SBER", 60, -1, 500, legacy.data()));
  AnswerBars({BarAt(Time(2026, 3, 2, 10, 2), 2, 3e9), BarAt(Time(2026, 3, 2, 10, 1), 1)});
  ASSERT_EQ(2, HostQuotesLegacy("SBER", 60, -1, 500, legacy.data()));
  EXPECT_EQ(1.0f, legacy[0].close);
  EXPECT_EQ(2.0f, legacy[1].close);
  EXPECT_EQ(INT32_MAX, legacy[1].volume) << "clamped";
  EXPECT_EQ((2026u - 1900) << 24 | 3u << 20 | 2u << 15 | 10u << 10 | 2u << 4, legacy[1].date);
  EXPECT_EQ(0u, legacy[2].date) << "nothing written past the count";
}
