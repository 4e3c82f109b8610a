// IDispatch answered from type information, class information, and the
// module lock that DllCanUnloadNow reports, on a small test library that
// the program registers in its throw-away prefix first.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation_support.h"
#include "bstr.h"
#include "com_ptr.h"
#include "comkit_test.h"
#include "dual_dispatch.h"
#include "module.h"
#include "object.h"
#include "provide_class_info.h"

using comkit::Bstr;
using comkit::ComPtr;

namespace {

// Registered once and left registered: the cases run as parallel processes
// and would otherwise unregister the library under each other.
struct RegisteredLibrary : zxtest::Apartment {
    // The apartment is set up first because the library is loaded in it. The outcome is stored,
    // not asserted, and the fixture's SetUp checks it before each of its cases.
    void SetUp() override
    {
        zxtest::Apartment::SetUp();
        ComPtr<ITypeLib> lib;
        result = LoadTypeLibEx(ZX_COMKIT_TEST_TLB, REGKIND_REGISTER, lib.put());
    }
    // Fails until SetUp has run, so a registration that did not happen cannot pass for a good one.
    HRESULT result = E_FAIL;
};
// Added during static initialization, before the tests run. googletest owns and deletes the
// environment; this pointer is for reading result.
RegisteredLibrary* const theLibrary =
    static_cast<RegisteredLibrary*>(::testing::AddGlobalTestEnvironment(new RegisteredLibrary));

// Nothing in this program registers a library under this id, which is what the failing case needs.
const GUID kUnregisteredLibrary = {0x6C1B0E2A, 0x3F4D, 0x4B5E, {0x9A, 0x61, 0x7D, 0x2C, 0x8E, 0x9F, 0x0A, 0xFF}};

// The library id is a parameter so that one body serves both a registered and an unregistered
// library. It is passed by address because a GUID cannot itself be a template argument here.
template <const GUID* LibId>
class CalculatorOf
    : public comkit::implements<CalculatorOf<LibId>, comkit::DualDispatch<ICalculator, LibId, 1, 0>,
                                comkit::ProvideClassInfo2<&CLSID_Calculator, &DIID__ICalculatorEvents, LibId, 1, 0>> {
public:
    // Subtraction shows the order of its arguments: 10 and 3 give 7, swapped they would give -7.
    STDMETHODIMP Subtract(LONG a, LONG b, LONG* difference) override
    {
        *difference = a - b;
        return S_OK;
    }
    // A null BSTR counts as an empty string, hence the tests before the pointers are used. Detach
    // passes the new string to the caller, who has to free it.
    STDMETHODIMP Join(BSTR left, BSTR right, BSTR* joined) override
    {
        *joined = Bstr((std::wstring(left ? left : L"") + (right ? right : L"")).c_str()).Detach();
        return S_OK;
    }
    STDMETHODIMP Refuse() override { return E_ACCESSDENIED; }
};
using Calculator = CalculatorOf<&LIBID_ComkitTestLib>;
using UnregisteredCalculator = CalculatorOf<&kUnregisteredLibrary>;

class DualDispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops here when the registration failed, so the cases do not each report a puzzling type
        // information error.
        ASSERT_EQ(S_OK, theLibrary->result);
        ASSERT_EQ(S_OK, comkit::MakeObject(object));
        ASSERT_EQ(S_OK, object->QueryInterface(IID_IDispatch, dispatch.put_void()));
    }

    // Gives the dispid, or the failure code in its place when the name is unknown. Failure codes
    // are negative, so they cannot be mistaken for the small dispids used here.
    DISPID IdOf(const wchar_t* name) { return zxtest::DispidOf(dispatch.get(), name); }

    // args in the order of the method's parameters.
    HRESULT Call(DISPID id, std::initializer_list<VARIANT> args, VARIANT* result, EXCEPINFO* exception = nullptr)
    {
        return zxtest::CallMethod(dispatch.get(), id, args, result, exception);
    }

    static VARIANT Long(LONG value) { return zxtest::LongArg(value); }
    static VARIANT Text(BSTR value) { return zxtest::TextArg(value); }

    ComPtr<comkit::Object<Calculator>> object;
    ComPtr<IDispatch> dispatch;
};

TEST_F(DualDispatchTest, NamesResolveToTheDispidsOfTheTypeLibrary)
{
    // A dual interface has its IDispatch methods at the front of its own vtable, so the query must
    // lead to the ICalculator face.
    EXPECT_EQ(static_cast<IDispatch*>(static_cast<ICalculator*>(object.get())), dispatch.get());
    EXPECT_EQ(1, IdOf(L"Subtract"));
    EXPECT_EQ(2, IdOf(L"join")) << "names are not case-sensitive";
    EXPECT_EQ(DISP_E_UNKNOWNNAME, IdOf(L"Add"));
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Subtract")};
    DISPID id = 0;
    // The interface id is a reserved argument and must be IID_NULL, even when the name itself is
    // good.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, dispatch->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id));
}

