// comkit: what COM clients and servers rely on — reference counts, the
// generated QueryInterface, object lifetimes and module locks, singleton
// factories, error information, BSTRs and the registry writer.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bstr.h"
#include "caught_exception.h"
#include "class_factory.h"
#include "class_objects.h"
#include "com_ptr.h"
#include "error_info.h"
#include "module.h"
#include "object.h"
#include "registry.h"
#include "zarnocom2.h"

namespace {

// COM must be initialised on the thread that runs the tests before any of them uses it; error
// information, for one, is kept per thread.
struct ComApartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};
// Initialising a namespace-scope variable registers the environment before main runs, so this file
// needs no main of its own. gtest owns the object and deletes it.
const auto* const theApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

// These globals are how a test steers and watches objects that a factory makes out of its reach.
// ComkitTest::SetUp resets them.
int theFinalReleases = 0;
HRESULT theFinalConstructResult = S_OK;
int theConstructions = 0;
std::function<void()> theFinalConstructThrow;  // when set, FinalConstruct runs it

// Two interfaces, counting its construction steps.
class TwoFaced : public comkit::implements<TwoFaced, IZxConnection, IZxTicks> {
public:
    // The default lets a factory make the object without arguments, while MakeObject can pass a
    // tag.
    explicit TwoFaced(int tag = 0) : tag(tag) {}
    // Counts the attempt first, so one that throws or fails is counted too. An exception comes
    // before the result, which then no longer matters.
    HRESULT FinalConstruct()
    {
        ++theConstructions;
        // References taken and dropped here must not destroy the object.
        GetUnknown()->AddRef();
        // If the count stood at zero during construction, this pair would take it to 1 and back to
        // 0 and delete the object while it is still being made.
        GetUnknown()->Release();
        if (theFinalConstructThrow)
            theFinalConstructThrow();
        return theFinalConstructResult;
    }
    // Counts the ends of objects. The tests expect it once for each object, even when
    // FinalConstruct failed or threw.
    void FinalRelease() { ++theFinalReleases; }

    STDMETHODIMP Connected() override { return S_OK; }
    STDMETHODIMP Disconnected(BSTR) override { return S_FALSE; }
    // Hands count back as the HRESULT, so a caller can tell that this very method was reached and
    // with which argument.
    STDMETHODIMP AddTrades(BSTR, ZxTick*, LONG count) override { return count; }

    int tag;
};

class ComkitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        theFinalReleases = 0;
        theFinalConstructResult = S_OK;
        theConstructions = 0;
        theFinalConstructThrow = nullptr;
    }
};

TEST_F(ComkitTest, QueryInterfaceAnswersTheListedInterfacesWithOneIdentity)
{
    comkit::ComPtr<comkit::NoLockObject<TwoFaced>> object;
    // Arguments after the pointer go to the constructor, here 7 to tag.
    ASSERT_EQ(S_OK, comkit::MakeObject(object, 7));
    EXPECT_EQ(7, object->tag);

    comkit::ComPtr<IZxConnection> connection;
    comkit::ComPtr<IZxTicks> ticks;
    comkit::ComPtr<IUnknown> unknownFromTicks;
    comkit::ComPtr<IUnknown> unknownFromConnection;
    // Each interface is reached from the one before, and IUnknown is then asked for from both.
    // COM's identity rule wants the same pointer each time, though the two interface pointers may
    // differ.
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IZxConnection, connection.put_void()));
    ASSERT_EQ(S_OK, connection.As(ticks));
    ASSERT_EQ(S_OK, ticks.As(unknownFromTicks));
    ASSERT_EQ(S_OK, connection.As(unknownFromConnection));
    EXPECT_EQ(unknownFromTicks.get(), unknownFromConnection.get());
    // The 5 coming back shows that the IZxTicks pointer really leads to AddTrades, not to a slot
    // of the other interface.
    EXPECT_EQ(5, ticks->AddTrades(nullptr, nullptr, 5));

    comkit::ComPtr<IZxQuotes> quotes;
    // Starts out as a non-null value, its own address, so the null check below proves that the
    // failing call cleared it. Other tests here use the same trick.
    void* out = &out;
    EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IZxQuotes, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IDispatch, &out));
    EXPECT_EQ(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
}

