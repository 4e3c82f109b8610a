// CAmiDataFeed: the plug-in's one central object. It holds the link to the
// server program (its ServerControl and ZxDataSource) and the sinks of
// namespace ZarnoDts through which the server program calls back, and the
// plug-in's state: the connection status shown to the host, the fixed
// market and group tables, the symbol directory, the order book-keeping,
// the recent-info records and the bar caches.
//
// The host exports drive it: Init constructs it and calls TotalConstruct,
// Notify calls Start and Stop, GetStatus reads its status, Release
// finalises and destroys it. Everything runs on the host's thread that
// called Init (a single-threaded apartment); the server program's calls
// and the feed's timers arrive through that thread's message loop, also
// while an outgoing call to the server program waits, so any outgoing call
// may run sink code before it returns. Nothing is locked.
#ifndef ZX_AMIPLUGIN_AMI_DATA_FEED_H
#define ZX_AMIPLUGIN_AMI_DATA_FEED_H

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bar_cache.h"
#include "com_ptr.h"
#include "feed_link.h"
#include "host_records.h"
#include "order_book.h"
#include "reconnect_backoff.h"
#include "sink_bars_sink.h"
#include "sink_cancel_result.h"
#include "sink_connection_listener.h"
#include "sink_map_symbols_sink.h"
#include "sink_portfolio_listener.h"
#include "sink_quotes_listener.h"
#include "sink_result.h"
#include "sink_symbols_sink.h"
#include "sink_trades_listener.h"
#include "sink_trades_sink.h"
#include "zarnocom2.h"

// mStatusCode values; no other is ever stored.
const int32_t kFeedConnected = 0;
const int32_t kFeedNotConnected = 0x30000000;

class CAmiDataFeed {
 public:
  // Sets the initial values and publishes the object as the process's feed.
  CAmiDataFeed();
  // Frees the tables and maps, releases every interface still held, cuts
  // the sinks' link and clears the process's feed.
  ~CAmiDataFeed();
  CAmiDataFeed(const CAmiDataFeed&) = delete;
  CAmiDataFeed& operator=(const CAmiDataFeed&) = delete;

  // COM setup: the apartment, the server program's two objects and the four
  // listeners, the connection listener registered. A failing step logs,
  // releases what it made and returns its HRESULT.
  HRESULT TotalConstruct();
  // Unregisters the connection listener and releases the listeners and the
  // server objects; a second call does nothing more. Returns 0.
  int TotalFinalized();

  // Drops the market-data state and asks the server program to connect
  // with the plug-in's settings; begins the automatic reconnect's count
  // again (a user's or the host's request).
  void Start();
  // Unsubscribes everything, drops the market-data state and asks the
  // server program to disconnect; with finalize also unregisters the
  // connection listener and calls TotalFinalized.
  void Stop(bool finalize);
  // Start as one attempt of the automatic reconnect (its count kept).
  void Reconnect();

  // A new reference (the caller releases it) to a fresh sink that the feed
  // also keeps in its field; null when it cannot be made.
  comkit::ComPtr<ZarnoDts::CSymbolsSink> CreateSymbolsSink();
  comkit::ComPtr<ZarnoDts::CMapSymbolsSink> CreateMapSymbolsSink();
  comkit::ComPtr<ZarnoDts::CTradesSink> CreateTradesSink();
  comkit::ComPtr<ZarnoDts::CBarsSink> CreateBarsSink();

  // The trading object's order operations (feed_orders.cpp). PlaceOrder:
  // the local id, -1 or -2; CancelOrder: 0, -1, -2 or -3; GetOrderStatus:
  // the status or -2.
  int PlaceOrder(const std::string& portfolio, const std::string& symbol, int action, int type,
                 int validity, double price, double amount, double stop);
  int CancelOrder(int id);
  int GetOrderStatus(int id);
  // A fresh answer sink for one order or one cancel, with one reference
  // for the caller; the feed keeps none. Null when it cannot be made.
  comkit::ComPtr<ZarnoDts::CZxResult> CreateResultSink();
  comkit::ComPtr<ZarnoDts::CZxCancelResult> CreateCancelResultSink();
  // The order book over mLastOrderId, mOrders and mPortfolios.
  OrderBook Orders() { return OrderBook(mLastOrderId, mOrders, mPortfolios); }

  // The index of the last mMarkets entry whose code is exactly code; -1.
  int FindMarket(const std::string& code) const;
  // The name of mMarkets entry index (below the table's size).
  std::string MarketName(int index) const;
  // The index of the last mGroups entry that is exactly name; -1.
  int FindGroup(const std::string& name) const;
  std::string GetStatusText() const { return mStatusText; }

