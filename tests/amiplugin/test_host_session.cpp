// The charting host's whole session through our test host: zarno-plugin.dll
// loaded with LoadLibrary, connected through the real ZarnoCom2.exe (started
// by COM) to the simulated trading server of this test, quotations of a
// ticker in two time bases, live trades and quotes through the streaming
// refresh message, recent info read in place, a reconnect after the
// simulator drops the connection, and a release that leaves nothing
// running. The simulator's bars end a few minutes before now, so that the
// history requests stay short and the live trades open new bars.
#include <gtest/gtest.h>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_bars.h"
#include "zxsim_login.h"
#include "zxsim_streams.h"

#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_session.h"
#include "host_session_guide.h"
#include "plugin_host.h"
#include "plugin_host_support.h"
#include "plugin_test_support.h"
#include "remote_support.h"
#include "server_test_support.h"
#include "test_support.h"

using namespace AmiHost;
using zxsim::Stream;

namespace {

const DWORD kWaitMs = 20000;
// The host knows SBER by the long name of the symbol directory.
const char kTicker[] = "Sberbank ao";

// Digits YYYYMMDDHHMMSS of the local time `minutesAgo` minutes before now,
// on the minute.
uint64_t LocalDigits(int minutesAgo, int second = 0) {
  FILETIME file;
  SYSTEMTIME now;
  GetLocalTime(&now);
  now.wSecond = 0;
  now.wMilliseconds = 0;
  SystemTimeToFileTime(&now, &file);
  ULARGE_INTEGER value;
  value.LowPart = file.dwLowDateTime;
  value.HighPart = file.dwHighDateTime;
  value.QuadPart -= uint64_t(minutesAgo) * 60 * 10000000ull;
  value.QuadPart += uint64_t(second) * 10000000ull;
  file.dwLowDateTime = value.LowPart;
  file.dwHighDateTime = value.HighPart;
  SYSTEMTIME t;
  FileTimeToSystemTime(&file, &t);
  return uint64_t(t.wYear) * 10000000000ull + uint64_t(t.wMonth) * 100000000ull + t.wDay * 1000000ull +
         t.wHour * 10000ull + t.wMinute * 100ull + t.wSecond;
}

// 40 one-minute bars ending `endAgo` minutes before now, closes 100.01 up.
std::vector<zxsim::SimBar> MinuteBars(int endAgo) {
  std::vector<zxsim::SimBar> bars;
  for (int n = 0; n < 40; ++n) {
    const double close = 100 + 0.01 * (n + 1);
    bars.push_back({zxsim::packed_time(LocalDigits(endAgo + 39 - n)), close - 0.005, close + 0.02,
                    close - 0.02, close, 10.0 + n});
  }
  return bars;
}

bool DatesIncrease(const HostChart& chart) {
  for (int i = 1; i < chart.valid; ++i) {
    const HostQuotation& a = chart.records[size_t(i - 1)];
    const HostQuotation& b = chart.records[size_t(i)];
    if (a.dateHigh > b.dateHigh || (a.dateHigh == b.dateHigh && (a.dateLow >> 26) >= (b.dateLow >> 26)))
      return false;
  }
  return true;
}

class HostSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteFileA(ini.c_str());
    DeleteFileA(log.c_str());
    RegisterServerProgram();
    if (HasFatalFailure()) return;
    ASSERT_GT(sim.start(0), 0);
    zxsim::add_login(sim, zxsim::LoginConfig());
    RouteHostSessionGuide(sim);
    bars.add("MICEX", "SBER", "1min", MinuteBars(3));
    ASSERT_TRUE(WritePluginSettings("127.0.0.1", sim.port(), "demo", "demo", true));
    ASSERT_TRUE(host.Load(ZX_PLUGIN_DLL)) << host.LastError();
  }
  void TearDown() override {
    host.Unload();
    servertest::EndServerProcesses();
    sim.stop();
    DeleteFileA(ini.c_str());
    DeleteFileA(log.c_str());
  }
  // The subscription number of a symbol's latest ADD line on a channel,
  // or -1.
  int Subscription(Stream stream, const std::string& symbol) {
    int found = -1;
    for (const std::string& line : streams.commands(stream))
      if (line.compare(0, 4, "ADD ") == 0 && line.size() > symbol.size() &&
          line.compare(line.size() - symbol.size() - 1, std::string::npos, " " + symbol) == 0)
        found = std::stoi(line.substr(4));
    return found;
  }
  bool PushTrade(int subscription, int second, const char* price, const char* volume) {
    zxsim::SimTrade trade;
    trade.time = zxsim::packed_time(LocalDigits(0, second));
    trade.price = price;
    trade.volume = volume;
    trade.tradeno = ++tradeNo;
    return streams.push(Stream::Trades, zxsim::trades_group(subscription, {trade}));
  }

  zxsim::Server sim;
  zxsim::Streams streams{sim};
  zxsim::BarStore bars{sim};
  PluginHost host;
  int64_t tradeNo = 7000;
  const std::string ini = plugintest::HostFolder() + "ZarnoPlugin.ini";
  const std::string log = plugintest::HostFolder() + "ZarnoPlugin.log";
};

}  // namespace

