// The feed's book of the orders that the host's scripts place through the
// trading object: a local id per order, the server's order number once the
// place-order answer brings it, and a status that follows the portfolio
// stream. Plain logic on the host's thread; the server program is reached
// through an OrderRoute, which the feed implements over its COM pointers.
//
// The book works on the feed's own fields (the last id, the records, the
// subscribed portfolios), handed to it by reference.
#ifndef ZX_AMIPLUGIN_ORDER_BOOK_H
#define ZX_AMIPLUGIN_ORDER_BOOK_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

struct OrderRecord {
  std::string portfolio;      // ANSI code page
  std::string symbol;         // the server symbol
  long long orderNumber = 0;  // the server's id; 0 until the place-order answer
  int status = 0;             // OrderStatus
};
typedef std::map<int, OrderRecord> OrderMap;
typedef std::vector<std::string> PortfolioList;

// The plug-in's order status, as scripts read it.
enum OrderStatus {
  kOrderSent = 0,       // sent, not yet confirmed
  kOrderConfirmed = 1,  // the server's number is known
  kOrderPending = 2,
  kOrderOpen = 3,
  kOrderCancelled = 4,
  kOrderFilled = 5,
  kOrderSystemRejected = 6,
  kOrderSystemCancelled = 7,
};

// Result codes of the order operations besides a local id (>= 1) and 0
// (a cancel sent).
enum OrderResult {
  kOrderRequestFailed = -1,  // the server program refused the request
  kOrderRefused = -2,        // not connected; no server number yet; unknown id (status)
  kOrderUnknownId = -3,      // cancel of an id never given out
  kOrderNoFeed = -50,        // the plug-in is not initialised
};

// One order as a script asks for it.
struct OrderTicket {
  std::string portfolio;
  std::string symbol;
  int action = 0;  // ZxOrder_Action
  int type = 0;    // ZxOrder_Type
  int validity = 0;
  double price = 0;
  double amount = 0;
  double stop = 0;
};

// The server program's side of the order operations. Each call returns the
// server program's HRESULT.
class OrderRoute {
 public:
  // Sends the order with cookie as its mark; the answer comes back to
  // OrderBook::OnPlaceAnswer, possibly before this call returns.
  virtual HRESULT SendOrder(const OrderTicket& ticket, int cookie) = 0;
  virtual HRESULT SubscribePortfolio(const std::string& portfolio) = 0;
  virtual HRESULT SendCancel(const std::string& portfolio, const std::string& symbol,
                             long long orderNumber) = 0;

 protected:
  ~OrderRoute() = default;
};

class OrderBook {
 public:
  OrderBook(int& lastOrderId, OrderMap& orders, PortfolioList& portfolios)
      : lastOrderId(lastOrderId), orders(orders), portfolios(portfolios) {}

  // A new local id once the order was sent (also when its portfolio could
  // not be subscribed: the order is live and a retry would duplicate it);
  // kOrderRefused when not connected (no id is used), kOrderRequestFailed
  // when the server program refused it (the id is used, nothing recorded).
  int Place(bool connected, const OrderTicket& ticket, OrderRoute& route);
  // 0 when the cancel request was sent; kOrderRefused when not connected or
  // the order has no server number, kOrderUnknownId, kOrderRequestFailed.
  // The record stays either way.
  int Cancel(bool connected, int id, OrderRoute& route);
  // The record's status, or kOrderRefused for an id not in the book.
  int Status(int id) const;

  // The place-order answer for the order marked cookie.
  void OnPlaceAnswer(HRESULT hr, int cookie, const std::string& orderId, const std::string& reason);
  // An order of the portfolio stream: the first record with its number
  // takes the status its state maps to.
  void OnPortfolioOrder(long long orderId, int state);

 private:
  int& lastOrderId;
  OrderMap& orders;
  PortfolioList& portfolios;
};

// The cancel answer is only logged.
void LogCancelAnswer(HRESULT hr, const std::string& reason);

// The status a portfolio-stream state gives a record whose status is now
// current (states without a status of their own keep it).
int StatusAfterState(int state, int current);

// The leading signed decimal number of text (white space before it
// skipped); 0 when it has no digits.
long long ParseOrderNumber(const std::string& text);

#endif
