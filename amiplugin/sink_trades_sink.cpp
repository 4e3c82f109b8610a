#include "sink_trades_sink.h"

#include <cstring>

#include "ami_data_feed.h"
#include "bar_time.h"
#include "caught_exception.h"
#include "market_rules.h"
#include "plugin_log.h"

namespace ZarnoDts {

STDMETHODIMP CTradesSink::SetTrades(BSTR symbol, ZxTick* trades, LONG count) {
  try {
    CAmiDataFeed* feed = Owner();
    if (!feed) return S_OK;
    const std::string name = SymbolText(symbol);
    PluginLogLine("SetTrades: response is received " + name + " tardes count: " + LogInt(count));
    BarCache* cache = feed->HistoryReplyCache(name, request, "SetTrades");
    if (!cache) return S_OK;
    if (!trades) count = 0;
    // The seed: the cache's newest record, else the oldest trade's time. An
    // empty reply for an empty cache has neither: no aggregator is made and
    // the live trades that follow are dropped until the caches are dropped
    // and the history is asked for again.
    if (const HostQuotation* last = cache->Last()) {
      cache->EnsureAggregator(*last);
    } else if (count > 0) {
      HostQuotation seed;
      std::memset(&seed, 0, sizeof seed);
      SYSTEMTIME t;
      SystemTimeFromOleDate(trades[count - 1].datetime, t);
      WriteQuotationDate(seed, t, true);
      cache->EnsureAggregator(seed);
    }
    if (TickAggregator* aggregator = cache->Aggregator())
      for (LONG i = count - 1; i >= 0; --i) aggregator->AddTick(trades[i]);
    feed->AddTradesListener(name);
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CTradesSink::SetTrades");
  }
}

}  // namespace ZarnoDts
