// The trading object in this process: its answers as VT_R4 numbers through
// the vtable and through IDispatch as scripts call it, with and without an
// order desk; its one shared object, aggregation and error-info answer.
// The type library is registered from the built plug-in first.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <vector>

#include "aggregating_outer.h"
#include "aggregation.h"
#include "automation_support.h"
#include "bstr.h"
#include "com_ptr.h"
#include "module.h"
#include "order_book.h"
#include "trading_proxy.h"

using comkit::Bstr;
using comkit::ComPtr;

namespace {

struct RegisteredLibrary : zxtest::Apartment {
  void SetUp() override {
    zxtest::Apartment::SetUp();
    ComPtr<ITypeLib> lib;
    // The outcome is kept, not asserted here, so that each fixture test can fail on it with a
    // clear cause. Registering lets IDispatch find the type information.
    result = LoadTypeLibEx(ZX_PLUGIN_DLL, REGKIND_REGISTER, lib.put());
  }
  // Starts as a failure, so a set-up that never ran is not taken for a registered library.
  HRESULT result = E_FAIL;
};
// Runs during static initialisation, before the tests start. The framework owns and deletes the
// environment; this pointer is there to read the result.
RegisteredLibrary* const theLibrary =
    static_cast<RegisteredLibrary*>(::testing::AddGlobalTestEnvironment(new RegisteredLibrary));

// Records the calls; answers `answer`, or throws when asked to.
struct FakeDesk : OrderDesk {
  int answer = 0;
  bool throws = false;
  std::vector<std::string> calls;

  int Answer(const std::string& call) {
    // Recorded before the throw, so a failing call is still seen in the list.
    calls.push_back(call);
    if (throws) throw std::bad_alloc();
    return answer;
  }
  int PlaceOrder(const std::string& portfolio, const std::string& symbol, int action, int type,
                 int validity, double price, double amount, double stop) override {
    // Action, type and validity are joined without spaces, so 2, 2 and 1 read "221".
    // std::to_string gives a double six decimals.
    return Answer("place [" + portfolio + "] [" + symbol + "] " + std::to_string(action) +
                  std::to_string(type) + std::to_string(validity) + " " + std::to_string(price) +
                  " " + std::to_string(amount) + " " + std::to_string(stop));
  }
  int CancelOrder(int id) override { return Answer("cancel " + std::to_string(id)); }
  int GetOrderStatus(int id) override { return Answer("status " + std::to_string(id)); }
};
FakeDesk* theDesk = nullptr;
// The source is a plain function and can carry no state, hence the global pointer. Tests set it
// after the object exists, so the proxy must ask for the desk at call time and not keep the one it
// saw at creation.
OrderDesk* CurrentFakeDesk() {
  return theDesk;
}

class TradingProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the registered library the calls through IDispatch would fail with misleading
    // errors, so stop here.
    ASSERT_EQ(S_OK, theLibrary->result);
    SetOrderDeskSource(CurrentFakeDesk);
    theDesk = nullptr;
    ASSERT_EQ(S_OK, comkit::MakeObject(object));
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IDispatch, dispatch.put_void()));
  }
  void TearDown() override {
    // The desk is a local of the test body and already gone by now, so the pointer must not
    // outlive it.
    theDesk = nullptr;
    SetOrderDeskSource(nullptr);
  }

  // Each method as a script calls it; the result.
  VARIANT Script(const wchar_t* method) {
    // These own the texts and must live until the call has returned.
    Bstr portfolio(L"P1"), symbol(L"SBER");
    VARIANT result;
    VariantInit(&result);
    HRESULT hr;
    if (std::wstring(method) == L"PlaceOrder")
      hr = zxtest::CallMethod(
          dispatch.get(), zxtest::DispidOf(dispatch.get(), method),
          {zxtest::TextArg(portfolio.get()), zxtest::TextArg(symbol.get()), zxtest::LongArg(2),
           zxtest::LongArg(2), zxtest::LongArg(1), zxtest::DoubleArg(101.5),
           zxtest::DoubleArg(10), zxtest::DoubleArg(0.25)},
          &result);
    else
      hr = zxtest::CallMethod(dispatch.get(), zxtest::DispidOf(dispatch.get(), method),
                              {zxtest::LongArg(4)}, &result);
    EXPECT_EQ(S_OK, hr) << "through Invoke";
    return result;
  }

  ComPtr<comkit::Object<CTradingProxy>> object;
  ComPtr<IDispatch> dispatch;
};

// The order matters: later tests index the recorded calls and the expected answers by it.
const wchar_t* const kMethods[] = {L"PlaceOrder", L"CancelOrder", L"GetOrderStatus"};

TEST_F(TradingProxyTest, WithoutAFeedEveryMethodAnswersMinus50AsVtR4) {
  for (const wchar_t* method : kMethods) {
    const VARIANT result = Script(method);
    EXPECT_EQ(VT_R4, V_VT(&result));
    EXPECT_EQ(-50.0f, V_R4(&result));
  }
  // Left uninitialised on purpose to match a plain out parameter: the method has to write both the
  // type and the value without reading what was there.
  VARIANT direct;
  object->GetOrderStatus(&direct, 1);
  EXPECT_EQ(VT_R4, V_VT(&direct));
  EXPECT_EQ(-50.0f, V_R4(&direct));
}

