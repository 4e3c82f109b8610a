// zarno-plugin.dll loaded by our test host as the charting host loads it:
// its exports, its version resource, Init and Release with the settings
// file and log beside the host program, and the settings dialog driven
// under the test display as a user drives it. Init makes the feed, which
// starts ZarnoCom2.exe through COM: each case registers the program and
// ends it again.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "automation_support.h"
#include "com_ptr.h"
#include "dialog_driver.h"
#include "fake_server.h"
#include "info_site.h"
#include "plugin_host.h"
#include "plugin_host_support.h"
#include "plugin_test_support.h"
#include "popup_menu.h"
#include "protected_text.h"
#include "remote_support.h"
#include "server_test_support.h"
#include "symbol_test_support.h"
#include "test_support.h"
#include "text_convert.h"
#include "zarnoamitrade.h"

using namespace AmiHost;

namespace {

const int kHost = 1004, kPort = 1005, kLogin = 1006, kPassword = 1007, kLogging = 1010;

// The plug-in loaded afresh, with no settings file or log left beside the
// host from an earlier case (the cases of this program run one at a time).
class PluginHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteFileA(ini.c_str());
    DeleteFileA(log.c_str());
    RegisterServerProgram();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host.Load(ZX_PLUGIN_DLL)) << host.LastError();
  }
  void TearDown() override {
    host.Unload();
    servertest::EndServerProcesses();
    DeleteFileA(ini.c_str());
    DeleteFileA(log.c_str());
  }
  void Set(const char* section, const char* key, const char* value) {
    WritePrivateProfileStringA(section, key, value, ini.c_str());
  }
  std::string Get(const char* section, const char* key) {
    char buffer[1024] = {};
    GetPrivateProfileStringA(section, key, "<absent>", buffer, sizeof buffer, ini.c_str());
    return buffer;
  }
  // Runs Configure (or hostCall, which calls it) on a host thread of its
  // own while `user` works the dialog from this one (so that its checks
  // count); whatever user does, the dialog is closed before this returns.
  int Configure(const std::function<void(HWND dialog)>& user,
                const std::function<int()>& hostCall = {}) {
    std::atomic<DWORD> hostThread{0};
    int result = -1;
    std::atomic<bool> configured{false};
    std::thread ui([&] {
      hostThread = GetCurrentThreadId();
      result = hostCall ? hostCall() : host.Configure("", nullptr);
      configured = true;
    });
    while (!hostThread) Sleep(1);
    HWND dialog = WaitForDialog(hostThread, kHost);
    EXPECT_NE(nullptr, dialog) << "the settings dialog did not appear";
    if (dialog) user(dialog);
    // Until the host's call has returned, dismiss whatever a failed check
    // left open (a warning that came late, then the dialog), so that a
    // failure on a slow machine ends the test instead of hanging it.
    for (DWORD start = GetTickCount(); !configured && GetTickCount() - start < 60000; Sleep(50)) {
      if (!dialog || !IsWindow(dialog)) continue;
      if (HWND box = WaitForMessageBox(dialog, 0)) {
        PressButton(box, IDOK);
        WaitForClose(box);
      } else if (IsWindowVisible(dialog)) {
        PressButton(dialog, IDCANCEL);
        WaitForClose(dialog);
      }
    }
    ui.join();
    return result;
  }

  PluginHost host;
  const std::string ini = plugintest::HostFolder() + "ZarnoPlugin.ini";
  const std::string log = plugintest::HostFolder() + "ZarnoPlugin.log";
};

}  // namespace

TEST_F(PluginHostTest, IdentifiesItselfAsTheZarnoDataPlugin) {
  ASSERT_NE(nullptr, host.GetPluginInfo);
  HostPluginInfo info;
  std::memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(1, host.GetPluginInfo(&info));
  EXPECT_EQ(152, info.size);
  EXPECT_EQ(2, info.type);
  EXPECT_EQ(20259, info.version);
  EXPECT_EQ(0x5A61726E, info.idCode) << "\"Zarn\", first character on top";
  EXPECT_STREQ("ZarnoCOM data Plug-in", info.name);
  EXPECT_EQ(0, info.name[63]) << "zero-padded";
  EXPECT_LT(0u, std::strlen(info.vendor));
  EXPECT_EQ(0, info.vendor[63]);
  EXPECT_EQ(0, info.certificate);
  EXPECT_EQ(380000, info.minHostVersion);
}