TEST_F(ComkitTest, LastReleaseRunsFinalReleaseOnce)
{
    comkit::ComPtr<comkit::NoLockObject<TwoFaced>> object;
    ASSERT_EQ(S_OK, comkit::MakeObject(object));
    // A plain pointer without a reference of its own. The count is 1 for object, so AddRef answers
    // 2 and Release 1, and the object lives on until Reset.
    IZxConnection* raw = object.get();
    EXPECT_EQ(2u, raw->AddRef());
    EXPECT_EQ(1u, raw->Release());
    EXPECT_EQ(0, theFinalReleases);
    object.Reset();
    EXPECT_EQ(1, theFinalReleases);
}

TEST_F(ComkitTest, FailedFinalConstructDestroysTheObject)
{
    theFinalConstructResult = E_ACCESSDENIED;
    comkit::ComPtr<comkit::Object<TwoFaced>> object;
    // Lock counts are compared with the value at the start, not with zero, so the test does not
    // depend on locks held elsewhere.
    const LONG locks = comkit::Module::LockCount();
    EXPECT_EQ(E_ACCESSDENIED, comkit::MakeObject(object));
    EXPECT_FALSE(object);
    // A failed FinalConstruct is still followed by FinalRelease, so cleanup there must cope with a
    // half-made object.
    EXPECT_EQ(1, theFinalReleases);
    EXPECT_EQ(locks, comkit::Module::LockCount());
}

TEST_F(ComkitTest, ObjectLocksTheModuleForItsLifetime)
{
    // Object takes a module lock for as long as it lives.
    const LONG locks = comkit::Module::LockCount();
    comkit::ComPtr<comkit::Object<TwoFaced>> object;
    ASSERT_EQ(S_OK, comkit::MakeObject(object));
    EXPECT_EQ(locks + 1, comkit::Module::LockCount());
    object.Reset();
    EXPECT_EQ(locks, comkit::Module::LockCount());
}

TEST_F(ComkitTest, SingletonFactoryServesOneObjectAndLocksOnlyForClients)
{
    const LONG locks = comkit::Module::LockCount();
    comkit::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, comkit::SingletonClassFactory<TwoFaced>::Create(factory.put()));
    // The factory by itself must not lock the module, or its mere existence would keep the program
    // from unloading.
    EXPECT_EQ(locks, comkit::Module::LockCount());

    comkit::ComPtr<IZxConnection> first;
    comkit::ComPtr<IZxTicks> second;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IZxConnection, first.put_void()));
    EXPECT_EQ(locks + 1, comkit::Module::LockCount());
    // The second creation asks for another interface but gets the same object: one construction,
    // and one lock in all, not one per client or reference.
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IZxTicks, second.put_void()));
    EXPECT_EQ(1, theConstructions);
    comkit::ComPtr<IUnknown> a, b;
    first.As(a);
    second.As(b);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(locks + 1, comkit::Module::LockCount());

    a.Reset();
    b.Reset();
    first.Reset();
    second.Reset();
    // Only the factory holds it now: no lock, still alive.
    EXPECT_EQ(locks, comkit::Module::LockCount());
    EXPECT_EQ(0, theFinalReleases);

    void* out = &out;
    // Any non-null unknown serves as the outer here; the factory is simply at hand.
    IUnknown* outer = factory.get();
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);

    // LockServer takes a lock of its own, although no client holds the object at this point.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(locks + 1, comkit::Module::LockCount());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(locks, comkit::Module::LockCount());

    // The factory's reference is the last one, so the object ends with it.
    factory.Reset();
    EXPECT_EQ(1, theFinalReleases);
}

TEST_F(ComkitTest, SingletonFactoryRemembersAFailedCreation)
{
    theFinalConstructResult = E_FAIL;
    comkit::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, comkit::SingletonClassFactory<TwoFaced>::Create(factory.put()));
    void* out = nullptr;
    EXPECT_EQ(E_FAIL, factory->CreateInstance(nullptr, IID_IUnknown, &out));
    // A new attempt would now succeed. The second call still answers E_FAIL and the construction
    // count stays at 1, so the factory keeps its first result and does not try again.
    theFinalConstructResult = S_OK;
    EXPECT_EQ(E_FAIL, factory->CreateInstance(nullptr, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1, theConstructions);
}

// What the reporter was told, in order.
std::vector<std::pair<std::string, HRESULT>> theReports;