TEST_F(TradingProxyTest, TheDeskAnswersComeBackAsWholeNumbers) {
  FakeDesk desk;
  theDesk = &desk;
  // 16777216 is 2 to the 24th, up to which a float holds each whole number exactly; 16777217 would
  // already be rounded.
  for (int answer : {7, 0, -1, -2, -3, 16777216}) {
    desk.answer = answer;
    for (const wchar_t* method : kMethods) {
      const VARIANT result = Script(method);
      EXPECT_EQ(VT_R4, V_VT(&result));
      EXPECT_EQ(float(answer), V_R4(&result));
    }
  }
  // The first three calls come from the round with answer 7, one for each method in the order of
  // kMethods.
  EXPECT_EQ("place [P1] [SBER] 221 101.500000 10.000000 0.250000", desk.calls[0]);
  EXPECT_EQ("cancel 4", desk.calls[1]);
  EXPECT_EQ("status 4", desk.calls[2]);
  // A null text is an empty one.
  VARIANT result;
  object->PlaceOrder(&result, nullptr, nullptr, TpOrderActionSell, TpOrderTypeMarket,
                     TpOrderValidityGtc, 0, 1, 0);
  EXPECT_EQ("place [] [] 212 0.000000 1.000000 0.000000", desk.calls.back());
}

TEST_F(TradingProxyTest, AFailingDeskAnswersAndNothingEscapes) {
  FakeDesk desk;
  desk.throws = true;
  theDesk = &desk;
  // An exception turns into -1 for placing and cancelling but -2 for the status. It must be caught
  // inside the proxy, since C++ exceptions may not cross a COM boundary.
  const float expected[] = {-1.0f, -1.0f, -2.0f};
  for (int i = 0; i < 3; ++i) {
    const VARIANT result = Script(kMethods[i]);
    EXPECT_EQ(VT_R4, V_VT(&result));
    EXPECT_EQ(expected[i], V_R4(&result));
  }
}

TEST(TradingProxyClass, PlainCreationsShareOneObjectThatLocksTheModuleWhileHeld) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, comkit::AggregatableSingletonClassFactory<CTradingProxy>::Create(factory.put()));
  // Taken after the factory exists, so a lock held by the factory itself is already in the
  // baseline.
  const LONG locks = comkit::Module::LockCount();
  ComPtr<ITradingProxy> first, second;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITradingProxy, first.put_void()));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITradingProxy, second.put_void()));
  EXPECT_EQ(first.get(), second.get());
  // Two pointers to the shared object add one lock, not two: the module is locked while clients
  // hold the object, however many they are.
  EXPECT_EQ(locks + 1, comkit::Module::LockCount());
  ComPtr<ISupportErrorInfo> errors;
  ASSERT_EQ(S_OK, first.As(errors));
  EXPECT_EQ(S_OK, errors->InterfaceSupportsErrorInfo(IID_ITradingProxy));
  // S_FALSE is a success code, so callers have to compare with S_OK and not use SUCCEEDED.
  EXPECT_EQ(S_FALSE, errors->InterfaceSupportsErrorInfo(IID_IDispatch));
  first.Reset();
  second.Reset();
  errors.Reset();
  EXPECT_EQ(locks, comkit::Module::LockCount()) << "only the factory holds the object now";

  // An outer gets an inner object of its own, answering the same way.
  zxtest::AggregatingOuter* outer = new zxtest::AggregatingOuter;
  // COM lets an aggregated object be created for IID_IUnknown only, because the outer needs the
  // inner's own IUnknown to control its lifetime.
  ASSERT_EQ(S_OK, outer->Aggregate([&](IUnknown* o, void** inner) {
    return factory->CreateInstance(o, IID_IUnknown, inner);
  }));
  ComPtr<ITradingProxy> aggregated, shared;
  ASSERT_EQ(S_OK, outer->QueryInterface(IID_ITradingProxy, aggregated.put_void()));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITradingProxy, shared.put_void()));
  EXPECT_NE(aggregated.get(), shared.get());
  ComPtr<IUnknown> identity;
  ASSERT_EQ(S_OK, aggregated.As(identity));
  // Asked for IUnknown, the inner must answer with the outer's, or the two would look like
  // different objects to a client.
  EXPECT_EQ(static_cast<IUnknown*>(outer), identity.get());
  VARIANT result;
  aggregated->CancelOrder(&result, 1);
  EXPECT_EQ(VT_R4, V_VT(&result));
  EXPECT_EQ(-50.0f, V_R4(&result));
  // Both pointers count on the outer, so they go before the outer's own last reference is
  // released.
  identity.Reset();
  aggregated.Reset();
  outer->Release();
}

}  // namespace