TEST_F(PluginHostTest, AnswersTimeBaseAndSymbolLimitWithoutInit) {
  ASSERT_NE(nullptr, host.SetTimeBase);
  struct Case { unsigned seconds; int result; };
  const Case cases[] = {{0, 1}, {60, 1}, {86400, 1}, {86401, 0}, {0x80000000u, 0}, {~0u, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.result, host.SetTimeBase(c.seconds)) << c.seconds;
  ASSERT_NE(nullptr, host.GetSymbolLimit);
  EXPECT_EQ(50, host.GetSymbolLimit());
}

TEST_F(PluginHostTest, CarriesItsVersionResource) {
  EXPECT_EQ("2.2.59.1073", FileVersion(ZX_PLUGIN_DLL));
  EXPECT_EQ(L"ZarnoPlugin module", VersionString(ZX_PLUGIN_DLL, L"FileDescription"));
  EXPECT_EQ(L"ZarnoPlugin Module", VersionString(ZX_PLUGIN_DLL, L"ProductName"));
}

TEST_F(PluginHostTest, InitAndReleaseWriteTheLogBesideTheHostProgram) {
  // A current folder elsewhere must not move the files.
  const std::string elsewhere = zxtest::MakeTempFolder("ami-cwd");
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  SetCurrentDirectoryA(elsewhere.c_str());
  EXPECT_EQ(1, host.Init());
  EXPECT_EQ(1, host.Release());
  EXPECT_EQ(1, host.Release()) << "a second Release does nothing";
  SetCurrentDirectoryA(before);
  EXPECT_FALSE(zxtest::FileExists(elsewhere + "\\ZarnoPlugin.log"));
  EXPECT_EQ((std::vector<std::string>{"--Beginig initialization ami plugin now--",
                                      "Total construct called: creating COM objects..",
                                      "TotalConstruct: construct successfully finished.. ",
                                      "--Releasing ami plugin now--",
                                      "TotalFinalized: begin destroy CoObjects",
                                      "TotalFinalized: successfully finished.. "}),
            plugintest::LogMessages(log));
}

TEST_F(PluginHostTest, LoggingOtherThanOneLeavesTheLogEmpty) {
  for (const char* logging : {"0", "2"}) {
    Set("User", "Logging", logging);
    zxtest::WriteFile(log, "old entries\n");
    EXPECT_EQ(1, host.Init());
    EXPECT_EQ(1, host.Release());
    EXPECT_TRUE(zxtest::FileExists(log));
    EXPECT_EQ("", zxtest::ReadFile(log)) << "Logging " << logging;
  }
}

TEST_F(PluginHostTest, InitProtectsAClearTextPasswordAndLogsIt) {
  Set("User", "Password", "clear one");
  EXPECT_EQ(1, host.Init());
  EXPECT_EQ(1, host.Release());
  std::string back;
  ASSERT_TRUE(UnprotectForUser(Get("User", "Password"), back));
  EXPECT_EQ("clear one", back);
  EXPECT_NE(std::string::npos, zxtest::ReadFile(log).find("clear text"));
}

TEST_F(PluginHostTest, TheDialogShowsTheSettingsAndTheVersion) {
  Set("Network", "Host", "srv.example");
  Set("Network", "Port", "9001");
  Set("User", "Login", "ivan");
  Set("User", "Password", ProtectForUser("pw").c_str());
  Set("User", "Logging", "2");
  ASSERT_EQ(1, host.Init());
  const int result = Configure([&](HWND dialog) {
    EXPECT_EQ(L"ZarnoPlugin(2.2.59.1073) настройки", WindowText(dialog));
    EXPECT_EQ(L"srv.example", ControlText(dialog, kHost));
    EXPECT_EQ(L"9001", ControlText(dialog, kPort));
    EXPECT_EQ(L"ivan", ControlText(dialog, kLogin));
    EXPECT_EQ(L"pw", ControlText(dialog, kPassword));
    EXPECT_FALSE(IsChecked(dialog, kLogging)) << "checked only for Logging 1";
    PressButton(dialog, IDCANCEL);
    EXPECT_TRUE(WaitForClose(dialog));
  });
  EXPECT_EQ(1, result);
  EXPECT_EQ("2", Get("User", "Logging")) << "Cancel writes nothing";
  host.Release();
}

TEST_F(PluginHostTest, OkWritesAllFiveKeysWithThePasswordProtected) {
  ASSERT_EQ(1, host.Init());
  Configure([&](HWND dialog) {
    SetControlText(dialog, kHost, L"10.0.0.7");
    SetControlText(dialog, kPort, L"65535");
    SetControlText(dialog, kLogin, L"trader");
    SetControlText(dialog, kPassword, L"s3cret");
    SetChecked(dialog, kLogging, false);
    PressButton(dialog, IDOK);
    EXPECT_TRUE(WaitForClose(dialog));
  });
  EXPECT_EQ("10.0.0.7", Get("Network", "Host"));
  EXPECT_EQ("65535", Get("Network", "Port"));
  EXPECT_EQ("trader", Get("User", "Login"));
  EXPECT_EQ("0", Get("User", "Logging"));
  std::string password;
  ASSERT_TRUE(UnprotectForUser(Get("User", "Password"), password));
  EXPECT_EQ("s3cret", password);
  host.Release();
}

TEST_F(PluginHostTest, ABadPortWarnsOnceKeepsTheDialogAndCommitsNothing) {
  Set("Network", "Host", "old.host");
  Set("Network", "Port", "8090");
  ASSERT_EQ(1, host.Init());
  struct Case { const wchar_t* port; const wchar_t* warning; };
  const Case cases[] = {{L"70000", L"1 to 65535"}, {L"0", L"1 to 65535"},
                        {L"abc", L"whole number"}, {L"", L"whole number"}};
  Configure([&](HWND dialog) {
    for (const Case& c : cases) {
      SetControlText(dialog, kHost, L"typed.host");
      SetControlText(dialog, kPort, c.port);
      PressButton(dialog, IDOK);
      HWND box = WaitForMessageBox(dialog);
      ASSERT_NE(nullptr, box) << "no warning for port " << c.port;
      EXPECT_NE(std::wstring::npos, MessageBoxText(box).find(c.warning)) << MessageBoxText(box);
      PressButton(box, IDOK);
      EXPECT_TRUE(WaitForClose(box));
      EXPECT_EQ(nullptr, WaitForMessageBox(dialog, 200)) << "one warning only";
      EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog stays open";
      EXPECT_TRUE(WaitForFocus(GetDlgItem(dialog, kPort))) << "focus on the port";
    }
    PressButton(dialog, IDCANCEL);
    EXPECT_TRUE(WaitForClose(dialog));
  });
  EXPECT_EQ("old.host", Get("Network", "Host"));
  EXPECT_EQ("8090", Get("Network", "Port"));
  // Nothing was committed in the process either: the next dialog shows the
  // values from before.
  Configure([&](HWND dialog) { EXPECT_EQ(L"old.host", ControlText(dialog, kHost)); });
  host.Release();
}

TEST_F(PluginHostTest, TextsLongerThanTheFileKeepsCannotBeTyped) {
  ASSERT_EQ(1, host.Init());
  Configure([&](HWND dialog) {
    // Typing goes through the edit's limit; pasting as the user would.
    HWND edit = GetDlgItem(dialog, kLogin);
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(std::wstring(45, L'x').c_str()));
    EXPECT_EQ(39u, ControlText(dialog, kLogin).size());
  });
  host.Release();
}

