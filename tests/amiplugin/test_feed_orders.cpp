// The feed's order operations against a stand-in server program in this
// process: an order placed, answered, followed through the portfolio
// stream and cancelled, through the trading object as a script calls it;
// and answers that arrive after the feed is gone.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <thread>

#include "ami_data_feed.h"
#include "automation_support.h"
#include "bstr.h"
#include "fake_server.h"
#include "feed_orders.h"
#include "feed_timers.h"
#include "trading_proxy.h"

using comkit::Bstr;
using comkit::ComPtr;

namespace {

// Registered during static initialization, so it is in place before the first test runs.
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new zxtest::Apartment);

// A nonzero return is what SetTimer gives on success, so the feed sees its timer as started
// although no callback will come from it.
UINT_PTR NoTimer(UINT, TIMERPROC) {
  return 1;
}
void NoTimerEnd(UINT_PTR) {}

// The portfolio stream's record of one order: its number and state.
HRESULT StreamOrder(IZxPortfolio* listener, long long number, int state) {
  ZxOrder order;
  std::memset(&order, 0, sizeof order);
  order.orderid = number;
  order.state = state;
  Bstr portfolio(L"P1"), symbol(L"SBER");
  return listener->SetPortfolioOrder(portfolio.get(), symbol.get(), &order);
}

class FeedOrdersTest : public ::testing::Test {
 protected:
  // The timer functions are replaced before Connect, so that the feed's construction already finds
  // the harmless ones.
  void SetUp() override {
    theFeedTimerStarter = NoTimer;
    theFeedTimerEnder = NoTimerEnd;
    SetOrderDeskSource(FeedOrderDesk);
    server = registration.server;
    Connect();
  }
  void TearDown() override {
    feed.reset();
    SetOrderDeskSource(nullptr);
  }
  // A new feed in session with the stand-in.
  void Connect() {
    // The old feed is destroyed first; reset(new ...) alone would construct the new one while the
    // old still lived.
    feed.reset();
    feed.reset(new CAmiDataFeed);
    ASSERT_EQ(S_OK, feed->TotalConstruct());
    server->Up();
    ASSERT_EQ(kFeedConnected, feed->mStatusCode);
    // Drops the calls recorded while connecting, so a test compares only its own.
    server->TakeCalls();
  }
  // The return value of the interface method comes back through the leading VARIANT pointer.
  float Call(VARIANT* (STDMETHODCALLTYPE ITradingProxy::*method)(VARIANT*, int), int id) {
    VARIANT result;
    (proxy.get()->*method)(&result, id);
    EXPECT_EQ(VT_R4, V_VT(&result));
    return V_R4(&result);
  }
  float Place(const wchar_t* portfolio) {
    Bstr p(portfolio), s(L"SBER");
    VARIANT result;
    proxy->PlaceOrder(&result, p.get(), s.get(), TpOrderActionBuy, TpOrderTypeLimit,
                      TpOrderValidityDay, 101.5, 10, 0);
    EXPECT_EQ(VT_R4, V_VT(&result));
    return V_R4(&result);
  }

  clienttest::FakeServerRegistration registration;
  clienttest::FakeServer* server = nullptr;
  std::unique_ptr<CAmiDataFeed> feed;
  ComPtr<comkit::Object<CTradingProxy>> proxy = [] {
    ComPtr<comkit::Object<CTradingProxy>> made;
    comkit::MakeObject(made);
    return made;
  }();
};

