#include "sink_bars_sink.h"

#include <cstdint>

#include "ami_data_feed.h"
#include "bar_time.h"
#include "caught_exception.h"
#include "market_rules.h"
#include "plugin_log.h"

namespace ZarnoDts {

STDMETHODIMP CBarsSink::SetBars(BSTR symbol, LONG interval, ZxBar* bars, LONG count) {
  try {
    CAmiDataFeed* feed = Owner();
    if (!feed) return S_OK;
    const std::string name = SymbolText(symbol);
    PluginLogLine("SetBars: response is received " + name + ", bars count: " + LogInt(count));
    BarCache* cache = feed->HistoryReplyCache(name, request, "SetBars");
    if (!cache) return S_OK;
    if (bars && count > 0) {
      const bool intraday = interval < ZxBarInterval_Day;
      // A continuation of the host's records: what the host has already,
      // up to its last record, is not added again.
      const HostQuotation* seeded = cache->Last();
      const int64_t after = seeded ? SecondsSince1601(ReadQuotationDate(*seeded)) : INT64_MIN;
      for (LONG n = 0; n < count; ++n) {
        const ZxBar& bar = bars[cache->newestFirst ? count - 1 - n : n];
        SYSTEMTIME t;
        SystemTimeFromOleDate(bar.datetime, t);
        HostQuotation stamped = {};
        WriteQuotationDate(stamped, t, intraday);
        if (SecondsSince1601(ReadQuotationDate(stamped)) <= after) continue;
        HostQuotation& record = cache->Append();
        record = stamped;
        record.high = float(bar.high);
        record.close = float(bar.close);
        record.low = float(bar.low);
        record.open = float(bar.open);
        record.volume = float(bar.volume);
      }
    }
    // From the newest record: the reply's last bar, or the host's own last
    // record when the reply added none. An empty cache has no seed.
    if (const HostQuotation* newest = cache->Last()) cache->EnsureAggregator(*newest);
    // Also after no bars; the cache is not used past this call, which may
    // let the first live trades in.
    feed->AddTradesListener(name);
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CBarsSink::SetBars");
  }
}

}  // namespace ZarnoDts