TEST_F(DualDispatchTest, InvokeCallsTheVtableMethodWithArgumentsLastFirst)
{
    VARIANT result;
    VariantInit(&result);
    // DISPPARAMS holds arguments last first, so 10 and 3 travel as {3, 10}. A missed reversal
    // would show as -7.
    ASSERT_EQ(S_OK, Call(1, {Long(10), Long(3)}, &result));
    EXPECT_EQ(VT_I4, V_VT(&result));
    EXPECT_EQ(7, V_I4(&result));

    Bstr left(L"Zarno"), right(L"Trade");
    ASSERT_EQ(S_OK, Call(2, {Text(left.get()), Text(right.get())}, &result));
    ASSERT_EQ(VT_BSTR, V_VT(&result));
    EXPECT_STREQ(L"ZarnoTrade", V_BSTR(&result));
    // Frees the string that Join detached and leaves the variant empty for the calls below. The
    // earlier VT_I4 result owned nothing and needed no clearing.
    VariantClear(&result);

    EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(1, {Long(1)}, &result));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(99, {}, &result));
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // Dispid 3 exists and takes no arguments, so the interface id is the one thing wrong with this
    // call.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              dispatch->Invoke(3, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
}

TEST_F(DualDispatchTest, AFailingMethodReachesTheCallerAsAnException)
{
    EXCEPINFO exception = {};
    // Dispid 3 is Refuse. Its E_ACCESSDENIED does not come back as the result of Invoke, but in
    // scode.
    EXPECT_EQ(DISP_E_EXCEPTION, Call(3, {}, nullptr, &exception));
    EXPECT_EQ(E_ACCESSDENIED, exception.scode);
    // The strings of an EXCEPINFO belong to the caller. SysFreeString accepts null, so those left
    // unset need no test.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

TEST_F(DualDispatchTest, TypeInfoDescribesTheDualInterface)
{
    UINT count = 0;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_TRUE(IsEqualIID(IID_ICalculator, attr->guid));
    // The type information of a dual interface shows its dispatch side first, hence TKIND_DISPATCH
    // and not TKIND_INTERFACE.
    EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
    info->ReleaseTypeAttr(attr);
    // Holds no reference of its own; a failed call has to set it to null, which the last check
    // looks for.
    ITypeInfo* none = info.get();
    EXPECT_EQ(DISP_E_BADINDEX, dispatch->GetTypeInfo(1, 0, &none));
    EXPECT_EQ(nullptr, none);
}

TEST_F(DualDispatchTest, AnUnregisteredLibraryFailsEveryTypeInfoCall)
{
    ComPtr<comkit::Object<UnregisteredCalculator>> lost;
    // Creating the object succeeds without the library; the error comes with the calls that need
    // type information.
    ASSERT_EQ(S_OK, comkit::MakeObject(lost));
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, lost->GetTypeInfo(0, 0, info.put()));
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // The call is otherwise well formed, so the missing library is the reason it fails and
    // Refuse's own error does not appear.
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, lost->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, lost->GetClassInfo(info.put()));
    EXPECT_FALSE(info);
}

TEST_F(DualDispatchTest, ClassInfoNamesTheClassAndItsDefaultSource)
{
    ComPtr<IProvideClassInfo> classInfo;
    ComPtr<IProvideClassInfo2> classInfo2;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IProvideClassInfo, classInfo.put_void()));
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IProvideClassInfo2, classInfo2.put_void()));
    EXPECT_EQ(static_cast<IProvideClassInfo*>(classInfo2.get()), classInfo.get());

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, classInfo->GetClassInfo(info.put()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_TRUE(IsEqualCLSID(CLSID_Calculator, attr->guid));
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    info->ReleaseTypeAttr(attr);

    GUID source = GUID_NULL;
    ASSERT_EQ(S_OK, classInfo2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
    EXPECT_TRUE(IsEqualIID(DIID__ICalculatorEvents, source));
    // An unknown kind. source still holds the events IID from the call above, so GUID_NULL
    // afterwards proves it was cleared.
    EXPECT_EQ(E_INVALIDARG, classInfo2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID + 1, &source));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, source));
    EXPECT_EQ(E_POINTER, classInfo2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr));
}

TEST(ModuleTest, CanUnloadOnlyWhileNothingLocksTheModule)
{
    // A starting point other than 0 would mean an object from an earlier case was leaked, and the
    // checks below would say nothing.
    ASSERT_EQ(0, comkit::Module::LockCount());
    EXPECT_EQ(S_OK, comkit::Module::CanUnloadNow());
    {
        // The living object alone holds the module. Lock adds a second hold that outlasts the
        // inner scope, so the module is still held after the object has gone and is free after
        // Unlock.
        ComPtr<comkit::Object<Calculator>> alive;
        ASSERT_EQ(S_OK, comkit::MakeObject(alive));
        EXPECT_EQ(S_FALSE, comkit::Module::CanUnloadNow());
        comkit::Module::Lock();
    }
    EXPECT_EQ(S_FALSE, comkit::Module::CanUnloadNow()) << "a LockServer(TRUE) still holds it";
    comkit::Module::Unlock();
    EXPECT_EQ(S_OK, comkit::Module::CanUnloadNow());
}

}  // namespace
