// Helpers for the tests of comkit's automation pieces, also used by the
// client library's tests: the reference count an object reports, and the
// single-threaded apartment for the whole test program.
#ifndef ZX_TESTS_COMKIT_AUTOMATION_SUPPORT_H
#define ZX_TESTS_COMKIT_AUTOMATION_SUPPORT_H

#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace zxtest {

// The count after one AddRef/Release pair: what the object holds now.
inline ULONG RefCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// The dispid of a name as a late-bound client asks for it, or the failure.
inline DISPID DispidOf(IDispatch* dispatch, const wchar_t* name)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 12345;
    const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return SUCCEEDED(hr) ? id : hr;
}

// A method call through Invoke; args in the order of the method's
// parameters.
inline HRESULT CallMethod(IDispatch* dispatch, DISPID id, std::initializer_list<VARIANT> args, VARIANT* result,
                          EXCEPINFO* exception = nullptr)
{
    std::vector<VARIANT> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, exception, nullptr);
}

// Arguments for CallMethod; the caller keeps the text alive.
inline VARIANT LongArg(LONG value)
{
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}
inline VARIANT DoubleArg(double value)
{
    VARIANT v;
    V_VT(&v) = VT_R8;
    V_R8(&v) = value;
    return v;
}
inline VARIANT TextArg(BSTR value)
{
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = value;
    return v;
}

// Add one per test program: AddGlobalTestEnvironment(new zxtest::Apartment).
struct Apartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace zxtest

#endif
