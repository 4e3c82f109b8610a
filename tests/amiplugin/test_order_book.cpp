// The feed's order book against a fake server program: ids, records,
// portfolio subscriptions, the answers and the portfolio stream.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "order_book.h"
#include "plugin_log.h"
#include "plugin_settings.h"
#include "test_support.h"

namespace {

// Records every call; each answers its configured HRESULT. duringSend runs
// inside SendOrder, as an answer the server program delivers while the
// outgoing call still waits.
struct FakeRoute : OrderRoute {
  // Tests change these between calls to make one kind of request fail while the others still
  // succeed.
  HRESULT sendResult = S_OK, subscribeResult = S_OK, cancelResult = S_OK;
  bool sendThrows = false;  // SendOrder throws before anything goes out
  std::function<void(int cookie)> duringSend;
  std::vector<std::string> calls;

  // The call is noted before anything can fail, so refused and throwing sends could be seen in
  // calls as well. Action, type and validity are written without spaces: the values 1, 2 and 1
  // from Ticket appear as 121.
  HRESULT SendOrder(const OrderTicket& t, int cookie) override {
    calls.push_back("order " + t.portfolio + " " + t.symbol + " " + std::to_string(t.action) +
                    std::to_string(t.type) + std::to_string(t.validity) + " " +
                    LogDouble(t.price) + " " + LogDouble(t.amount) + " " + LogDouble(t.stop) +
                    " #" + std::to_string(cookie));
    if (sendThrows) throw std::bad_alloc();
    // Runs before the result is returned, so OrderBook::Place is still on the stack when the
    // callback enters the book.
    if (duringSend) duringSend(cookie);
    return sendResult;
  }
  HRESULT SubscribePortfolio(const std::string& portfolio) override {
    calls.push_back("subscribe " + portfolio);
    return subscribeResult;
  }
  HRESULT SendCancel(const std::string& portfolio, const std::string& symbol,
                     long long number) override {
    calls.push_back("cancel " + portfolio + " " + symbol + " " + std::to_string(number));
    return cancelResult;
  }
  // Empties the list as it returns it, so each check sees just the calls made since the previous
  // Take.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }
};

OrderTicket Ticket(const std::string& portfolio, const std::string& symbol = "SBER") {
  OrderTicket t;
  t.portfolio = portfolio;
  t.symbol = symbol;
  t.action = 1;
  t.type = 2;
  t.validity = 1;
  t.price = 101.5;
  t.amount = 10;
  t.stop = 0;
  return t;
}

class OrderBookTest : public ::testing::Test {
 protected:
  // Ids are counted up from here, so the first order in each test gets 1.
  int lastOrderId = 0;
  OrderMap orders;
  PortfolioList portfolios;
  // Works on the three members above, which must be declared first so that they exist when the
  // book is built. Tests read and clear them directly to see or reset what the book holds.
  OrderBook book{lastOrderId, orders, portfolios};
  FakeRoute route;