namespace {

// Shows the plug-in's connection menu on a thread with an owner window of
// its own (as the host's main window) while `user` works the menu from
// this thread; returns the command the menu gave back.
UINT ShowConnectionMenu(HMODULE plugin, const std::function<void(HWND menu)>& user) {
  std::atomic<HWND> owner{nullptr};
  UINT chosen = 0xFFFF;
  std::thread ui([&] {
    HWND window = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 10, 10, 100, 50,
                                  nullptr, nullptr, nullptr, nullptr);
    owner = window;
    chosen = WinUi::TrackResourcePopup(plugin, 102, 40001, window, POINT{40, 40});
    DestroyWindow(window);
  });
  while (!owner) Sleep(1);
  HWND menu = WaitForMenu(GetWindowThreadProcessId(owner, nullptr));
  EXPECT_NE(nullptr, menu) << "the menu did not appear";
  if (menu) user(menu);
  ui.join();
  return chosen;
}

}  // namespace

TEST_F(PluginHostTest, TheConnectionMenuOffersReconnect) {
  HMENU resource = LoadMenuW(host.Module(), MAKEINTRESOURCEW(102));
  ASSERT_NE(nullptr, resource);
  wchar_t text[64] = {};
  GetMenuStringW(GetSubMenu(resource, 0), 40001, text, 64, MF_BYCOMMAND);
  EXPECT_STREQ(L"Пересоединиться", text);
  DestroyMenu(resource);
  EXPECT_EQ(40001u, ShowConnectionMenu(host.Module(), [](HWND menu) {
              PressMenuKey(menu, VK_DOWN);
              PressMenuKey(menu, VK_RETURN);
            }));
  EXPECT_EQ(0u, ShowConnectionMenu(host.Module(), [](HWND menu) {
              PressMenuKey(menu, VK_ESCAPE);
            })) << "closed without a choice";
}

