// The feed's order operations for the trading object: the order book over
// the feed's fields, reaching the server program through the feed's
// interface pointers, and the desk the trading object finds the feed by.
#include "ami_data_feed.h"
#include "bstr.h"
#include "feed_orders.h"
#include "plugin_log.h"
#include "trading_proxy.h"

using comkit::Bstr;
using comkit::ComPtr;

namespace {

// The server program as the order book reaches it. Pointers and sinks are
// held during each call, whatever the call lets in; a pointer the feed no
// longer holds (after finalisation) answers E_POINTER.
class FeedOrderRoute : public OrderRoute {
 public:
  explicit FeedOrderRoute(CAmiDataFeed& feed) : feed(feed) {}

  // Goes through the feed's second interface pointer, while cancelling and subscribing use the
  // first. The sink is made last, so a missing pointer or a failed string leaves no unused sink
  // and no log line about one.
  HRESULT SendOrder(const OrderTicket& t, int cookie) override {
    const ComPtr<IZxDataSource2> source = feed.mZxDataSource2;
    if (!source) return E_POINTER;
    const Bstr symbol = Bstr::FromNarrow(t.symbol.c_str());
    const Bstr portfolio = Bstr::FromNarrow(t.portfolio.c_str());
    if (symbol.Failed() || portfolio.Failed()) return E_OUTOFMEMORY;
    const ComPtr<ZarnoDts::CZxResult> sink = feed.CreateResultSink();
    if (!sink) return E_OUTOFMEMORY;
    // The cookie is handed on unchanged with the ticket's fields.
    return source->PlaceOrder(sink.get(), portfolio.get(), symbol.get(), t.action, t.type,
                              t.validity, t.price, t.amount, t.stop, cookie);
  }

  HRESULT SubscribePortfolio(const std::string& name) override {
    const ComPtr<IZxDataSource> source = feed.mZxDataSource;
    // One listener of the feed serves each portfolio subscribed here, unlike the answer sinks,
    // which are made anew for each order or cancel.
    const ComPtr<ZarnoDts::CZxPortfolioListener> listener = feed.nPortfolioLstn;
    if (!source || !listener) return E_POINTER;
    const Bstr portfolio = Bstr::FromNarrow(name.c_str());
    if (portfolio.Failed()) return E_OUTOFMEMORY;
    return source->AddPortfolioListener(listener.get(), portfolio.get());
  }

  HRESULT SendCancel(const std::string& portfolioName, const std::string& symbolName,
                     long long orderNumber) override {
    const ComPtr<IZxDataSource> source = feed.mZxDataSource;
    if (!source) return E_POINTER;
    const Bstr symbol = Bstr::FromNarrow(symbolName.c_str());
    const Bstr portfolio = Bstr::FromNarrow(portfolioName.c_str());
    if (symbol.Failed() || portfolio.Failed()) return E_OUTOFMEMORY;
    const ComPtr<ZarnoDts::CZxCancelResult> sink = feed.CreateCancelResultSink();
    if (!sink) return E_OUTOFMEMORY;
    return source->CancelOrder(sink.get(), portfolio.get(), symbol.get(), orderNumber);
  }

 private:
  // Not owned. A route is a local of PlaceOrder or CancelOrder, so it ends before the feed method
  // that made it returns.
  CAmiDataFeed& feed;
};

// Makes a sink that can find its way back to the feed, or returns null when the object cannot be
// made; the callers above turn that null into E_OUTOFMEMORY.
template <class Sink>
ComPtr<Sink> MakeAnswerSink(const FeedLinkPtr& link, const char* logLine) {
  ComPtr<comkit::Object<Sink>> made;
  if (FAILED(comkit::MakeObject(made))) return nullptr;
  // Set before the sink is handed out: without an owner it would ignore the answers it receives.
  made->SetOwner(link);
  PluginLogLine(logLine);
  return ComPtr<Sink>(made.get());
}

// Keeps no feed pointer; each call looks the feed up again, so one desk can serve successive
// feeds. Callers must get it from FeedOrderDesk for each use, because Feed() dereferences the
// result unchecked.
class FeedDesk : public OrderDesk {
 public:
  int PlaceOrder(const std::string& portfolio, const std::string& symbol, int action, int type,
                 int validity, double price, double amount, double stop) override {
    return Feed().PlaceOrder(portfolio, symbol, action, type, validity, price, amount, stop);
  }
  int CancelOrder(int id) override { return Feed().CancelOrder(id); }
  int GetOrderStatus(int id) override { return Feed().GetOrderStatus(id); }

 private:
  // FeedOrderDesk hands this desk out only while the feed exists.
  static CAmiDataFeed& Feed() { return *TheFeed(); }
};

}  // namespace

int CAmiDataFeed::PlaceOrder(const std::string& portfolio, const std::string& symbol, int action,
                             int type, int validity, double price, double amount, double stop) {
  OrderTicket ticket;
  ticket.portfolio = portfolio;
  ticket.symbol = symbol;
  ticket.action = action;
  ticket.type = type;
  ticket.validity = validity;
  ticket.price = price;
  ticket.amount = amount;
  ticket.stop = stop;
  FeedOrderRoute route(*this);
  // The connection state is read once, here, and passed as a plain flag. The route is destroyed on
  // return, so the order book may use it during Place but must not keep it.
  return Orders().Place(mStatusCode == kFeedConnected, ticket, route);
}

int CAmiDataFeed::CancelOrder(int id) {
  FeedOrderRoute route(*this);
  return Orders().Cancel(mStatusCode == kFeedConnected, id, route);
}

// Takes neither a route nor the connection flag, so the answer comes from what the order book
// already holds.
int CAmiDataFeed::GetOrderStatus(int id) {
  return Orders().Status(id);
}

ComPtr<ZarnoDts::CZxResult> CAmiDataFeed::CreateResultSink() {
  return MakeAnswerSink<ZarnoDts::CZxResult>(mLink, "CZxResult Sink successfully created");
}

ComPtr<ZarnoDts::CZxCancelResult> CAmiDataFeed::CreateCancelResultSink() {
  return MakeAnswerSink<ZarnoDts::CZxCancelResult>(mLink,
                                                   "CZxCancelResult Sink successfully created");
}

OrderDesk* FeedOrderDesk() {
  static FeedDesk desk;
  CAmiDataFeed* feed = TheFeed();
  // The null test must come first, since the thread id is read from the feed itself.
  if (!feed || feed->mOrderThread != GetCurrentThreadId()) return nullptr;
  return &desk;
}