// Stores the name as a std::string, so the reports can be compared by text and do not depend on
// the pointer staying valid.
void KeepReport(const char* method, HRESULT result)
{
    theReports.emplace_back(method, result);
}

// A C++ exception while a factory makes its object fails the creation with
// the mapped result, leaves no object or module lock behind, and reaches
// the reporter once with the factory's method. The singleton remembers it.
TEST_F(ComkitTest, ExceptionWhileMakingTheObjectFailsTheCreation)
{
    // A plain function pointer for create lets both kinds of factory stand in one table.
    struct Case {
        const char* factory;
        HRESULT (*create)(IClassFactory**);
        std::function<void()> thrower;
        HRESULT expected;
    };
    // std::bad_alloc must become E_OUTOFMEMORY and other exceptions E_FAIL, including a thrown int
    // that does not derive from std::exception.
    const Case cases[] = {
        {"comkit::ClassFactory::CreateInstance", comkit::ClassFactory<TwoFaced>::Create,
         [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"comkit::ClassFactory::CreateInstance", comkit::ClassFactory<TwoFaced>::Create,
         [] { throw std::runtime_error("not today"); }, E_FAIL},
        {"comkit::SingletonClassFactory::CreateInstance", comkit::SingletonClassFactory<TwoFaced>::Create,
         [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"comkit::SingletonClassFactory::CreateInstance", comkit::SingletonClassFactory<TwoFaced>::Create,
         [] { throw 42; }, E_FAIL},
    };
    // The reporter is global to comkit, so it is taken out again after the loop; otherwise later
    // tests would go on reporting to KeepReport.
    comkit::SetCaughtExceptionReporter(KeepReport);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.factory) + " " + std::to_string(c.expected));
        theReports.clear();
        // SetUp runs once for the whole test, so each case resets what it counts.
        theFinalReleases = 0;
        theFinalConstructThrow = c.thrower;
        const LONG locks = comkit::Module::LockCount();
        comkit::ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, c.create(factory.put()));
        void* out = &out;
        EXPECT_EQ(c.expected, factory->CreateInstance(nullptr, IID_IUnknown, &out));
        EXPECT_EQ(nullptr, out);
        // The object was destroyed even though its FinalConstruct never returned.
        EXPECT_EQ(1, theFinalReleases);
        EXPECT_EQ(locks, comkit::Module::LockCount());
        // Exactly one report, carrying the same result the caller received.
        EXPECT_EQ((std::vector<std::pair<std::string, HRESULT>>{{c.factory, c.expected}}), theReports);
        // Without the throw, a plain factory succeeds; the singleton answers
        // its first result again.
        theFinalConstructThrow = nullptr;
        const bool singleton = std::string(c.factory).find("Singleton") != std::string::npos;
        comkit::ComPtr<IUnknown> again;
        // The singleton factory ran its one construction above, so it repeats that failure; the
        // plain factory starts afresh and succeeds.
        EXPECT_EQ(singleton ? c.expected : S_OK, factory->CreateInstance(nullptr, IID_IUnknown, again.put_void()));
    }
    comkit::SetCaughtExceptionReporter(nullptr);
}

TEST_F(ComkitTest, PlainFactoryMakesANewObjectEachTime)
{
    comkit::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, comkit::ClassFactory<TwoFaced>::Create(factory.put()));
    comkit::ComPtr<IUnknown> a, b;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, a.put_void()));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, b.put_void()));
    // Both objects are alive at this moment, so different pointers really mean two objects and not
    // one address used twice.
    EXPECT_NE(a.get(), b.get());
    void* out = &out;
    // The object itself can be made but does not have the interface asked for; the caller gets the
    // error and a null pointer.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IZxQuotes, &out));
    EXPECT_EQ(nullptr, out);
}

TEST_F(ComkitTest, ClassObjectTableAnswersItsClassesOnly)
{
    // The last two fields start empty.
    comkit::ClassObject table[] = {
        {&CLSID_ZxDataSource, comkit::ClassFactory<TwoFaced>::Create, nullptr, 0},
    };
    comkit::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, comkit::GetClassObject(table, 1, CLSID_ZxDataSource, IID_IClassFactory, factory.put_void()));
    void* out = &out;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              comkit::GetClassObject(table, 1, CLSID_ServerControl, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    // The test's own reference goes before the table is revoked.
    factory.Reset();
    EXPECT_EQ(S_OK, comkit::RevokeClassObjects(table));
    // Revoking must leave no factory pointer behind in the table.
    EXPECT_EQ(nullptr, table[0].factory);
}

