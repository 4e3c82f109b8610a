// The feed's symbol directory and instrument import in-process: the feed
// against a stand-in for the server program's data source, whose symbol
// requests the test answers as the server program does.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "ami_data_feed.h"
#include "fake_server.h"
#include "import_label.h"
#include "info_site.h"
#include "plugin_log.h"
#include "plugin_settings.h"
#include "symbol_test_support.h"
#include "test_support.h"

namespace {

using clienttest::FakeServer;

// A feed made as Init makes it, but linked to the stand-in instead of the
// server program, with its connection listener and a log of its own.
class FeedSymbolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comkit::MakeObject(server);
    feed.reset(new CAmiDataFeed());
    feed->mZxDataSource = static_cast<IZxDataSource*>(server.get());
    comkit::ComPtr<comkit::Object<ZarnoDts::CConnectionListener>> listener;
    ASSERT_EQ(S_OK, comkit::MakeObject(listener));
    // The listener is given the feed's link, not the feed itself, because answers may arrive after
    // the feed is destroyed.
    listener->SetOwner(feed->Link());
    feed->nConnectionLstn = listener.get();
    thePluginSettings.logging = 1;
    logPath = zxtest::MakeTempFolder("ami-symbols") + "\\ZarnoPlugin.log";
    thePluginLog = new CPluginLog(logPath);
  }
  // The feed goes before the log, so its destruction can still write there; the global is then
  // cleared so that it does not dangle.
  void TearDown() override {
    feed.reset();
    delete thePluginLog;
    thePluginLog = nullptr;
  }
  // The symbol step as its timer runs it.
  void RunGetSymbols() { CAmiDataFeed::GetSymbols(nullptr, WM_TIMER, 0, 0); }
  // Only the end of a line is compared, so whatever precedes the last ": " and the message is
  // ignored.
  bool LogHas(const std::string& message) {
    const std::string tail = ": " + message;
    for (const std::string& line : zxtest::ReadLines(logPath))
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }

  // Declared before the feed, so it is destroyed after it.
  comkit::ComPtr<comkit::NoLockObject<FakeServer>> server;
  std::unique_ptr<CAmiDataFeed> feed;
  std::string logPath;
};

}  // namespace

TEST_F(FeedSymbolsTest, TheFirstAnswerFillsTheDirectoryOnce) {
  RunGetSymbols();
  ASSERT_EQ(1u, server->Count("GetSymbols"));
  ASSERT_TRUE(server->symbolsSink);
  EXPECT_EQ("", LookupSymbol("Sberbank")) << "nothing is found before the answer";
  // Lookup goes from the second field to the first: "Sberbank" gives "SBER". The third record
  // repeats that key and is not stored over the first, yet the logged count of 3 includes it.
  SymbolList list{{"SBER", "Sberbank", "EQ"}, {"MICEXINDEX", "MICEX", "RUSIDX"}, {"SBER2", "Sberbank", "FOB"}};
  EXPECT_EQ(S_OK, server->symbolsSink->SetSymbols(list.data(), list.count()));
  EXPECT_TRUE(feed->nConnectionLstn->symbolsCached);
  EXPECT_TRUE(LogHas("Symbols cached.. count: 3")) << zxtest::ReadFile(logPath);
  EXPECT_EQ("SBER", LookupSymbol("Sberbank")) << "the first record of a ticker stays";
  EXPECT_EQ("MICEXINDEX", LookupSymbol("MICEX"));
  EXPECT_EQ(1.0f, feed->mSymbolDirectory.at("MICEX").indexFlag);
  EXPECT_EQ("", LookupSymbol("sberbank")) << "letter case matters";
  // Clears the recorded calls, so the count below covers only the second run.
  server->TakeCalls();
  RunGetSymbols();
  EXPECT_EQ(0u, server->Count("GetSymbols")) << "a filled directory is not asked again";
  feed.reset();
  EXPECT_EQ("", LookupSymbol("Sberbank")) << "no feed, no symbol";
}

// The symbolsCached flag, not the size of the map, decides whether to ask again; otherwise an
// empty answer would be requested at each timer step.
TEST_F(FeedSymbolsTest, AnEmptyDirectoryCountsAsFilled) {
  RunGetSymbols();
  ASSERT_TRUE(server->symbolsSink);
  EXPECT_EQ(S_OK, server->symbolsSink->SetSymbols(nullptr, 0));
  EXPECT_TRUE(feed->nConnectionLstn->symbolsCached);
  EXPECT_TRUE(LogHas("Symbols cached.. count: 0")) << zxtest::ReadFile(logPath);
  server->TakeCalls();
  RunGetSymbols();
  EXPECT_EQ(0u, server->Count("GetSymbols"));
}

