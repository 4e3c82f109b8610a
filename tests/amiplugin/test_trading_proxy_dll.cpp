// zarno-plugin.dll as the COM server of the trading object: regsvr32 writes
// the class's keys and registers the type library, regsvr32 /u removes them
// (also when they are gone already); the class object shares one object
// in the process; a script run by cscript gets the no-feed answer.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <fstream>
#include <string>

#include "automation_support.h"
#include "com_ptr.h"
#include "cscript_support.h"
#include "registry.h"
#include "remote_support.h"
#include "test_support.h"
#include "zarnoamitrade.h"

using comkit::ComPtr;
using remote::KeyExists;
using remote::Value;

namespace {

// The tests create COM objects in this process, which needs an initialised apartment on the
// thread.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new zxtest::Apartment);

const wchar_t kClsid[] = L"{0FB0590B-054A-4896-96DE-1B116F0EFC02}";
const wchar_t kProgId[] = L"ZarnoAmiTradePlugin.CTradingProxy";
const wchar_t kDescription[] = L"Trading COM interface for Ami Broker Data Plugin";

std::wstring Dll() {
  return remote::WindowsPath(ZX_PLUGIN_DLL);
}

DWORD Regsvr32(const wchar_t* switches) {
  // The path is quoted because it may hold spaces. The call waits and returns the exit code of
  // regsvr32, where 0 is success, so the registry can be checked right after.
  return remote::RunAndWait(L"regsvr32.exe " + std::wstring(switches) + L" \"" + Dll() + L"\"");
}

bool LibraryRegistered() {
  ComPtr<ITypeLib> library;
  // Asks for version 1.0 in the neutral language. Loading by identifier succeeds through the
  // registry entry, so it tells whether the registration is there.
  return SUCCEEDED(LoadRegTypeLib(LIBID_ZarnoAmiTradePlugin, 1, 0, 0, library.put()));
}

TEST(TradingProxyDll, Regsvr32WritesTheClassKeysAndTheTypeLibraryAndRemovesThem) {
  const std::wstring cls = std::wstring(L"CLSID\\") + kClsid;
  const std::wstring progId = kProgId, versioned = progId + L".1";
  // The first round clears what an earlier run may have left; the second then starts with the keys
  // surely absent and must still exit with 0.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(0u, Regsvr32(L"/s /u")) << "round " << round << ": keys already gone are no error";
    EXPECT_FALSE(KeyExists(cls));
    EXPECT_FALSE(KeyExists(progId));
    EXPECT_FALSE(KeyExists(versioned));
    // The shared parent key has to survive: removal may delete this class's subtree and nothing
    // above it.
    EXPECT_TRUE(KeyExists(L"CLSID"));
    EXPECT_FALSE(LibraryRegistered());
  }

  ASSERT_EQ(0u, Regsvr32(L"/s"));
  // A null name stands for the key's default value. The plain ProgID points to the versioned one
  // through CurVer, and the class key points back to both.
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } expected[] = {
      {versioned, nullptr, kDescription},
      {versioned + L"\\CLSID", nullptr, kClsid},
      {progId, nullptr, kDescription},
      {progId + L"\\CLSID", nullptr, kClsid},
      {progId + L"\\CurVer", nullptr, versioned},
      {cls, nullptr, kDescription},
      {cls + L"\\ProgID", nullptr, versioned},
      {cls + L"\\VersionIndependentProgID", nullptr, progId},
      {cls + L"\\InprocServer32", nullptr, Dll()},
      {cls + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
  };
  for (const auto& e : expected)
    EXPECT_EQ(e.value, Value(e.key, e.name)) << std::string(e.key.begin(), e.key.end());
  EXPECT_TRUE(LibraryRegistered());
}

