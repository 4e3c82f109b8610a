// The plug-in's session as the charting host drives it, end to end: our
// test host loads zarno-plugin.dll with LoadLibrary, the plug-in reaches
// the simulated trading server through the real ZarnoCom2.exe (started by
// COM), loses the session when the simulator drops it, connects again, and
// leaves nothing behind at Release; a host script trades through the
// plug-in's trading object in the same session.
#include <gtest/gtest.h>

// zxsim.h brings winsock2.h, which must come before windows.h.
#include "zxsim.h"
#include "zxsim_login.h"
#include "zxsim_portfolio.h"
#include "zxsim_streams.h"

#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "automation_support.h"
#include "plugin_host.h"
#include "plugin_test_support.h"
#include "protected_text.h"
#include "remote_support.h"
#include "server_test_support.h"
#include "sim_directory.h"
#include "text_convert.h"
#include "zarnoamitrade.h"

using servertest::PumpFor;
using servertest::PumpUntil;

namespace {

const char kPassword[] = "s3cret-Pass";
const UINT kStreamingRefresh = WM_USER + 13000;

int refreshes = 0;

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kStreamingRefresh) ++refreshes;
  return DefWindowProcW(window, message, wParam, lParam);
}

// The host's main window: counts the streaming refreshes it is sent.
HWND MakeHostWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = HostWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"ZxTestChartingHost";
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, windowClass.lpszClassName, L"host", 0, 0, 0, 0, 0, HWND_MESSAGE,
                         nullptr, windowClass.hInstance, nullptr);
}

class PluginSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, servertest::EnsureProxyStub(ZX_MAIN_PROXY_DLL));
    ASSERT_EQ(0u, remote::RunAndWait(L"\"" + servertest::WindowsPath(ZX_SERVER_EXE) +
                                     L"\" /RegServer"));
    const int port = remote::StartOnSignedShortPort(sim);
    ASSERT_GT(port, 0);
    zxsim::LoginConfig login;
    login.password = kPassword;
    zxsim::add_login(sim, login);
    servertest::RouteGuide(sim);
    book.add("DEMO01", 1e6);
    DeleteFileA(ini.c_str());
    DeleteFileA(log.c_str());
    Set("Network", "Host", "127.0.0.1");
    Set("Network", "Port", std::to_string(port).c_str());
    Set("User", "Login", "demo");
    Set("User", "Password", ProtectForUser(kPassword).c_str());
    Set("User", "Logging", "1");
    window = MakeHostWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(host.Load(ZX_PLUGIN_DLL)) << host.LastError();
    ASSERT_TRUE(host.Init && host.Release && host.GetStatus && host.Notify);
  }
  void TearDown() override {
    host.Unload();
    if (window) DestroyWindow(window);
    servertest::EndServerProcesses();
    sim.stop();
    DeleteFileA(ini.c_str());
    DeleteFileA(log.c_str());
  }
  void Set(const char* section, const char* key, const char* value) {
    WritePrivateProfileStringA(section, key, value, ini.c_str());
  }
  bool WaitStatus(int32_t code, const char* shortMessage) {
    return PumpUntil(
        [&] {
          const HostPluginStatus status = host.Status();
          return status.statusCode == code && std::string(status.shortMessage) == shortMessage;
        },
        20000);
  }

  // Whether the plug-in's log holds message.
  bool Logged(const std::string& message) const {
    const std::vector<std::string> messages = plugintest::LogMessages(log);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  size_t Logins() const {
    size_t n = 0;
    for (const zxsim::Request& request : sim.requests()) n += request.path == "/zx2/login.php";
    return n;
  }

  zxsim::Server sim;
  zxsim::Streams streams{sim};
  zxsim::Portfolios book{sim};
  AmiHost::PluginHost host;
  HWND window = nullptr;
  const std::string ini = plugintest::HostFolder() + "ZarnoPlugin.ini";
  const std::string log = plugintest::HostFolder() + "ZarnoPlugin.log";
};

