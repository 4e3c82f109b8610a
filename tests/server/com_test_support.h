// For the server program's in-process tests: a single-threaded apartment for
// the whole test program and a check of the COM error information.
#ifndef ZX_TESTS_COM_TEST_SUPPORT_H
#define ZX_TESTS_COM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <objbase.h>

#include "bstr.h"
#include "com_ptr.h"

namespace servertest {

struct ComApartment : ::testing::Environment {
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

// The calling thread's error information has this source and description.
inline void ExpectError(const char* source, const char* description)
{
    comkit::ComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.put()));
    comkit::Bstr gotSource, gotDescription;
    info->GetSource(gotSource.put());
    info->GetDescription(gotDescription.put());
    EXPECT_EQ(source, gotSource.ToNarrow());
    EXPECT_EQ(description, gotDescription.ToNarrow());
}

}  // namespace servertest

#endif