namespace {

const int kImport = 1003, kImportLabel = 1009;

// Waits until the dialog's control shows text; false after waitMs.
bool WaitForText(HWND dialog, int control, const std::wstring& text, DWORD waitMs = kDefaultWaitMs) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < waitMs; Sleep(20))
    if (ControlText(dialog, control) == text) return true;
  return ControlText(dialog, control) == text;
}

}  // namespace

// The instrument import as the host sees it: the plug-in linked to a
// stand-in for the server program, registered in the apartment of the host
// thread that calls Init, Configure and Release (as the host does, all on
// one thread), and the instruments arriving through our host's site.
class PluginImportTest : public PluginHostTest {
 protected:
  // On the host thread: the stand-in registered, Init, the connection up
  // when `connected`, Configure with the site, then `afterDialog` and
  // Release.
  int HostSession(bool connected, const std::function<void()>& afterDialog = {}) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int configured = -1;
    {
      clienttest::FakeServerRegistration registration;
      server = registration.server;
      server->duringRequest = [this] { Answer(); };
      if (host.Init() == 1) {
        if (connected) server->Up();
        configured = host.Configure("", site.Table());
        if (afterDialog) afterDialog();
        host.Release();
      }
      server = nullptr;
    }
    CoUninitialize();
    return configured;
  }
  // Answers the request just made with the directory, as the server
  // program does while the call still waits.
  void Answer() {
    if (server->symbolsSink) server->symbolsSink->SetSymbols(directory.data(), directory.count());
  }

  AmiHost::InfoSite site;
  SymbolList directory{{"SBER", "Sberbank", "EQ", "", 0, "Sber ord.", 2, 10, 0.01},
                       {"RIM4", "RTS-6.24", "RTS_FUT", "FUT", 45463, "RTS fut", 0, 1, 10},
                       {"MICEXINDEX", "MICEX", "RUSIDX"}};
  clienttest::FakeServer* server = nullptr;  // host thread only
};

TEST_F(PluginImportTest, WithoutAConnectionTheImportWarnsAndAsksNothing) {
  size_t requests = 99;
  Configure(
      [&](HWND dialog) {
        PressButton(dialog, kImport);
        HWND box = WaitForMessageBox(dialog);
        ASSERT_NE(nullptr, box);
        EXPECT_EQ(L"Соединение не установленно..", MessageBoxText(box));
        EXPECT_EQ(L"Внимание", WindowText(box));
        PressButton(box, IDOK);
        EXPECT_TRUE(WaitForClose(box));
        EXPECT_EQ(L"", ControlText(dialog, kImportLabel));
        PressButton(dialog, IDCANCEL);
      },
      [&] { return HostSession(false, [&] { requests = server->Count("GetSymbols"); }); });
  EXPECT_EQ(0u, requests);
  EXPECT_EQ(0u, site.CategoryCalls());
}

TEST_F(PluginImportTest, AConnectedImportFillsTheHostsDatabaseAndEndsReady) {
  std::vector<std::string> addedAfterClose;
  const int configured = Configure(
      [&](HWND dialog) {
        PressButton(dialog, kImport);
        // The answer comes while the request is made: the label still ends
        // with the import's last word.
        EXPECT_TRUE(WaitForText(dialog, kImportLabel, L"Готово...")) << ControlText(dialog, kImportLabel);
        PressButton(dialog, IDCANCEL);
        EXPECT_TRUE(WaitForClose(dialog));
      },
      [&] {
        return HostSession(true, [&] {
          // An answer after the dialog closed is imported without the label.
          SymbolList late{{"LKOH", "Lukoil", "EQ"}};
          server->symbolsSink->SetSymbols(late.data(), late.count());
          addedAfterClose = site.AddedTickers();
        });
      });
  EXPECT_EQ(1, configured);
  EXPECT_EQ((std::vector<std::string>{"SBER", "RIM4", "MICEXINDEX", "LKOH"}), addedAfterClose);
  HostStockInfo rim;
  ASSERT_TRUE(site.Stock("RIM4", rim));
  EXPECT_STREQ("RTS-6.24", rim.ticker);
  EXPECT_EQ(2, rim.marketIndex);
  EXPECT_EQ(2, rim.groupIndex);
  EXPECT_EQ(10.0f, rim.priceStep);
  std::string name;
  ASSERT_TRUE(site.CategoryName(kHostCategoryGroup, 0, name));
  EXPECT_EQ("MI\xD1" "EX Equities", name);
}

