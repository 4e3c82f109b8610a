#include "ami_data_feed.h"

#include "bstr.h"
#include "feed_timers.h"
#include "object.h"
#include "plugin_log.h"
#include "plugin_settings.h"

using comkit::Bstr;
using comkit::ComPtr;

namespace {

CAmiDataFeed* theFeed = nullptr;

// Class context of the server program's objects: any.
const DWORD kServerContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                             CLSCTX_REMOTE_SERVER;

// Code page 1251 bytes: in three of the names the third letter is the
// Cyrillic ES (0xD1), which is what the host shows as category names.
const char* const kMarkets[][2] = {
    {"EQ", "MI\xD1"
           "EX Equities & Bonds"},
    {"FOB", "MICEX Derivatives"},
    {"RTS_FUT", "FORTS"},
    {"CETS", "MICEX Currency"},
};
const char* const kGroups[] = {
    "MI\xD1"
    "EX Equities",
    "MI\xD1"
    "EX Bonds",
    "FORTS Futures",
    "FORTS Options",
    "RTS Standard",
    "RUSIDX",
    "MICEX Currency",
};

std::string Result(HRESULT hr) {
  return LogInt(static_cast<int>(hr));
}

// Makes a sink into field (released first) with its owner set; the feed's
// reference is the field's.
template <class Sink>
HRESULT MakeSink(ComPtr<Sink>& field, const FeedLinkPtr& link) {
  ComPtr<comkit::Object<Sink>> made;
  const HRESULT hr = comkit::MakeObject(made);
  if (FAILED(hr)) return hr;
  made->SetOwner(link);
  field = made.get();
  return S_OK;
}

template <class Sink>
ComPtr<Sink> MakeRequestSink(ComPtr<Sink>& field, const FeedLinkPtr& link, const char* logLine) {
  if (FAILED(MakeSink(field, link))) return nullptr;
  PluginLogLine(logLine);
  return field;
}

}  // namespace

CAmiDataFeed* TheFeed() {
  return theFeed;
}

CAmiDataFeed::CAmiDataFeed() : mLink(std::make_shared<FeedLink>()) {
  for (const auto& market : kMarkets) mMarkets.emplace_back(market[0], market[1]);
  for (const char* group : kGroups) mGroups.emplace_back(group);
  mLink->feed = this;
  theFeed = this;
}

CAmiDataFeed::~CAmiDataFeed() {
  // First of all nothing may reach this object any more: the server
  // program may still call a sink it holds (a request in flight, a listener
  // it has not dropped), a pending timer may fire, and the releases below
  // are calls to the server program that let such calls in.
  theFeed = nullptr;
  mLink->feed = nullptr;
  CancelFeedTimers();
  mBarCaches.clear();
  mRecentInfos.clear();
  mRetiredRecentInfos.clear();
  mOrders.clear();
  mSymbolDirectory.clear();
  mPortfolios.clear();
  mGroups.clear();
  mMarkets.clear();
  mStatusText.clear();
  mScmControl.Reset();
  mZxDataSource2.Reset();
  mZxDataSource.Reset();
  nPortfolioLstn.Reset();
  nQuotesLstn.Reset();
  nBarsSink.Reset();
  nTradesSink.Reset();
  nConnectionLstn.Reset();
  nMapSymbolsSink.Reset();
  nSymbolsSink.Reset();
  nTradesLstn.Reset();
}

