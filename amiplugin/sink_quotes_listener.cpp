/*
 * Copies a server quote into the feed's recent record for that symbol; a quote without a feed,
 * data or record is dropped, still with S_OK.
 */
#include "sink_quotes_listener.h"

#include "ami_data_feed.h"
#include "caught_exception.h"
#include "market_rules.h"

namespace ZarnoDts {

STDMETHODIMP CQuotesListener::SetQuote(BSTR symbol, ZxQuote* quote) {
  try {
    CAmiDataFeed* feed = Owner();
    if (!feed || !quote) return S_OK;
    if (HostRecentInfo* record = feed->GetRecentRecord(SymbolText(symbol))) ApplyQuote(*record, *quote);
    return S_OK;
  } catch (...) {
    return comkit::HResultFromCaughtException("CQuotesListener::SetQuote");
  }
}

}  // namespace ZarnoDts
