// Wide/narrow conversions: empty and null input, the stack and heap paths,
// code page 1251 texts and multi-byte code pages.
#include "text_convert.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// "Привет, мир" in code page 1251 and as UTF-16.
const char kRussian1251[] = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0";
const wchar_t kRussianWide[] = L"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440";

TEST(TextConvert, EmptyAndNullGiveEmpty)
{
    EXPECT_EQ(Utils::ToNarrow(std::wstring(), CP_ACP), "");
    EXPECT_EQ(Utils::ToNarrow(static_cast<const wchar_t*>(nullptr), CP_ACP), "");
    EXPECT_EQ(Utils::ToWide(std::string(), CP_ACP), L"");
    EXPECT_EQ(Utils::ToWide(static_cast<const char*>(nullptr), CP_ACP), L"");
}

TEST(TextConvert, CodePage1251RoundTrips)
{
    EXPECT_EQ(Utils::ToWide(kRussian1251, 1251), kRussianWide);
    EXPECT_EQ(Utils::ToNarrow(kRussianWide, 1251), kRussian1251);
    // Every byte of the code page survives the round trip (0x98 is unassigned
    // in 1251 and is left out).
    std::string all;
    for (int c = 1; c < 256; ++c)
        if (c != 0x98)
            all += static_cast<char>(c);
    EXPECT_EQ(Utils::ToNarrow(Utils::ToWide(all, 1251), 1251), all);
}

TEST(TextConvert, LongTextTakesHeapPathAndConvertsTheSame)
{
    const std::string base(300, 'x');
    const std::string longer = base + "y";
    EXPECT_EQ(Utils::ToWide(longer, CP_ACP), Utils::ToWide(base, CP_ACP) + L"y");
    EXPECT_EQ(Utils::ToNarrow(Utils::ToWide(longer, CP_ACP), CP_ACP), longer);
    std::string russianLong;
    std::wstring russianLongWide;
    for (int i = 0; i < 100; ++i) {
        russianLong += kRussian1251;
        russianLongWide += kRussianWide;
    }
    EXPECT_EQ(Utils::ToWide(russianLong, 1251), russianLongWide);
    EXPECT_EQ(Utils::ToNarrow(russianLongWide, 1251), russianLong);
}

TEST(TextConvert, MultiByteOutputLongerThanInputIsNotLost)
{
    // Each Cyrillic letter takes two bytes in UTF-8: 200 letters need 400
    // bytes, more than the input's 200 units, on the stack path as on the
    // heap path.
    for (size_t letters : {10u, 200u, 300u, 1000u}) {
        const std::wstring wide(letters, L'\u0436');
        std::string utf8;
        for (size_t i = 0; i < letters; ++i)
            utf8 += "\xd0\xb6";
        EXPECT_EQ(Utils::ToNarrow(wide, CP_UTF8), utf8) << letters;
        EXPECT_EQ(Utils::ToWide(utf8, CP_UTF8), wide) << letters;
    }
}

TEST(TextConvert, EmbeddedZeroIsKeptInStringForm)
{
    const std::wstring wide(L"a\0b", 3);
    EXPECT_EQ(Utils::ToNarrow(wide, CP_ACP), std::string("a\0b", 3));
    EXPECT_EQ(Utils::ToNarrow(wide.c_str(), CP_ACP), "a");
}

TEST(TextConvert, FailedConversionGivesEmpty)
{
    EXPECT_EQ(Utils::ToNarrow(L"abc", 12345), "");
    EXPECT_EQ(Utils::ToWide("abc", 12345), L"");
}

}  // namespace