// The flag is set by the answer, not by sending the request, so a failed call leaves the next step
// free to retry. The count of 2 includes the refused call.
TEST_F(FeedSymbolsTest, ARefusedRequestLeavesTheDirectoryToBeAskedAgain) {
  server->requestResult = E_FAIL;
  RunGetSymbols();
  EXPECT_FALSE(feed->nConnectionLstn->symbolsCached);
  server->requestResult = S_OK;
  RunGetSymbols();
  EXPECT_EQ(2u, server->Count("GetSymbols"));
}

// Both paths use the same server request; what differs is the sink handed over, which sends these
// records to the information site and leaves the directory and its flag untouched.
TEST_F(FeedSymbolsTest, TheImportAnswerGoesToTheHostNotToTheDirectory) {
  AmiHost::InfoSite site;
  feed->mInfoSite = site.Table();
  RecordingLabel label;
  feed->RequestSymbolsForImport(label.Window());
  EXPECT_EQ(label.Window(), feed->mImportLabel);
  ASSERT_EQ(1u, server->Count("GetSymbols"));
  ASSERT_TRUE(server->symbolsSink);
  SymbolList list{{"SBER", "Sberbank", "EQ", "", 0, "Sber ord.", 2, 10, 0.01},
                  {"MICEXINDEX", "MICEX", "RUSIDX"},
                  {"AAPL", "Apple", "NASDAQ"}};
  EXPECT_EQ(S_OK, server->symbolsSink->SetSymbols(list.data(), list.count()));
  // The NASDAQ record is skipped, although the logged count of 3 covers all records received.
  EXPECT_EQ((std::vector<std::string>{"SBER", "MICEXINDEX"}), site.AddedTickers());
  HostStockInfo sber;
  ASSERT_TRUE(site.Stock("SBER", sber));
  EXPECT_EQ(0, sber.marketIndex);
  EXPECT_EQ(0, sber.groupIndex);
  EXPECT_EQ(10.0f, sber.lotSize);
  std::string name;
  // The import also names the host's categories: RUSIDX is group 5 and FORTS is market 2, though
  // no record in the list mentions FORTS.
  ASSERT_TRUE(site.CategoryName(kHostCategoryGroup, 5, name));
  EXPECT_EQ("RUSIDX", name);
  ASSERT_TRUE(site.CategoryName(kHostCategoryMarket, 2, name));
  EXPECT_EQ("FORTS", name);
  // Three records give just one progress text, the first record's name, followed by the closing
  // text.
  EXPECT_EQ((std::vector<std::wstring>{L"Sberbank", L"Готово..."}), label.texts);
  EXPECT_TRUE(LogHas("Symbols loaded.. count: 3")) << zxtest::ReadFile(logPath);
  EXPECT_TRUE(feed->mSymbolDirectory.empty());
  EXPECT_FALSE(feed->nConnectionLstn->symbolsCached);
}

TEST_F(FeedSymbolsTest, EachImportPressGetsAFreshSinkAndAnOldAnswerStillImports) {
  AmiHost::InfoSite site;
  feed->mInfoSite = site.Table();
  feed->RequestSymbolsForImport(nullptr);
  comkit::ComPtr<IZxSymbols> first = server->symbolsSink;
  feed->RequestSymbolsForImport(nullptr);
  ASSERT_TRUE(first);
  EXPECT_NE(first.get(), server->symbolsSink.get());
  SymbolList list{{"LKOH", "Lukoil", "EQ"}};
  EXPECT_EQ(S_OK, first->SetSymbols(list.data(), list.count()));
  EXPECT_EQ(std::vector<std::string>{"LKOH"}, site.AddedTickers());
}

// The fixture leaves mInfoSite unset, so the first answer has nowhere to go. It still returns
// S_OK, and even the label stays without text.
TEST_F(FeedSymbolsTest, WithoutAnInformationSiteOrAFeedNothingIsImported) {
  AmiHost::InfoSite site;
  RecordingLabel label;
  feed->RequestSymbolsForImport(label.Window());
  SymbolList list{{"SBER", "Sberbank", "EQ"}};
  EXPECT_EQ(S_OK, server->symbolsSink->SetSymbols(list.data(), list.count()));
  EXPECT_EQ(0u, site.CategoryCalls());
  EXPECT_TRUE(label.texts.empty());
  // An answer that comes after the feed is gone reaches nothing.
  feed->mInfoSite = site.Table();
  feed.reset();
  EXPECT_EQ(S_OK, server->symbolsSink->SetSymbols(list.data(), list.count()));
  EXPECT_EQ(0u, site.CategoryCalls());
  EXPECT_TRUE(label.texts.empty());
}