  // An order placed and confirmed with the server number given.
  int Confirmed(const std::string& portfolio, const std::string& number) {
    const int id = book.Place(true, Ticket(portfolio), route);
    book.OnPlaceAnswer(S_OK, id, number, "");
    // Drops the order and subscribe calls, so a test sees only what it does afterwards.
    route.Take();
    return id;
  }
};

// The subscription follows the order and is made only for a portfolio not yet in the list, so the
// second P1 order sends no subscribe.
TEST_F(OrderBookTest, OrdersGetIdsInTurnAndEachPortfolioIsSubscribedOnce) {
  EXPECT_EQ(1, book.Place(true, Ticket("P1"), route));
  EXPECT_EQ(2, book.Place(true, Ticket("P1", "GAZP"), route));
  EXPECT_EQ(3, book.Place(true, Ticket("P2"), route));
  EXPECT_EQ((std::vector<std::string>{"order P1 SBER 121 101.5 10 0 #1", "subscribe P1",
                                      "order P1 GAZP 121 101.5 10 0 #2",
                                      "order P2 SBER 121 101.5 10 0 #3", "subscribe P2"}),
            route.Take());
  EXPECT_EQ((PortfolioList{"P1", "P2"}), portfolios);
  // Checked with ASSERT before indexing, because operator[] on a map would create a missing record
  // instead of failing.
  ASSERT_EQ(3u, orders.size());
  EXPECT_EQ("GAZP", orders[2].symbol);
  EXPECT_EQ("P1", orders[2].portfolio);
  EXPECT_EQ(0, orders[2].orderNumber);
  EXPECT_EQ(kOrderSent, book.Status(2));
}

TEST_F(OrderBookTest, NotConnectedSendsNothingAndUsesNoId) {
  EXPECT_EQ(kOrderRefused, book.Place(false, Ticket("P1"), route));
  EXPECT_TRUE(route.Take().empty());
  // Still id 1: the connection is checked before an id is taken.
  EXPECT_EQ(1, book.Place(true, Ticket("P1"), route));
  book.OnPlaceAnswer(S_OK, 1, "77", "");
  route.Take();
  // The order has a server number and could be cancelled, so the refusal comes from the missing
  // connection alone.
  EXPECT_EQ(kOrderRefused, book.Cancel(false, 1, route));
  EXPECT_TRUE(route.Take().empty());
  EXPECT_EQ(kOrderConfirmed, book.Status(1)) << "the book answers without a connection";
}

TEST_F(OrderBookTest, RefusedOrderUsesItsIdAndLeavesNoRecord) {
  route.sendResult = E_FAIL;
  EXPECT_EQ(kOrderRequestFailed, book.Place(true, Ticket("P1"), route));
  // The record is taken out again after the failed send, so the id reads as refused rather than
  // sent.
  EXPECT_EQ(kOrderRefused, book.Status(1));
  EXPECT_TRUE(orders.empty());
  EXPECT_TRUE(portfolios.empty());
  EXPECT_EQ((std::vector<std::string>{"order P1 SBER 121 101.5 10 0 #1"}), route.Take());
  route.sendResult = S_OK;
  // Id 1 has already gone to the route as a cookie and is not given to a second order.
  EXPECT_EQ(2, book.Place(true, Ticket("P1"), route));
}

// A route that throws has sent nothing: the caller answers failed, so the
// id must not stay in the book as a sent order.
TEST_F(OrderBookTest, OrderWhoseSendThrowsLeavesNoRecord) {
  route.sendThrows = true;
  // The exception passes through Place to its caller, but the record made before the send is
  // removed on the way.
  EXPECT_THROW(book.Place(true, Ticket("P1"), route), std::bad_alloc);
  EXPECT_EQ(kOrderRefused, book.Status(1));
  EXPECT_TRUE(orders.empty());
  EXPECT_TRUE(portfolios.empty());
  route.sendThrows = false;
  EXPECT_EQ(2, book.Place(true, Ticket("P1"), route));
}

// The server program may deliver the answer while PlaceOrder still waits
// for its call to return; the order must already be in the book then.
TEST_F(OrderBookTest, AnswerArrivingDuringTheOutgoingCallFindsTheOrder) {
  route.duringSend = [&](int cookie) { book.OnPlaceAnswer(S_OK, cookie, "1234567890123", ""); };
  EXPECT_EQ(1, book.Place(true, Ticket("P1"), route));
  // Place must not write the sent status after SendOrder returns, or it would overwrite the
  // confirmation that came during the call.
  EXPECT_EQ(kOrderConfirmed, book.Status(1));
  // The number is too large for 32 bits, so it must stay a long long from parsing through to the
  // cancel request.
  EXPECT_EQ(1234567890123LL, orders[1].orderNumber);
  route.Take();
  EXPECT_EQ(0, book.Cancel(true, 1, route));
  EXPECT_EQ((std::vector<std::string>{"cancel P1 SBER 1234567890123"}), route.Take());
}

// The order went out: answering -1 would make a retrying script place it
// twice. The script gets the id, the order is followed as far as the
// answers go, and the next order in the portfolio subscribes again.
TEST_F(OrderBookTest, OrderSentButPortfolioNotSubscribedStillGetsItsId) {
  route.subscribeResult = E_FAIL;
  EXPECT_EQ(1, book.Place(true, Ticket("P1"), route));
  EXPECT_EQ(kOrderSent, book.Status(1));
  // A portfolio enters the list only once its subscription succeeds; that is what makes the next
  // order try again.
  EXPECT_TRUE(portfolios.empty());
  book.OnPlaceAnswer(S_OK, 1, "555", "");
  EXPECT_EQ(kOrderConfirmed, book.Status(1));
  route.subscribeResult = S_OK;
  EXPECT_EQ(2, book.Place(true, Ticket("P1"), route));
  EXPECT_EQ((std::vector<std::string>{"order P1 SBER 121 101.5 10 0 #1", "subscribe P1",
                                      "order P1 SBER 121 101.5 10 0 #2", "subscribe P1"}),
            route.Take());
  EXPECT_EQ((PortfolioList{"P1"}), portfolios);
  EXPECT_EQ(0, book.Cancel(true, 1, route));
}

TEST_F(OrderBookTest, PlaceAnswersSetTheNumberAndStatus) {
  struct Case {
    HRESULT hr;
    const char* orderId;
    long long number;
    int status;
    int cancel;  // what a cancel answers afterwards
  };
  // The number is read as leading digits after any white space, so "  \t42abc" gives 42 and "abc"
  // gives 0. An order can thus be confirmed with number 0, and a cancel is then refused because
  // there is no number to send. A failed answer changes neither number nor status, even when it
  // carries an id such as "99".
  const Case cases[] = {
      {S_OK, "1234567890123", 1234567890123LL, kOrderConfirmed, 0},
      {S_OK, "  \t42abc", 42, kOrderConfirmed, 0},
      {S_OK, "abc", 0, kOrderConfirmed, kOrderRefused},
      {S_OK, "", 0, kOrderConfirmed, kOrderRefused},
      {E_FAIL, "99", 0, kOrderSent, kOrderRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orderId);
    const int id = book.Place(true, Ticket("P1"), route);
    book.OnPlaceAnswer(c.hr, id, c.orderId, "refused");
    EXPECT_EQ(c.number, orders[id].orderNumber);
    EXPECT_EQ(c.status, book.Status(id));
    EXPECT_EQ(c.cancel, book.Cancel(true, id, route));
  }
  const size_t before = orders.size();
  // The ids used here stop at 5, so 100 has no record. The lookup must not insert one, which the
  // size check would reveal.
  book.OnPlaceAnswer(S_OK, 100, "5", "");
  EXPECT_EQ(before, orders.size()) << "an answer for an unknown mark is dropped";
}

TEST_F(OrderBookTest, CancelSendsTheRecordedOrderAndKeepsTheRecord) {
  // An id with no record gets kOrderUnknownId, distinct from the refusal given to a known order
  // that has no server number.
  EXPECT_EQ(kOrderUnknownId, book.Cancel(true, 1, route));
  const int id = Confirmed("P7", "31");
  EXPECT_EQ(0, book.Cancel(true, id, route));
  route.cancelResult = E_FAIL;
  // The cancel sent before it did not remove the record, so the same order can be tried again, and
  // a failed request leaves it in place too.
  EXPECT_EQ(kOrderRequestFailed, book.Cancel(true, id, route));
  EXPECT_EQ((std::vector<std::string>{"cancel P7 SBER 31", "cancel P7 SBER 31"}), route.Take());
  EXPECT_EQ(kOrderConfirmed, book.Status(id)) << "only the portfolio stream changes the status";
  EXPECT_EQ(kOrderUnknownId, book.Cancel(true, id + 1, route));
}

TEST_F(OrderBookTest, PortfolioStreamStatesMoveTheStatus) {
  // The listed states 1, 2, 4, 5, 8 and 9 each set a status. The others leave the order confirmed,
  // as Confirmed made it.
  const struct {
    int state;
    int status;
  } cases[] = {
      {1, kOrderPending}, {2, kOrderOpen}, {4, kOrderCancelled},
      {5, kOrderFilled}, {8, kOrderSystemRejected}, {9, kOrderSystemCancelled},
      // Partly filled, expired, submitted, the counterparty's: unchanged.
      {6, kOrderConfirmed}, {3, kOrderConfirmed}, {0, kOrderConfirmed},
      {-1, kOrderConfirmed}, {7, kOrderConfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const int id = Confirmed("P1", "500");
    book.OnPortfolioOrder(500, c.state);
    EXPECT_EQ(c.status, book.Status(id));
    // Each round reuses number 500 and the stream updates the first match, so an order left over
    // from the previous round would take the next state instead. The id counter runs on.
    orders.clear();
  }
}

// Two orders share number 8 on purpose: the search stops at the lower id, and the second stays
// confirmed.
TEST_F(OrderBookTest, PortfolioStreamMatchesTheFirstRecordWithTheNumberOnly) {
  const int first = Confirmed("P1", "8");
  const int second = Confirmed("P1", "8");
  const int other = Confirmed("P1", "9");
  const int unconfirmed = book.Place(true, Ticket("P1"), route);
  book.OnPortfolioOrder(8, 5);
  // The unconfirmed order also holds 0 as its number, so a plain comparison would mark it filled;
  // number 0 has to be ruled out.
  book.OnPortfolioOrder(0, 5);
  EXPECT_EQ(kOrderFilled, book.Status(first));
  EXPECT_EQ(kOrderConfirmed, book.Status(second));
  EXPECT_EQ(kOrderConfirmed, book.Status(other));
  EXPECT_EQ(kOrderSent, book.Status(unconfirmed)) << "an order of number 0 is none of ours";
  // An order already filled is still found by its number and takes further states.
  book.OnPortfolioOrder(8, 2);
  book.OnPortfolioOrder(8, 5);
  EXPECT_EQ(kOrderFilled, book.Status(first)) << "states apply as often as they come";
}

TEST(OrderBookLog, PlacingWritesItsLinesWithTheServerError) {
  const std::string path = zxtest::MakeTempFolder("ami-orders") + "\\ZarnoPlugin.log";
  // The book logs through this global pointer, so the test installs its own log in a fresh folder
  // and turns logging on.
  thePluginLog = new CPluginLog(path);
  thePluginSettings.logging = 1;
  int lastOrderId = 0;
  OrderMap orders;
  PortfolioList portfolios;
  OrderBook book(lastOrderId, orders, portfolios);
  FakeRoute route;
  // Codes from 0x80040200 up are shown as their distance from that base: 0x265 - 0x200 = 0x65,
  // which is the 101 in the expected message.
  route.subscribeResult = static_cast<HRESULT>(0x80040265);
  book.Place(true, Ticket("P1"), route);
  book.OnPlaceAnswer(E_FAIL, 1, "0", "no money");
  LogCancelAnswer(S_OK, "");
  // The log is deleted before its file is read back, and the pointer and settings are then reset
  // so that later tests do not use a dead log.
  delete thePluginLog;
  thePluginLog = nullptr;
  thePluginSettings = PluginSettings();
  std::vector<std::string> messages;
  for (const std::string& line : zxtest::ReadLines(path)) {
    const size_t at = line.find(") Thread 0x");
    // Keeps just the message. The search for ": " starts at the thread marker, so a colon earlier
    // in the line is not taken for the separator; lines without the marker are skipped.
    if (at != std::string::npos) messages.push_back(line.substr(line.find(": ", at) + 2));
  }
  // The failed subscription adds its own error line but does not stop the order, so the answer
  // that follows is still logged under id 1.
  EXPECT_EQ((std::vector<std::string>{
                "Place order detected, portfolio: P1, symbol: SBER, price: 101.5",
                "AddPortfolioListener for portfolio: P1",
                "PlaceOrder: AddPortfolioListener error: IDispatch error #101",
                "Place order response is received, but detected error placing order: 1, reason: no money",
                "Cancel order response is received, order: successfully canceled. "}),
            messages);
}

}  // namespace