TEST_F(FeedOrdersTest, AnOrderIsPlacedAnsweredFollowedAndCancelled) {
  ASSERT_EQ(1.0f, Place(L"P1"));
  // The trailing 1 is the id that Place returned; the answer below carries it back to find the
  // order.
  EXPECT_EQ((std::vector<std::string>{"PlaceOrder P1 SBER 1 2 1 101.5 10 0 1",
                                      "AddPortfolioListener P1"}),
            server->TakeCalls());
  EXPECT_EQ(0.0f, Call(&ITradingProxy::GetOrderStatus, 1));
  EXPECT_EQ(-2.0f, Call(&ITradingProxy::CancelOrder, 1)) << "no server number yet";

  // The number does not fit in 32 bits, so a truncated one would fail to match the stream record
  // or the cancel call.
  Bstr number(L"1234567890123");
  ASSERT_TRUE(server->placeSink);
  EXPECT_EQ(S_OK, server->placeSink->SetResult2(S_OK, 1, number.get(), nullptr));
  EXPECT_EQ(1.0f, Call(&ITradingProxy::GetOrderStatus, 1));
  ASSERT_TRUE(server->portfolioListener);
  // Stream states are translated, not passed through: state 2 reads as status 3, while state 4
  // further down reads as 4.
  EXPECT_EQ(S_OK, StreamOrder(server->portfolioListener.get(), 1234567890123LL, 2));
  EXPECT_EQ(3.0f, Call(&ITradingProxy::GetOrderStatus, 1));

  EXPECT_EQ(0.0f, Call(&ITradingProxy::CancelOrder, 1));
  EXPECT_EQ((std::vector<std::string>{"CancelOrder P1 SBER 1234567890123"}), server->TakeCalls());
  ASSERT_TRUE(server->cancelSink);
  EXPECT_EQ(S_OK, server->cancelSink->SetResult(S_OK, nullptr));
  EXPECT_EQ(S_OK, StreamOrder(server->portfolioListener.get(), 1234567890123LL, 4));
  EXPECT_EQ(4.0f, Call(&ITradingProxy::GetOrderStatus, 1));

  EXPECT_EQ(2.0f, Place(L"P1"));
  EXPECT_EQ(1u, server->TakeCalls().size()) << "the portfolio is subscribed once";
  // Ids 1 and 2 are taken, so 3 is unknown; the two methods report that with different codes.
  EXPECT_EQ(-3.0f, Call(&ITradingProxy::CancelOrder, 3));
  EXPECT_EQ(-2.0f, Call(&ITradingProxy::GetOrderStatus, 3));

  server->orderResult = E_FAIL;
  EXPECT_EQ(-1.0f, Place(L"P1"));
  // The refused order left no entry under the next id, 3.
  EXPECT_EQ(-2.0f, Call(&ITradingProxy::GetOrderStatus, 3));
  server->Down(L"gone");
  EXPECT_EQ(-2.0f, Place(L"P1"));
  EXPECT_EQ(4.0f, Call(&ITradingProxy::GetOrderStatus, 1)) << "the book answers while not connected";
}

// The server program holds the answer sinks until it answers, which may be
// after Release destroyed the feed, and a new feed (whose ids start again
// from 1) may stand where the old one stood.
TEST_F(FeedOrdersTest, AnswersForAFeedThatIsGoneAreDropped) {
  ASSERT_EQ(1.0f, Place(L"P1"));
  const ComPtr<IZxResult2> oldAnswer = server->placeSink;
  const ComPtr<IZxPortfolio> oldStream = server->portfolioListener;
  Connect();
  ASSERT_EQ(1.0f, Place(L"P1"));
  server->placeSink->SetResult2(S_OK, 1, Bstr(L"500").get(), nullptr);

  EXPECT_EQ(S_OK, oldAnswer->SetResult2(S_OK, 1, Bstr(L"777").get(), nullptr));
  // The stale stream names 500, the new order's number, so matching by number alone would wrongly
  // change its status from 1.
  EXPECT_EQ(S_OK, StreamOrder(oldStream.get(), 500, 5));
  EXPECT_EQ(500, feed->mOrders[1].orderNumber);
  EXPECT_EQ(1.0f, Call(&ITradingProxy::GetOrderStatus, 1));
  feed.reset();
  EXPECT_EQ(S_OK, oldAnswer->SetResult2(S_OK, 1, Bstr(L"777").get(), nullptr));
  EXPECT_EQ(-50.0f, Call(&ITradingProxy::GetOrderStatus, 1));
}

// The proxy is called directly from the second thread, without marshaling, so the refusal has to
// come from the code behind it. Both methods return -50, the same value as when no feed exists.
TEST_F(FeedOrdersTest, AScriptOnAnotherThreadNeverReachesTheFeed) {
  ASSERT_EQ(1.0f, Place(L"P1"));
  server->TakeCalls();
  float placed = 0, status = 0;
  std::thread other([&] {
    Bstr p(L"P1"), s(L"SBER");
    VARIANT result;
    proxy->PlaceOrder(&result, p.get(), s.get(), TpOrderActionBuy, TpOrderTypeLimit,
                      TpOrderValidityDay, 1, 1, 0);
    placed = V_R4(&result);
    proxy->GetOrderStatus(&result, 1);
    status = V_R4(&result);
  });
  // The join makes the two floats readable here without further synchronization.
  other.join();
  EXPECT_EQ(-50.0f, placed);
  EXPECT_EQ(-50.0f, status);
  EXPECT_TRUE(server->TakeCalls().empty());
  // The order is still readable from the test's own thread, so the refusal depended on the calling
  // thread.
  EXPECT_EQ(0.0f, Call(&ITradingProxy::GetOrderStatus, 1));
}

}  // namespace