TEST_F(PluginSession, ConnectsLosesTheSessionConnectsAgainAndLeavesNothingAtRelease) {
  ASSERT_EQ(1, host.Init());
  HostPluginStatus status = host.Status();
  EXPECT_EQ(0x30000000, status.statusCode);
  EXPECT_STREQ("FALED", status.shortMessage);

  // The database is loaded: the plug-in connects and the host's refresh
  // timer runs.
  ASSERT_EQ(1, host.NotifyReason(1, window));
  ASSERT_TRUE(WaitStatus(0, "OK")) << host.Status().longMessage;
  status = host.Status();
  EXPECT_EQ(0x0000FF00u, status.statusColor);
  EXPECT_EQ(Utils::ToNarrow(L"Соединение установлено"), status.longMessage);
  EXPECT_TRUE(PumpUntil([] { return refreshes >= 2; }, 5000)) << "refreshes every 500 ms";
  EXPECT_TRUE(PumpUntil([&] { return Logged("GetSymbols: request posted.. "); }))
      << "the symbol step ran after the connect";

  // The simulator drops the session.
  ASSERT_TRUE(PumpUntil([&] { return streams.is_open(zxsim::Stream::Trades); }, 10000));
  ASSERT_TRUE(streams.close(zxsim::Stream::Trades));
  ASSERT_TRUE(WaitStatus(0x30000000, "FALED"));
  status = host.Status();
  EXPECT_EQ(0x000000FFu, status.statusColor);
  EXPECT_STRNE("OK", status.shortMessage);

  // The host's settings change reconnects at once while not connected.
  ASSERT_EQ(1, host.NotifyReason(4, window));
  ASSERT_TRUE(WaitStatus(0, "OK")) << host.Status().longMessage;

  ASSERT_EQ(1, host.Release());
  status = host.Status();
  EXPECT_EQ(0x30000000, status.statusCode);
  EXPECT_STREQ("ERR", status.shortMessage);
  EXPECT_EQ(0, host.NotifyReason(1, window)) << "no feed any more";
  const std::vector<std::string> messages = plugintest::LogMessages(log);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ("TotalFinalized: successfully finished.. ", messages.back());

  // Nothing of the plug-in runs any more: no refresh, no reconnect timer,
  // no listener at the server program. With the library unloaded, any of
  // them would call into code that is gone: a session that another client
  // of the server program starts reaches no one here.
  const int seen = refreshes;
  const size_t logins = Logins();
  host.Unload();
  PumpFor(3500);
  EXPECT_EQ(seen, refreshes);
  EXPECT_EQ(logins, Logins()) << "no reconnect";
  comkit::ComPtr<IServerControl> control;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ServerControl, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IServerControl, control.put_void()));
  comkit::Bstr address(L"127.0.0.1"), user(L"demo"), secret = comkit::Bstr::FromNarrow(kPassword);
  ASSERT_EQ(S_OK, control->connect(address.get(), static_cast<SHORT>(sim.port()), user.get(),
                                   secret.get()));
  EXPECT_TRUE(PumpUntil([&] { return streams.is_open(zxsim::Stream::Trades); }, 10000));
  PumpFor(500);
  EXPECT_EQ(S_OK, control->disconnect());
  PumpFor(1000);
}

// A host formula script's call on the trading object, through IDispatch
// as the script engine makes it; every answer is a VT_R4 whole number.
float ScriptCall(IDispatch* proxy, const wchar_t* method, std::initializer_list<VARIANT> args) {
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, zxtest::CallMethod(proxy, zxtest::DispidOf(proxy, method), args, &result))
      << Utils::ToNarrow(method);
  EXPECT_EQ(VT_R4, V_VT(&result)) << Utils::ToNarrow(method);
  const float value = V_VT(&result) == VT_R4 ? V_R4(&result) : -1000.0f;
  VariantClear(&result);
  return value;
}