TEST_F(HostSessionTest, AHostSessionFromLoadToRelease) {
  ASSERT_TRUE(host.GetQuotesEx && host.GetQuotes && host.GetRecentInfo && host.GetStatus && host.Notify);
  ASSERT_EQ(1, host.Init());
  HostSession session(host);
  ASSERT_EQ(1, session.Notify(kHostDatabaseLoaded));
  ASSERT_TRUE(session.WaitStatus("OK", kWaitMs)) << session.Status().longMessage;

  // One-minute bars: the host's empty array is filled from the history.
  HostChart minutes;
  minutes.ticker = kTicker;
  minutes.periodicity = 60;
  EXPECT_EQ(0, session.Refresh(minutes)) << "nothing before the reply";
  ASSERT_TRUE(session.RefreshUntil(minutes, [](const HostChart& c) { return c.valid >= 40; }, kWaitMs))
      << minutes.valid;
  EXPECT_EQ(40, minutes.valid);
  EXPECT_TRUE(DatesIncrease(minutes));
  EXPECT_FLOAT_EQ(100.40f, minutes.records[39].close);
  EXPECT_GT(session.Refreshes(), 0) << "the streaming timer runs";

  // A live trade opens the next bar; a second one in it adds its volume
  // (once: the live trades are subscribed once).
  ASSERT_TRUE(session.PumpUntil([&] { return Subscription(Stream::Trades, "SBER") >= 0; }, kWaitMs));
  const int trades = Subscription(Stream::Trades, "SBER");
  ASSERT_TRUE(PushTrade(trades, 1, "101.5", "7"));
  ASSERT_TRUE(session.RefreshUntil(minutes, [](const HostChart& c) { return c.valid == 41; }, kWaitMs));
  ASSERT_TRUE(PushTrade(trades, 2, "101.75", "5"));
  ASSERT_TRUE(session.RefreshUntil(minutes, [](const HostChart& c) { return c.records[40].close == 101.75f; },
                                   kWaitMs));
  EXPECT_EQ(101.5f, minutes.records[40].open);
  EXPECT_EQ(12.0f, minutes.records[40].volume);
  EXPECT_TRUE(DatesIncrease(minutes));

  // The legacy form of the same cache.
  std::vector<HostLegacyQuotation> legacy(500);
  std::memset(legacy.data(), 0, legacy.size() * sizeof legacy[0]);
  EXPECT_EQ(41, host.GetQuotes(kTicker, 60, -1, 500, legacy.data()));
  EXPECT_EQ(101.75f, legacy[40].close);
  EXPECT_EQ(12, legacy[40].volume);

  // Recent info: subscribed once, read in place.
  HostRecentInfo* info = host.GetRecentInfo(kTicker);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(info, host.GetRecentInfo(kTicker));
  ASSERT_TRUE(session.PumpUntil([&] { return Subscription(Stream::Quotes, "SBER") >= 0; }, kWaitMs));
  zxsim::SimQuote quote;
  quote.open = "100";
  quote.high = "102";
  quote.low = "99";
  quote.close = "100.5";
  quote.last = "101.25";
  quote.size = "3";
  quote.volume = "9000";
  quote.bid = "101.2";
  quote.ask = "101.3";
  quote.bidsize = "10";
  quote.asksize = "20";
  quote.open_int = "0";
  quote.time = zxsim::packed_time(LocalDigits(0));
  ASSERT_TRUE(streams.push(Stream::Quotes, zxsim::quote_long(Subscription(Stream::Quotes, "SBER"), quote)));
  ASSERT_TRUE(session.PumpUntil([&] { return info->last == 101.25f; }, kWaitMs));
  EXPECT_EQ(9000, info->totalVolume);
  EXPECT_FLOAT_EQ(0.75f, info->change);
  EXPECT_EQ(192, info->size);

  // Here, while connected, the trading object's session steps belong: an
  // order placed through CTradingProxy and its status followed.

  // The simulator drops the connection; the host reconnects. The record
  // the host holds stays readable meanwhile.
  ASSERT_TRUE(streams.close(Stream::Trades));
  ASSERT_TRUE(session.WaitStatus("FALED", kWaitMs));
  EXPECT_EQ(101.25f, info->last);
  EXPECT_EQ(info, host.GetRecentInfo(kTicker)) << "the last quote until the next session";
  EXPECT_EQ(41, session.Refresh(minutes)) << "the host keeps its records";
  EXPECT_EQ(1, session.Notify(kHostSettingsChanged));
  ASSERT_TRUE(session.WaitStatus("OK", kWaitMs)) << session.Status().longMessage;
  const size_t tradeAdds = streams.commands(Stream::Trades).size();
  session.Refresh(minutes);
  ASSERT_TRUE(session.PumpUntil([&] { return streams.commands(Stream::Trades).size() > tradeAdds; }, kWaitMs));
  const int again = Subscription(Stream::Trades, "SBER");
  session.PumpFor(300);
  ASSERT_TRUE(PushTrade(again, 40, "102", "4"));
  ASSERT_TRUE(session.RefreshUntil(minutes, [](const HostChart& c) { return c.records[40].close == 102.0f; },
                                   kWaitMs))
      << minutes.valid << " " << QuotationDateText(minutes.records[40]) << " " << minutes.records[40].close << "\n"
      << zxtest::ReadFile(log);
  EXPECT_EQ(41, minutes.valid) << "no bar twice";
  EXPECT_EQ(16.0f, minutes.records[40].volume) << "the trade counted once";
  EXPECT_TRUE(DatesIncrease(minutes));

  // Another time base: the host unloads the database and loads it again.
  session.Notify(kHostDatabaseUnloaded);
  ASSERT_TRUE(session.WaitStatus("FALED", kWaitMs));
  const int refreshes = session.Refreshes();
  session.PumpFor(1200);
  EXPECT_EQ(refreshes, session.Refreshes()) << "no refresh while unloaded";
  session.Notify(kHostDatabaseLoaded);
  ASSERT_TRUE(session.WaitStatus("OK", kWaitMs));
  HostChart fives;
  fives.ticker = kTicker;
  fives.periodicity = 300;
  ASSERT_TRUE(session.RefreshUntil(fives, [](const HostChart& c) { return c.valid >= 8; }, kWaitMs))
      << fives.valid;
  EXPECT_TRUE(DatesIncrease(fives));
  for (int i = 0; i < fives.valid; ++i)
    EXPECT_EQ(0u, (fives.records[size_t(i)].dateHigh & 0x3F) % 5) << QuotationDateText(fives.records[size_t(i)]);

  // Release: nothing of the plug-in runs on.
  EXPECT_EQ(1, host.Release());
  const int released = session.Refreshes();
  session.PumpFor(1200);
  EXPECT_EQ(released, session.Refreshes()) << "the streaming timer is gone";
  EXPECT_STREQ("ERR", session.Status().shortMessage);
  EXPECT_EQ(0, session.Notify(kHostDatabaseLoaded));
  const std::string text = zxtest::ReadFile(log);
  EXPECT_NE(std::string::npos, text.find("TotalFinalized: successfully finished.. ")) << text;
  host.Unload();
  session.PumpFor(500);
}