  // Market data (feed_market_data.cpp); the arguments as GetQuotesEx passes
  // them: the server symbol, the host periodicity in seconds, the host's
  // array size less one, its last valid index and its array.
  // The first request of a symbol while connected: makes its cache, seeded
  // with the host's records, and asks for the bars (AskBars, periodicity 60
  // and more) or trades (AskTicks) the host lacks. Later calls do nothing
  // until Start or Stop drops the caches.
  void AskBars(const std::string& symbol, int periodicity, int lastIndex, int lastValid,
               const HostQuotation* hostArray);
  void AskTicks(const std::string& symbol, int periodicity, int lastIndex, int lastValid,
                const HostQuotation* hostArray);
  // Copies the newest records of the symbol's cache (at most size) to the
  // host's array from index 0; the index of the last one written, or
  // lastValid when none was.
  int CopyBars(const std::string& symbol, int size, int lastValid, HostQuotation* hostArray);
  // Makes the symbol's recent-info record and subscribes its quotes, once
  // per symbol while connected.
  void AddQuoteListener(const std::string& hostTicker, const std::string& symbol);
  // The symbol's recent-info record while its quotes are subscribed, else
  // null.
  HostRecentInfo* GetRecentRecord(const std::string& symbol);
  // Subscribes the symbol's live trades (after its history reply).
  void AddTradesListener(const std::string& symbol);
  // The symbol's cache, or null.
  BarCache* FindBarCache(const std::string& symbol);
  // The cache a history reply of the given request lands in, with the
  // sink's log line (prefix "SetBars", "SetTrades"): the symbol's cache when
  // it is still the one the request was made for; null (the reply dropped)
  // when the symbol has none or its cache was made again since.
  BarCache* HistoryReplyCache(const std::string& symbol, uint64_t request, const char* prefix);

  // The symbol step after a connection change (a one-shot timer's
  // procedure, 0 ms): a reconnect the user asked for, the finalisation the
  // last Stop asked for, or the symbol-directory request.
  static void CALLBACK GetSymbols(HWND window, UINT message, UINT_PTR id, DWORD time);
  // Asks the server program for the symbol directory to import into the
  // host; label (the settings dialog's, or null) shows the progress.
  void RequestSymbolsForImport(HWND label);

  // The link the sinks reach this feed through (cut by the destructor).
  const FeedLinkPtr& Link() const { return mLink; }

  comkit::ComPtr<ZarnoDts::CTradesListener> nTradesLstn;
  comkit::ComPtr<ZarnoDts::CSymbolsSink> nSymbolsSink;
  comkit::ComPtr<ZarnoDts::CMapSymbolsSink> nMapSymbolsSink;
  comkit::ComPtr<ZarnoDts::CConnectionListener> nConnectionLstn;
  comkit::ComPtr<ZarnoDts::CTradesSink> nTradesSink;
  comkit::ComPtr<ZarnoDts::CBarsSink> nBarsSink;
  comkit::ComPtr<ZarnoDts::CQuotesListener> nQuotesLstn;
  comkit::ComPtr<ZarnoDts::CZxPortfolioListener> nPortfolioLstn;
  comkit::ComPtr<IZxDataSource> mZxDataSource;
  comkit::ComPtr<IZxDataSource2> mZxDataSource2;
  comkit::ComPtr<IServerControl> mScmControl;
  int32_t mStatusCode = kFeedNotConnected;
  std::string mStatusText;                 // ANSI code page
  HWND mImportLabel = nullptr;             // the dialog's import label
  int32_t mLastOrderId = 0;
  HostInfoSite* mInfoSite = nullptr;       // kept by Configure
  std::vector<std::pair<std::string, std::string>> mMarkets;  // (code, name)
  std::vector<std::string> mGroups;
  std::vector<std::string> mPortfolios;    // subscribed with nPortfolioLstn
  std::map<std::string, HostStockInfo> mSymbolDirectory;  // host ticker
  OrderMap mOrders;                        // local order id
  // Server symbol to its record; the host reads the records in place.
  std::map<std::string, HostRecentInfo> mRecentInfos;
  // Records whose subscription Start or Stop ended. The host may still hold
  // a pointer to one (it got it before and reads it in place), so a record
  // is never freed before the feed: it waits here, unchanged, and is taken
  // back (same address, zeroed) when its symbol is subscribed again.
  std::map<std::string, HostRecentInfo> mRetiredRecentInfos;
  std::map<std::string, std::unique_ptr<BarCache>> mBarCaches;  // server symbol
  // The automatic reconnect's attempts since the last success or request.
  ReconnectBackoff mReconnect;
  // The thread the feed lives on (Init's): the only one that may place,
  // cancel or query orders.
  DWORD mOrderThread = GetCurrentThreadId();
  // The tag of the latest history request: each cache and the sink of its
  // request carry the same tag, so a reply meant for a cache that has been
  // dropped and made again since is told apart and not applied twice.
  uint64_t mLastHistoryRequest = 0;

 private:
  void Connect();
  // Moves the records to mRetiredRecentInfos (their addresses unchanged).
  void RetireRecentInfos(std::map<std::string, HostRecentInfo>& records);
  // Makes the symbol's cache, seeded with the host's records 0 to
  // lastValid (never beyond its array), tagged with a new request.
  BarCache& MakeBarCache(const std::string& symbol, int periodicity, int lastIndex, int lastValid,
                         const HostQuotation* hostArray);

  FeedLinkPtr mLink;
};

// The process's feed, or null: set by the constructor, cleared by the
// destructor.
CAmiDataFeed* TheFeed();

// The server symbol of a host ticker (compared exactly) from the process's
// feed's symbol directory; empty when the ticker is not there or no feed
// exists.
std::string LookupSymbol(const std::string& ticker);

// The reconnect timer's procedure: one attempt on the process's feed.
void CALLBACK ReconnectTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

#endif