// Lists IZxConnection as the one interface with error information, so another interface can serve
// as the negative case below.
class ErrorReporter : public comkit::implements<ErrorReporter, IZxConnection, comkit::SupportErrorInfo<IZxConnection>> {
public:
    STDMETHODIMP Connected() override { return S_OK; }
    STDMETHODIMP Disconnected(BSTR) override { return S_OK; }
};

TEST_F(ComkitTest, ReportErrorLeavesSourceAndDescriptionOnTheThread)
{
    // The S_OK tells that the report was stored; it is not the result a failing method would hand
    // to its client.
    ASSERT_EQ(S_OK, comkit::ReportError("CZxDataSource::AddTradesListener", "Symbol is null ptr bstr.."));
    comkit::ComPtr<IErrorInfo> info;
    // GetErrorInfo hands the object over and clears the thread's slot, which is why the second
    // call at the end answers S_FALSE.
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.put()));
    comkit::Bstr source, description;
    info->GetSource(source.put());
    info->GetDescription(description.put());
    EXPECT_EQ("CZxDataSource::AddTradesListener", source.ToNarrow());
    EXPECT_EQ("Symbol is null ptr bstr..", description.ToNarrow());
    GUID guid;
    info->GetGUID(&guid);
    // The report names no interface, so the GUID is all zero.
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, guid));
    // Taken once.
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, info.put()));
}

TEST_F(ComkitTest, SupportErrorInfoAnswersForItsInterfacesOnly)
{
    comkit::ComPtr<comkit::NoLockObject<ErrorReporter>> object;
    ASSERT_EQ(S_OK, comkit::MakeObject(object));
    comkit::ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_ISupportErrorInfo, support.put_void()));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IZxConnection));
    // An interface that is not listed is answered with S_FALSE, which SUCCEEDED would accept;
    // callers must compare with S_OK.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IZxTicks));
}

TEST(Bstr, KeepsNullDistinctAndCopiesFullLength)
{
    // The cast gives the null a pointer type for the constructor. A null source makes a null Bstr
    // and does not count as a failure.
    comkit::Bstr none(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(none.IsNull());
    EXPECT_FALSE(none.Failed());
    EXPECT_TRUE(comkit::Bstr::Copy(nullptr).IsNull());
    EXPECT_TRUE(comkit::Bstr::FromNarrow(nullptr).IsNull());

    // Empty text is not null: it gives an allocated BSTR of length 0.
    comkit::Bstr empty = comkit::Bstr::FromNarrow("");
    ASSERT_FALSE(empty.IsNull());
    EXPECT_EQ(0u, empty.Length());

    comkit::Bstr withZero;
    // Attach takes over the string from SysAllocStringLen. It has 5 characters with a zero in the
    // middle, so code that measured it as a C string would keep only 2.
    withZero.Attach(SysAllocStringLen(L"ab\0cd", 5));
    comkit::Bstr copy = withZero;
    EXPECT_EQ(5u, copy.Length());
    // Different pointers: the copy has its own memory, so each Bstr can free its string.
    EXPECT_NE(withZero.get(), copy.get());
    EXPECT_EQ(0, memcmp(L"ab\0cd", copy.get(), 5 * sizeof(wchar_t)));

    comkit::Bstr moved = std::move(copy);
    // Moving hands the string over and leaves the source null, so it is not freed twice.
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(5u, moved.Length());
}

TEST(Bstr, ConvertsThroughTheCodePage)
{
    // "Сбер" in code page 1251.
    const char cp1251[] = "\xD1\xE1\xE5\xF0";
    // The code page is passed explicitly, so the result does not depend on the system's own. One
    // byte is one character here: 4 bytes give length 4.
    comkit::Bstr text = comkit::Bstr::FromNarrow(cp1251, 1251);
    ASSERT_EQ(4u, text.Length());
    // The first and last characters are checked by number, so the encoding of this source file
    // plays no part.
    EXPECT_EQ(0x0421, text.get()[0]);
    EXPECT_EQ(0x0440, text.get()[3]);
    EXPECT_EQ(std::string(cp1251), text.ToNarrow(1251));
}

class RegistryTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test early, so no test key stays in the user's
    // registry.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\ZxComkitTest"); }

    static std::wstring Read(const wchar_t* key, const wchar_t* value)
    {
        wchar_t data[256] = {};
        // The size is in bytes, not characters: 512 for the 256 wide characters.
        DWORD size = sizeof data;
        const std::wstring path = std::wstring(L"Software\\Classes\\") + key;
        if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
            return L"<none>";
        return data;
    }
};

