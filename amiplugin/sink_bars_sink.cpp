#include "sink_bars_sink.h"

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
      HostQuotation last = {};
      for (LONG n = 0; n < count; ++n) {
        const ZxBar& bar = bars[cache->newestFirst ? count - 1 - n : n];
        HostQuotation& record = cache->Append();
        SYSTEMTIME t;
        SystemTimeFromOleDate(bar.datetime, t);
        WriteQuotationDate(record, t, intraday);
        record.high = float(bar.high);
        record.close = float(bar.close);
        record.low = float(bar.low);
        record.open = float(bar.open);
        record.volume = float(bar.volume);
        last = record;
      }
      cache->EnsureAggregator(last);
    }
    // Also after no bars; the cache is not used past this call, which may
    // let the first live trades in.
    feed->AddTradesListener(name);
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CBarsSink::SetBars");
  }
}

}  // namespace ZarnoDts