TEST(TradingProxyDll, EveryCreationInTheProcessGetsTheOneObject) {
  // Registers for itself, so the test also passes alone or after one that removed the keys.
  ASSERT_EQ(0u, Regsvr32(L"/s"));
  // Loaded by the same path that InprocServer32 holds, so COM gets this very module and the
  // exports called here see the same object and lock count.
  HMODULE module = LoadLibraryW(Dll().c_str());
  ASSERT_TRUE(module);
  auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
      GetProcAddress(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_TRUE(getClassObject && canUnloadNow);
  // A null result pointer must be refused before anything is written through it.
  EXPECT_EQ(E_POINTER, getClassObject(CLSID_CTradingProxy, IID_IClassFactory, nullptr));
  ComPtr<IClassFactory> factory;
  // An interface identifier serves as a class the plug-in doesn't have.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
            getClassObject(IID_ITradingProxy, IID_IClassFactory, factory.put_void()));

  CLSID byProgId;
  ASSERT_EQ(S_OK, CLSIDFromProgID(kProgId, &byProgId));
  ComPtr<ITradingProxy> first, second;
  // One creation goes by the ProgID and any server type, the other by the class identifier in
  // process; both must reach the same object.
  ASSERT_EQ(S_OK, CoCreateInstance(byProgId, nullptr, CLSCTX_ALL, IID_ITradingProxy,
                                   first.put_void()));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CTradingProxy, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITradingProxy, second.put_void()));
  EXPECT_EQ(first.get(), second.get());
  // S_FALSE keeps COM from unloading the module. It has to stay so while one of the two pointers
  // is left, and turn to S_OK with the last release.
  EXPECT_EQ(S_FALSE, canUnloadNow());
  first.Reset();
  EXPECT_EQ(S_FALSE, canUnloadNow());
  second.Reset();
  EXPECT_EQ(S_OK, canUnloadNow());
  // Comes after the references are gone, since releasing one later would call into unloaded code.
  FreeLibrary(module);
}

// A host script creates the object by its name and calls it while no
// plug-in feed exists in its process. VBScript shows the result's type.
TEST(TradingProxyDll, ScriptsGetTheNoFeedAnswer) {
  ASSERT_EQ(0u, Regsvr32(L"/s"));
  // The first script uses the plain ProgID and the second the versioned one, so both names are
  // tried from outside this process.
  const struct {
    const char* name;
    const char* text;
  } scripts[] = {
      {"orders.js",
       "var p = new ActiveXObject(\"ZarnoAmiTradePlugin.CTradingProxy\");\n"
       "WScript.Echo(p.PlaceOrder(\"P1\", \"SBER\", 1, 2, 1, 101.5, 10, 0) + \" \" +\n"
       "             p.CancelOrder(1) + \" \" + p.GetOrderStatus(1));\n"
       "WScript.Echo(\"done\");\n"},
      {"orders.vbs",
       "Set p = CreateObject(\"ZarnoAmiTradePlugin.CTradingProxy.1\")\n"
       "r = p.PlaceOrder(\"P1\", \"SBER\", 1, 2, 1, 101.5, 10, 0)\n"
       "WScript.Echo r & \" \" & p.CancelOrder(1) & \" \" & p.GetOrderStatus(1)\n"
       "WScript.Echo TypeName(r)\n"
       "WScript.Echo \"done\"\n"},
  };
  const std::string folder = zxtest::MakeTempFolder("ami-script");
  // VBScript's TypeName calls a VT_R4 value "Single", so that extra line proves the type as well
  // as the number.
  const std::vector<std::string> expected[] = {{"-50 -50 -50", "done"},
                                               {"-50 -50 -50", "Single", "done"}};
  for (int i = 0; i < 2; ++i) {
    const std::string path = folder + "\\" + scripts[i].name;
    {
      // The inner block closes the file before cscript opens it, otherwise the text might still be
      // in the buffer.
      std::ofstream out(path.c_str(), std::ios::binary);
      out << scripts[i].text;
    }
    // The path is widened character by character, which is right for plain ASCII paths.
    EXPECT_EQ(expected[i], remote::RunCscript(std::wstring(path.begin(), path.end())))
        << scripts[i].name;
  }
}

}  // namespace
