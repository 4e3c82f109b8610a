#include "sink_trades_listener.h"

#include "ami_data_feed.h"
#include "caught_exception.h"
#include "market_rules.h"

namespace ZarnoDts {

STDMETHODIMP CTradesListener::AddTrades(BSTR symbol, ZxTick* ticks, LONG count) {
  try {
    CAmiDataFeed* feed = Owner();
    if (!feed || !ticks) return S_OK;
    BarCache* cache = feed->FindBarCache(SymbolText(symbol));
    // A cache whose history gave no record to seed from has no aggregator:
    // its trades are dropped rather than applied before a first record.
    TickAggregator* aggregator = cache ? cache->Aggregator() : nullptr;
    if (!aggregator) return S_OK;
    for (LONG i = 0; i < count; ++i) aggregator->AddTick(ticks[i]);
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CTradesListener::AddTrades");
  }
}

}  // namespace ZarnoDts