HRESULT CAmiDataFeed::TotalConstruct() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PluginLogLine("Total construct called: creating COM objects..");
  // A failing step logs and releases what the steps before it made
  // (mZxDataSource2 stays to the destructor, which Init runs at once).
  auto fail = [this](const char* step, HRESULT hr) {
    PluginLogLine(step + Result(hr));
    mZxDataSource.Reset();
    mScmControl.Reset();
    nConnectionLstn.Reset();
    nTradesLstn.Reset();
    nQuotesLstn.Reset();
    return hr;
  };
  HRESULT hr = CoCreateInstance(CLSID_ServerControl, nullptr, kServerContext, IID_IServerControl,
                                mScmControl.put_void());
  if (FAILED(hr)) return fail("mScmControl: CoCreateInstance returned ", hr);
  hr = CoCreateInstance(CLSID_ZxDataSource, nullptr, kServerContext, IID_IZxDataSource,
                        mZxDataSource.put_void());
  if (FAILED(hr)) return fail("mZxDataSource: CoCreateInstance returned ", hr);
  hr = mZxDataSource.As(mZxDataSource2);
  if (FAILED(hr)) return fail("mZxDataSource: QueryInterface for IID_IZxDataSource2 returned ", hr);
  hr = MakeSink(nConnectionLstn, mLink);
  if (FAILED(hr)) return fail("nConnectionLstn: CreateInstance returned ", hr);
  hr = MakeSink(nTradesLstn, mLink);
  if (FAILED(hr)) return fail("nTradesLstn: CreateInstance returned ", hr);
  hr = MakeSink(nQuotesLstn, mLink);
  if (FAILED(hr)) return fail("nQuotesLstn: CreateInstance returned ", hr);
  hr = MakeSink(nPortfolioLstn, mLink);
  if (FAILED(hr)) return fail("nPortfolioLstn: CreateInstance returned ", hr);
  // A server program already in session calls Connected during this call.
  mZxDataSource->AddConnectionListener(nConnectionLstn.get());
  PluginLogLine("TotalConstruct: construct successfully finished.. ");
  return S_OK;
}

int CAmiDataFeed::TotalFinalized() {
  PluginLogLine("TotalFinalized: begin destroy CoObjects");
  if (mZxDataSource && nConnectionLstn)
    mZxDataSource->RemoveConnectionListener(nConnectionLstn.get());
  nPortfolioLstn.Reset();
  nTradesLstn.Reset();
  nConnectionLstn.Reset();
  nQuotesLstn.Reset();
  mZxDataSource.Reset();
  mScmControl.Reset();
  PluginLogLine("TotalFinalized: successfully finished.. ");
  return 0;
}

void CAmiDataFeed::Start() {
  mReconnect.Reset();
  Connect();
}

void CAmiDataFeed::Reconnect() {
  Connect();
}

void CAmiDataFeed::Connect() {
  // Subscriptions are not removed at the server program here: a new
  // session starts without them.
  mBarCaches.clear();
  RetireRecentInfos(mRecentInfos);
  mPortfolios.clear();
  if (mScmControl) {
    const Bstr host = Bstr::FromNarrow(thePluginSettings.host.c_str());
    const Bstr login = Bstr::FromNarrow(thePluginSettings.login.c_str());
    const Bstr password = Bstr::FromNarrow(thePluginSettings.password.c_str());
    // The outcome arrives later as Connected or Disconnected.
    mScmControl->connect(host.get(), static_cast<SHORT>(thePluginSettings.port), login.get(),
                         password.get());
  }
  PluginLogLine("Start: connection request posted..");
}

