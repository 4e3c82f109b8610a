/*
 * Keeps each script order in a map under a local id and follows it through its life. Place records
 * and sends the order, OnPlaceAnswer attaches the server's number, and from then on
 * OnPortfolioOrder can match stream events to the record and Cancel can name the order to the
 * server. That number is the link between both sides: while it is 0, stream events pass the record
 * by and Cancel refuses it. The book erases a record only when its sending fails or throws.
 */
#include "order_book.h"

#include <algorithm>
#include <cstdlib>

#include "com_error_text.h"
#include "plugin_log.h"
#include "zxvocab.h"

namespace {

bool Subscribed(const PortfolioList& portfolios, const std::string& name) {
  return std::find(portfolios.begin(), portfolios.end(), name) != portfolios.end();
}

}  // namespace

int OrderBook::Place(bool connected, const OrderTicket& ticket, OrderRoute& route) {
  PluginLogLine("Place order detected, portfolio: " + ticket.portfolio + ", symbol: " +
                ticket.symbol + ", price: " + LogDouble(ticket.price));
  if (!connected) return kOrderRefused;
  // The id is used up even when sending fails: after a refused order 7 the next one gets 8.
  const int id = ++lastOrderId;
  // Recorded before the call: the server program's answer may arrive while
  // the call still waits, and it must find the order.
  OrderRecord record;
  record.portfolio = ticket.portfolio;
  record.symbol = ticket.symbol;
  orders[id] = record;
  HRESULT sent;
  try {
    sent = route.SendOrder(ticket, id);
  } catch (...) {
    // Thrown before the order went out: no record, as for a refused one.
    orders.erase(id);
    throw;
  }
  if (FAILED(sent)) {
    // A refused order is never answered.
    orders.erase(id);
    PluginLogLine("PlaceOrder: send order faled: " + ComErrorTextAnsi(sent));
    return kOrderRequestFailed;
  }
  // From here on the order is live: whatever fails, the script gets its id.
  try {
    // The list makes this one successful subscription per portfolio, however many orders it gets.
    // Names are compared exactly, so a different spelling or case counts as another portfolio.
    if (!Subscribed(portfolios, ticket.portfolio)) {
      const HRESULT subscribed = route.SubscribePortfolio(ticket.portfolio);
      PluginLogLine("AddPortfolioListener for portfolio: " + ticket.portfolio);
      if (FAILED(subscribed))
        // Not remembered as subscribed, so the next order tries again.
        PluginLogLine("PlaceOrder: AddPortfolioListener error: " +
                      ComErrorTextAnsi(subscribed));
      else
        portfolios.push_back(ticket.portfolio);
    }
  } catch (...) {
  }
  return id;
}

int OrderBook::Cancel(bool connected, int id, OrderRoute& route) {
  PluginLogLine("Cancel order detected, id_order: " + LogInt(id));
  if (!connected) return kOrderRefused;
  const OrderMap::const_iterator found = orders.find(id);
  if (found == orders.end()) {
    PluginLogLine("Order id is not find in order hash, id_order: " + LogInt(id));
    return kOrderUnknownId;
  }
  // Covers 0, which a record holds until its answer arrives, as well as a negative parsed number.
  // Without this check a cancel would go out with no usable order number.
  if (found->second.orderNumber <= 0) {
    PluginLogLine("Order finded, but TS orderno = 0.. So, order do not been placed successfully, "
                  "id_order: " + LogInt(id));
    return kOrderRefused;
  }
  // Copied: answers arriving during the call may change the book.
  const OrderRecord record = found->second;
  const HRESULT sent = route.SendCancel(record.portfolio, record.symbol, record.orderNumber);
  if (SUCCEEDED(sent)) return 0;
  PluginLogLine("CancelOrder: send cancel order faled: " + ComErrorTextAnsi(sent));
  return kOrderRequestFailed;
}

int OrderBook::Status(int id) const {
  const OrderMap::const_iterator found = orders.find(id);
  // The refusal code is negative, so a script can tell it from a real status, which runs from 0 to
  // 7.
  return found == orders.end() ? int(kOrderRefused) : found->second.status;
}

void OrderBook::OnPlaceAnswer(HRESULT hr, int cookie, const std::string& orderId,
                              const std::string& reason) {
  if (FAILED(hr)) {
    PluginLogLine("Place order response is received, but detected error placing order: " +
                  LogInt(cookie) + ", reason: " + reason);
    return;
  }
  // The cookie is the local id that Place gave to SendOrder, so it is the map key itself. A miss
  // can happen because Place erases orders whose sending failed.
  const OrderMap::iterator found = orders.find(cookie);
  if (found == orders.end()) {
    PluginLogLine("Place order response is received, but mark order id not found: " +
                  LogInt(cookie));
    return;
  }
  PluginLogLine("Place order response is received, id_order: " + LogInt(cookie));
  // Setting the number is what opens the record to Cancel and to the portfolio stream, whose later
  // events replace the confirmed status set next.
  found->second.orderNumber = ParseOrderNumber(orderId);
  found->second.status = kOrderConfirmed;
}

void OrderBook::OnPortfolioOrder(long long orderId, int state) {
  // Records still without a number (0) are not the stream's orders.
  if (orderId == 0) return;
  // A linear search, since the map is keyed by local id while the stream knows only the server's
  // number. An order that is not in the book matches nothing and is ignored.
  for (OrderMap::value_type& entry : orders) {
    if (entry.second.orderNumber == orderId) {
      entry.second.status = StatusAfterState(state, entry.second.status);
      return;
    }
  }
}

void LogCancelAnswer(HRESULT hr, const std::string& reason) {
  if (FAILED(hr))
    PluginLogLine("Cancel order response is received, but order is not canceled, reason: " +
                  reason);
  else
    PluginLogLine("Cancel order response is received, order: successfully canceled. ");
}

int StatusAfterState(int state, int current) {
  switch (state) {
    case ZxOrder_State_Pending: return kOrderPending;
    case ZxOrder_State_Open: return kOrderOpen;
    case ZxOrder_State_Cancel: return kOrderCancelled;
    case ZxOrder_State_Filled: return kOrderFilled;
    case ZxOrder_State_SystemReject: return kOrderSystemRejected;
    case ZxOrder_State_SystemCancel: return kOrderSystemCancelled;
    // Handing the current status back makes an unmapped state harmless to the caller's assignment:
    // an order at 5 (filled) stays at 5.
    default: return current;
  }
}

long long ParseOrderNumber(const std::string& text) {
  // Parsing stops at the first character that is not a digit, so "123abc" gives 123. A number too
  // large for the type saturates at its limit instead of wrapping. The 0 for text without digits
  // equals the mark of a record not yet numbered.
  return std::strtoll(text.c_str(), nullptr, 10);
}