TEST_F(PluginHostTest, WithoutAFeedTheStatusIsTheInitialisationErrorAndNotifyDoesNothing) {
  ASSERT_TRUE(host.GetStatus && host.Notify);
  auto expectNoFeed = [&](const char* when) {
    const HostPluginStatus status = host.Status();
    EXPECT_EQ(0x30000000, status.statusCode) << when;
    EXPECT_EQ(0x000000FFu, status.statusColor) << when;
    EXPECT_STREQ("ERR", status.shortMessage) << when;
    EXPECT_EQ(Utils::ToNarrow(L"Ошибка инициализации ZarnoCOM, проверьте установлен ли ZarnoCOM 2!"),
              status.longMessage)
        << when;
    EXPECT_EQ(0, host.NotifyReason(1, nullptr)) << when;
  };
  expectNoFeed("before Init");
  ASSERT_EQ(1, host.Init());
  EXPECT_EQ(1, host.Init()) << "a second Init keeps the feed";
  EXPECT_STREQ("FALED", host.Status().shortMessage);
  EXPECT_EQ(1, host.Release());
  expectNoFeed("after Release");
  size_t constructions = 0;
  for (const std::string& m : plugintest::LogMessages(log))
    constructions += m == "Total construct called: creating COM objects..";
  EXPECT_EQ(1u, constructions);
}

// Init keeps one reference to the plug-in's own trading object (also when
// called again), which keeps the library in use; Release drops it, and once
// nothing else holds anything of the library it may unload. The object is
// taken here from the library's class object, as COM would hand it to a
// host script.
TEST_F(PluginHostTest, InitHoldsTheTradingObjectUntilRelease) {
  EXPECT_EQ(S_OK, host.CanUnloadNow()) << "nothing made yet";
  ASSERT_EQ(1, host.Init());
  EXPECT_EQ(S_FALSE, host.CanUnloadNow());
  auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(host.Module(), "DllGetClassObject")));
  ASSERT_TRUE(getClassObject);
  comkit::ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, getClassObject(CLSID_CTradingProxy, IID_IClassFactory, factory.put_void()));
  comkit::ComPtr<IUnknown> object;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()));
  const ULONG initialised = zxtest::RefCount(object.get());
  ASSERT_EQ(1, host.Init());
  EXPECT_EQ(initialised, zxtest::RefCount(object.get())) << "a second Init takes no second one";

  ASSERT_EQ(1, host.Release());
  EXPECT_EQ(initialised - 1, zxtest::RefCount(object.get())) << "Release dropped Init's reference";
  EXPECT_EQ(S_FALSE, host.CanUnloadNow()) << "this test still holds the object";
  object.Reset();
  factory.Reset();
  EXPECT_TRUE(servertest::PumpUntil([&] { return host.CanUnloadNow() == S_OK; }))
      << "the server program lets go of the feed's listeners";
}

// The streaming timer runs on the window the host named when its database
// was loaded; a later notification naming another window must not leave
// it running past Release, where it would call into an unloaded library.
TEST_F(PluginHostTest, ReleaseEndsTheStreamingTimerOnTheWindowItWasStartedOn) {
  HWND loaded = CreateWindowExW(0, L"Static", L"loaded", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  HWND changed = CreateWindowExW(0, L"Static", L"changed", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_TRUE(loaded && changed);
  const UINT_PTR kStreamingTimer = 53290;
  ASSERT_EQ(1, host.Init());
  EXPECT_EQ(1, host.NotifyReason(kHostDatabaseLoaded, loaded));
  EXPECT_EQ(1, host.NotifyReason(kHostSettingsChanged, changed));
  EXPECT_EQ(1, host.Release());
  EXPECT_FALSE(KillTimer(loaded, kStreamingTimer)) << "the timer outlived Release";
  DestroyWindow(changed);
  DestroyWindow(loaded);
}