void CAmiDataFeed::Stop(bool finalize) {
  // The caches and records leave the feed before the first call to the
  // server program: calls that arrive meanwhile (live trades, a quote, a
  // history answer) then find no entry instead of one whose cache is
  // already destroyed.
  std::map<std::string, std::unique_ptr<BarCache>> caches;
  caches.swap(mBarCaches);
  std::map<std::string, HostRecentInfo> infos;
  infos.swap(mRecentInfos);
  std::vector<std::string> portfolios;
  portfolios.swap(mPortfolios);
  // The listeners are held while the calls run, whatever those calls let in.
  const ComPtr<IZxDataSource> source = mZxDataSource;
  const ComPtr<ZarnoDts::CTradesListener> trades = nTradesLstn;
  const ComPtr<ZarnoDts::CQuotesListener> quotes = nQuotesLstn;
  const ComPtr<ZarnoDts::CZxPortfolioListener> portfolio = nPortfolioLstn;
  for (auto& entry : caches) {
    PluginLogLine("Stop: RemoveTradesListener for " + entry.first);
    if (source && trades) {
      const Bstr symbol = Bstr::FromNarrow(entry.first.c_str());
      source->RemoveTradesListener(trades.get(), symbol.get());
    }
    entry.second.reset();
  }
  for (const auto& entry : infos) {
    PluginLogLine("Stop: RemoveQuoteListener for " + entry.first);
    if (source && quotes) {
      const Bstr symbol = Bstr::FromNarrow(entry.first.c_str());
      source->RemoveQuoteListener(quotes.get(), symbol.get());
    }
  }
  for (const std::string& name : portfolios) {
    PluginLogLine("Stop: RemovePortfolioListener for " + name);
    if (source && portfolio) {
      const Bstr text = Bstr::FromNarrow(name.c_str());
      source->RemovePortfolioListener(portfolio.get(), text.get());
    }
  }
  caches.clear();
  RetireRecentInfos(infos);
  mBarCaches.clear();
  RetireRecentInfos(mRecentInfos);
  mPortfolios.clear();
  PluginLogLine("Stop: internal cache released..");
  if (nConnectionLstn) nConnectionLstn->finalizeRequested = finalize;
  if (finalize) {
    PluginLogLine("Stop: finalize flag is true");
    if (mZxDataSource && nConnectionLstn)
      mZxDataSource->RemoveConnectionListener(nConnectionLstn.get());
    if (mScmControl) mScmControl->disconnect();
    PluginLogLine("Stop: disconnect request posted..");
    mSymbolDirectory.clear();
    TotalFinalized();
  } else {
    if (mScmControl) mScmControl->disconnect();
    PluginLogLine("Stop: disconnect request posted..");
  }
}

void CAmiDataFeed::RetireRecentInfos(std::map<std::string, HostRecentInfo>& records) {
  // Node moves: no record is copied or freed. A symbol is never in both
  // maps (subscribing takes its record out of the retired ones).
  mRetiredRecentInfos.merge(records);
}

ComPtr<ZarnoDts::CSymbolsSink> CAmiDataFeed::CreateSymbolsSink() {
  return MakeRequestSink(nSymbolsSink, mLink, "Symbols Sink successfully created");
}

ComPtr<ZarnoDts::CMapSymbolsSink> CAmiDataFeed::CreateMapSymbolsSink() {
  return MakeRequestSink(nMapSymbolsSink, mLink, "Symbols Sink(for cache) successfully created");
}

ComPtr<ZarnoDts::CTradesSink> CAmiDataFeed::CreateTradesSink() {
  return MakeRequestSink(nTradesSink, mLink, "CTrades Sink successfully created");
}

ComPtr<ZarnoDts::CBarsSink> CAmiDataFeed::CreateBarsSink() {
  return MakeRequestSink(nBarsSink, mLink, "CBars Sink successfully created");
}

int CAmiDataFeed::FindMarket(const std::string& code) const {
  int found = -1;
  for (size_t i = 0; i < mMarkets.size(); ++i)
    if (mMarkets[i].first == code) found = static_cast<int>(i);
  return found;
}

std::string CAmiDataFeed::MarketName(int index) const {
  return mMarkets[static_cast<size_t>(index)].second;
}

int CAmiDataFeed::FindGroup(const std::string& name) const {
  int found = -1;
  for (size_t i = 0; i < mGroups.size(); ++i)
    if (mGroups[i] == name) found = static_cast<int>(i);
  return found;
}

void CALLBACK ReconnectTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  try {
    // Ended before the attempt: the attempt's call to the server program
    // lets timer messages in, and this one must fire once only.
    EndFeedTimer(id);
    if (CAmiDataFeed* feed = TheFeed()) feed->Reconnect();
  } catch (...) {
    // Nothing to answer to; the next connection change starts anew.
  }
}
