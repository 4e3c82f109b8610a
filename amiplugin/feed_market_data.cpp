// The feed's market-data requests: the first GetQuotesEx of a symbol makes
// its cache, seeded with the host's own records, and asks the server
// program once for the history the host lacks; the reply (the history
// sinks) fills the cache and subscribes the symbol's live trades. The first
// GetRecentInfo of a symbol subscribes its quotes into a recent-info
// record that the host reads in place.
//
// Every call to the server program may let its calls in before it returns
// (replies, trades, connection news, which may drop the caches), so nothing
// of a cache is used after such a call.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ami_data_feed.h"
#include "bar_time.h"
#include "bstr.h"
#include "market_rules.h"
#include "plugin_log.h"

using comkit::Bstr;
using comkit::ComPtr;

namespace {

DATE OleDate(const SYSTEMTIME& t) {
  DATE date = 0;
  SystemTimeToVariantTime(const_cast<SYSTEMTIME*>(&t), &date);
  return date;
}

SYSTEMTIME LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

}  // namespace

BarCache* CAmiDataFeed::FindBarCache(const std::string& symbol) {
  const auto found = mBarCaches.find(symbol);
  return found == mBarCaches.end() ? nullptr : found->second.get();
}

BarCache* CAmiDataFeed::HistoryReplyCache(const std::string& symbol, uint64_t request,
                                          const char* prefix) {
  BarCache* cache = FindBarCache(symbol);
  if (!cache) return nullptr;
  if (cache->request != request) {
    // Its own request answers it; this one would add the history twice and
    // subscribe the live trades a second time.
    PluginLogLine(std::string(prefix) + ": reply of an earlier request dropped " + symbol);
    return nullptr;
  }
  PluginLogLine(std::string(prefix) + ": Subscription found " + symbol + " Interval: " +
                LogInt(cache->intervalSeconds) + " sec");
  return cache;
}

BarCache& CAmiDataFeed::MakeBarCache(const std::string& symbol, int periodicity, int lastIndex,
                                     int lastValid, const HostQuotation* hostArray) {
  std::unique_ptr<BarCache> cache(
      new BarCache(uint32_t(std::max(lastIndex + 1, 0)), periodicity));
  // The host's records 0 to lastValid; a lastValid past the host's array
  // is read as its last record, never beyond.
  const int last = std::min(lastValid, lastIndex);
  if (hostArray && last >= 0) cache->bars.assign(hostArray, hostArray + last + 1);
  cache->request = ++mLastHistoryRequest;
  BarCache& made = *cache;
  mBarCaches[symbol] = std::move(cache);
  return made;
}

void CAmiDataFeed::AskBars(const std::string& symbol, int periodicity, int lastIndex,
                           int lastValid, const HostQuotation* hostArray) {
  if (mStatusCode != kFeedConnected || FindBarCache(symbol)) return;
  BarCache& cache = MakeBarCache(symbol, periodicity, lastIndex, lastValid, hostArray);
  const uint64_t request = cache.request;
  const LONG interval = BarIntervalFor(periodicity);
  DATE since;
  LONG count;
  // Both forms count back from now, newest first: the server program
  // takes a count only as records back from the given time and refuses a
  // negative one, so a continuation of the host's records asks for the
  // periods from its last record to now (plus 2; at least 1 for a record
  // ahead of now), and the reply's bars up to that record are left out
  // when it lands.
  const SYSTEMTIME now = LocalNow();
  since = OleDate(now);
  count = cache.bars.empty()
              ? lastIndex
              : std::max<LONG>(1, -ContinuationCount(ReadQuotationDate(cache.bars.back()), now, periodicity));
  cache.newestFirst = true;
  ComPtr<ZarnoDts::CBarsSink> sink = CreateBarsSink();
  if (sink && mZxDataSource) {
    sink->request = request;
    const Bstr text = Bstr::FromNarrow(symbol.c_str());
    // Not checked: a refused request leaves the host's own records.
    mZxDataSource->GetBars(sink.get(), text.get(), interval, since, count);
  }
  sink.Reset();
  PluginLogLine("AskBars: request posted " + symbol + " count: " + LogInt(std::abs(int(count))));
}

void CAmiDataFeed::AskTicks(const std::string& symbol, int periodicity, int lastIndex,
                            int lastValid, const HostQuotation* hostArray) {
  if (mStatusCode != kFeedConnected || FindBarCache(symbol)) return;
  const uint64_t request =
      MakeBarCache(symbol, periodicity, lastIndex, lastValid, hostArray).request;
  ComPtr<ZarnoDts::CTradesSink> sink = CreateTradesSink();
  if (sink && mZxDataSource) {
    sink->request = request;
    const Bstr text = Bstr::FromNarrow(symbol.c_str());
    mZxDataSource->GetTrades(sink.get(), text.get(), OleDate(LocalNow()), lastIndex);
  }
  sink.Reset();
  PluginLogLine("AskTicks: request posted " + symbol + " count: " + LogInt(lastIndex));
}

int CAmiDataFeed::CopyBars(const std::string& symbol, int size, int lastValid,
                           HostQuotation* hostArray) {
  const BarCache* cache = FindBarCache(symbol);
  if (!cache || cache->bars.empty() || !hostArray) return lastValid;
  const size_t m = std::min(cache->bars.size(), size_t(std::max(size, 0)));
  std::copy(cache->bars.end() - m, cache->bars.end(), hostArray);
  PluginLogLine("GetQuotes called: copy bars to ami side finished successfully, " + symbol +
                ", max size: " + LogInt(size) + ", count: " + LogInt(int(m)));
  return int(m) - 1;
}

void CAmiDataFeed::AddQuoteListener(const std::string& hostTicker, const std::string& symbol) {
  if (mStatusCode != kFeedConnected || mRecentInfos.count(symbol)) return;
  // A record the host may still hold from an earlier subscription comes
  // back at its address.
  auto node = mRetiredRecentInfos.extract(symbol);
  if (node)
    mRecentInfos.insert(std::move(node));
  HostRecentInfo& record = mRecentInfos[symbol];
  std::memset(&record, 0, sizeof record);
  const auto entry = mSymbolDirectory.find(hostTicker);
  record.validFields = RecentInfoValidity(entry != mSymbolDirectory.end(),
                                          entry != mSymbolDirectory.end() ? entry->second.indexFlag : 0);
  if (mZxDataSource && nQuotesLstn) {
    const Bstr text = Bstr::FromNarrow(symbol.c_str());
    // The server program replays the last quote during this call.
    mZxDataSource->AddQuoteListener(nQuotesLstn.get(), text.get());
  }
  PluginLogLine("AddQuoteListener: request posted.. " + symbol);
}

HostRecentInfo* CAmiDataFeed::GetRecentRecord(const std::string& symbol) {
  const auto found = mRecentInfos.find(symbol);
  return found == mRecentInfos.end() ? nullptr : &found->second;
}

void CAmiDataFeed::AddTradesListener(const std::string& symbol) {
  if (mZxDataSource && nTradesLstn) {
    const Bstr text = Bstr::FromNarrow(symbol.c_str());
    mZxDataSource->AddTradesListener(nTradesLstn.get(), text.get());
  }
  PluginLogLine("AddTradesListener: request posted.. " + symbol);
}