// A host script trades in the plug-in's session: it gets the trading
// object by its name on the host's thread (COM finds the plug-in the host
// loaded through the registration), places a limit order, follows its
// status as the simulator confirms it and the portfolio stream reports it,
// cancels it and sees it cancelled. After Release the object it still
// holds answers "not initialised", after the next Init from that feed's
// empty book; at the end nothing of the plug-in stays in use or
// subscribed.
TEST_F(PluginSession, AHostScriptPlacesFollowsAndCancelsAnOrderThroughTheTradingObject) {
  ASSERT_EQ(1, host.Init());
  ASSERT_EQ(1, host.NotifyReason(1, window));
  ASSERT_TRUE(WaitStatus(0, "OK")) << host.Status().longMessage;

  CLSID clsid;
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"ZarnoAmiTradePlugin.CTradingProxy", &clsid));
  comkit::ComPtr<IDispatch> proxy;
  ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, proxy.put_void()));
  comkit::Bstr portfolio(L"DEMO01"), symbol(L"SBER");
  auto status = [&] { return ScriptCall(proxy.get(), L"GetOrderStatus", {zxtest::LongArg(1)}); };

  // Buy 3 SBER at 99.50, limit, for the day.
  EXPECT_EQ(1.0f, ScriptCall(proxy.get(), L"PlaceOrder",
                             {zxtest::TextArg(portfolio.get()), zxtest::TextArg(symbol.get()),
                              zxtest::LongArg(TpOrderActionBuy), zxtest::LongArg(TpOrderTypeLimit),
                              zxtest::LongArg(TpOrderValidityDay), zxtest::DoubleArg(99.5),
                              zxtest::DoubleArg(3), zxtest::DoubleArg(0)}));
  // Confirmed with the server's number (1), then pending as the stream says.
  EXPECT_TRUE(PumpUntil([&] { return status() == 2.0f; }, 10000)) << status();
  std::vector<zxsim::SimOrder> orders = book.orders("DEMO01");
  ASSERT_EQ(1u, orders.size());
  EXPECT_EQ(1, orders[0].cookie) << "the local id marks the order";
  EXPECT_EQ(99.5, orders[0].price);
  EXPECT_EQ(3, orders[0].amount);

  EXPECT_EQ(0.0f, ScriptCall(proxy.get(), L"CancelOrder", {zxtest::LongArg(1)}));
  EXPECT_TRUE(PumpUntil([&] { return status() == 4.0f; }, 10000)) << status();
  orders = book.orders("DEMO01");
  ASSERT_EQ(1u, orders.size());
  EXPECT_EQ(zxsim::kOrderCancelled, orders[0].state);
  std::vector<std::string> commands;
  for (const zxsim::Request& request : sim.requests())
    if (request.path.find("-order") != std::string::npos)
      commands.push_back(request.path + " orderno=" + request.query_item("orderno"));
  EXPECT_EQ((std::vector<std::string>{"/zx2/place-order.php orderno=",
                                      "/zx2/cancel-order.php orderno=" +
                                          std::to_string(orders[0].orderno)}),
            commands);
  EXPECT_TRUE(Logged("AddPortfolioListener for portfolio: DEMO01"));
  EXPECT_TRUE(Logged("Place order response is received, id_order: 1"));
  // The cancel's answer may come after the stream's report.
  EXPECT_TRUE(PumpUntil(
      [&] { return Logged("Cancel order response is received, order: successfully canceled. "); }));

  ASSERT_EQ(1, host.Release());
  EXPECT_EQ(-50.0f, status()) << "the script's object outlives the feed";
  ASSERT_EQ(1, host.Init());
  EXPECT_EQ(-2.0f, status()) << "the next feed's book starts empty";
  ASSERT_EQ(1, host.Release());
  proxy.Reset();
  EXPECT_TRUE(PumpUntil([&] { return host.CanUnloadNow() == S_OK; }, 10000));
  EXPECT_TRUE(PumpUntil([&] { return !book.is_open("DEMO01"); }, 10000))
      << "the portfolio is unsubscribed";
}

}  // namespace
