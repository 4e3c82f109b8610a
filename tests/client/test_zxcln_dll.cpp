// zxcln-2.dll as users meet it: regsvr32 writes exactly the class's keys and
// registers the type library from the DLL, regsvr32 /u removes them again;
// the DLL serves its one class and answers DllCanUnloadNow.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "automation_support.h"
#include "com_ptr.h"
#include "registry.h"
#include "remote_support.h"
#include "zxclient.h"

namespace {

const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new zxtest::Apartment);

const wchar_t kClassKey[] = L"CLSID\\{DEA17435-B62C-4F13-BEC8-08EBD203B281}";

using remote::KeyExists;
using remote::Value;

std::wstring Dll()
{
    // Serves both as the argument for regsvr32 and as the value expected under InprocServer32, so
    // the two must be spelled alike.
    return remote::WindowsPath(ZX_CLIENT_DLL);
}

DWORD Regsvr32(const wchar_t* switches)
{
    // The quotes keep a path with spaces together as one argument.
    return remote::RunAndWait(L"regsvr32.exe " + std::wstring(switches) + L" \"" + Dll() + L"\"");
}

bool LibraryRegistered()
{
    comkit::ComPtr<ITypeLib> library;
    // The library is looked up through the registry as version 1.0, neutral language, so success
    // depends on its registration and not on the file merely existing.
    return SUCCEEDED(LoadRegTypeLib(LIBID_ZxClientLib, 1, 0, 0, library.put()));
}

TEST(ZxclnDll, Regsvr32WritesTheClassKeysAndTheTypeLibraryAndRemovesThem)
{
    // Unregistering first gives a known start whatever state the machine was in. The /s switch
    // suppresses the message box that would otherwise wait for a click.
    ASSERT_EQ(0u, Regsvr32(L"/s /u"));
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_FALSE(KeyExists(L"zxcln.ZxServer"));
    EXPECT_FALSE(KeyExists(L"zxcln.ZxServer.2"));
    // Removing the class must leave the shared parent key in place.
    EXPECT_TRUE(KeyExists(L"CLSID"));
    EXPECT_FALSE(LibraryRegistered());

    ASSERT_EQ(0u, Regsvr32(L"/s"));
    const std::wstring clsid = L"{DEA17435-B62C-4F13-BEC8-08EBD203B281}";
    const std::wstring cls = kClassKey;
    const struct {
        std::wstring key;
        std::wstring value;
    } expected[] = {
        {L"zxcln.ZxServer.2", L"ZxServer Class"},
        {L"zxcln.ZxServer.2\\CLSID", clsid},
        {L"zxcln.ZxServer", L"ZxServer Class"},
        {L"zxcln.ZxServer\\CLSID", clsid},
        {L"zxcln.ZxServer\\CurVer", L"zxcln.ZxServer.2"},
        {cls, L"ZxServer Class"},
        {cls + L"\\ProgID", L"zxcln.ZxServer.2"},
        {cls + L"\\VersionIndependentProgID", L"zxcln.ZxServer"},
        {cls + L"\\InprocServer32", Dll()},
        {cls + L"\\TypeLib", L"{AE0A53F5-46EF-4660-A1A7-2AF9F946C6E3}"},
        {cls + L"\\Version", L"2.0"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(e.value, Value(e.key)) << std::string(e.key.begin(), e.key.end());
    EXPECT_TRUE(KeyExists(cls + L"\\Programmable"));
    // Without a ThreadingModel value, COM creates the object in the process's main single-threaded
    // apartment.
    EXPECT_EQ(L"(none)", Value(cls + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_TRUE(LibraryRegistered());

    CLSID byProgId;
    // The name without a version must lead to the same class. The DLL is left registered when the
    // test ends.
    EXPECT_EQ(S_OK, CLSIDFromProgID(L"zxcln.ZxServer", &byProgId));
    EXPECT_TRUE(IsEqualCLSID(CLSID_ZxServer, byProgId));
}

TEST(ZxclnDll, ServesItsOneClassAndUnloadsWhenNothingIsLeft)
{
    HMODULE module = LoadLibraryW(Dll().c_str());
    ASSERT_TRUE(module);
    auto getClassObject =
        reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnloadNow);

    comkit::ComPtr<IClassFactory> factory;
    // An interface id is a well-formed GUID but not a class this DLL serves, so it must be turned
    // down.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(IID_IZxServer, IID_IClassFactory, factory.put_void()));
    ASSERT_EQ(S_OK, getClassObject(CLSID_ZxServer, IID_IClassFactory, factory.put_void()));
    // The factory is still held here, yet the DLL reports that it can unload: a factory reference
    // does not count, whereas the lock taken next does.
    EXPECT_EQ(S_OK, canUnloadNow());
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_FALSE, canUnloadNow());
    factory->LockServer(FALSE);
    EXPECT_EQ(S_OK, canUnloadNow());
    // An outer may aggregate the class, but only for IID_IUnknown (the
    // aggregated creation itself is shown by the object's own tests).
    comkit::ComPtr<IZxServer> aggregated;
    // The factory stands in as the outer object, since a non-null outer is enough to ask for
    // aggregation. The interface asked for is not IID_IUnknown, so creation is refused.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(factory.get(), IID_IZxServer, aggregated.put_void()));
    factory.Reset();
}

}  // namespace