TEST_F(RegistryTest, WritesExpandsAndRemovesTheTable)
{
    // The entries cover the cases that matter: a key without data, a default value, named values,
    // and keys that are kept or cleared. The parent comes first and is marked kNoRemove, so it
    // must outlive unregistration.
    const comkit::RegistryEntry entries[] = {
        {L"ZxComkitTest", nullptr, nullptr, comkit::kNoRemove},
        {L"ZxComkitTest\\%CLSID%", nullptr, L"Test Class", comkit::kForceRemove},
        {L"ZxComkitTest\\%CLSID%\\LocalServer32", nullptr, L"%MODULE%", 0},
        {L"ZxComkitTest\\%CLSID%", L"AppID", L"%APPID%", 0},
        {L"ZxComkitTest", L"Shared", L"kept key, removed value", comkit::kNoRemove},
    };
    // Names stand here without the percent signs: "CLSID" fills %CLSID% in key paths, the other
    // two fill data.
    const comkit::RegistryReplacement replacements[] = {
        {L"CLSID", comkit::GuidText(CLSID_ZxDataSource)},
        {L"MODULE", L"C:\\x\\server.exe"},
        {L"APPID", L"{BB4D494C-A843-4495-9B3B-E5D25DDCC008}"},
    };
    // GuidText writes braces and capital letters. The key paths spelled out below rely on that
    // form.
    EXPECT_EQ(L"{8D928E59-6435-477C-A599-5F2A5A2D39D7}", replacements[0].text);

    // A stale value of an older registration goes with kForceRemove.
    HKEY stale;
    RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Classes\\ZxComkitTest\\{8D928E59-6435-477C-A599-5F2A5A2D39D7}",
                  &stale);
    // 4 bytes are the letter and its terminating zero, two wide characters.
    RegSetValueExW(stale, L"Old", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
    RegCloseKey(stale);

    // 5 and 3 are the lengths of the two tables and must follow when an entry is added. The
    // entries go below the current user's classes, where Read looks.
    ASSERT_EQ(S_OK, comkit::RegisterEntries(comkit::kUserClasses, entries, 5, replacements, 3));
    const wchar_t* clsidKey = L"ZxComkitTest\\{8D928E59-6435-477C-A599-5F2A5A2D39D7}";
    EXPECT_EQ(L"Test Class", Read(clsidKey, nullptr));
    // The old value is gone although no entry names it: the key was cleared before it was written.
    EXPECT_EQ(L"<none>", Read(clsidKey, L"Old"));
    EXPECT_EQ(L"{BB4D494C-A843-4495-9B3B-E5D25DDCC008}", Read(clsidKey, L"AppID"));
    EXPECT_EQ(L"C:\\x\\server.exe",
              Read(L"ZxComkitTest\\{8D928E59-6435-477C-A599-5F2A5A2D39D7}\\LocalServer32", nullptr));
    EXPECT_EQ(L"kept key, removed value", Read(L"ZxComkitTest", L"Shared"));

    ASSERT_EQ(S_OK, comkit::UnregisterEntries(comkit::kUserClasses, entries, 5, replacements, 3));
    EXPECT_EQ(L"<none>", Read(clsidKey, nullptr));
    // The value goes while its key stays, as the successful open below shows.
    EXPECT_EQ(L"<none>", Read(L"ZxComkitTest", L"Shared"));
    HKEY kept;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Classes\\ZxComkitTest", &kept));
    RegCloseKey(kept);
    // Unregistering again finds nothing and is no error.
    EXPECT_EQ(S_OK, comkit::UnregisterEntries(comkit::kUserClasses, entries, 5, replacements, 3));
}

TEST(Registry, ModulePathIsTheRunningExe)
{
    const std::wstring path = comkit::ModulePath();
    // Must hold before the next line: with fewer than 4 characters, size() - 4 would wrap round
    // and substr would throw.
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(L".exe", path.substr(path.size() - 4));
}

}  // namespace
