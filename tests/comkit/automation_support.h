// Helpers for the tests of comkit's automation pieces, also used by the
// client library's tests: the reference count an object reports, and the
// single-threaded apartment for the whole test program.
#ifndef ZX_TESTS_COMKIT_AUTOMATION_SUPPORT_H
#define ZX_TESTS_COMKIT_AUTOMATION_SUPPORT_H

#include <gtest/gtest.h>

#include <objbase.h>

namespace zxtest {

// The count after one AddRef/Release pair: what the object holds now.
inline ULONG RefCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Add one per test program: AddGlobalTestEnvironment(new zxtest::Apartment).
struct Apartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace zxtest

#endif
