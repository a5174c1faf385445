// Trimming and splitting, versions and number texts.
#include <gtest/gtest.h>

#include "foundation/text_convert.h"
#include "foundation/text_values.h"

namespace {

using Pieces = std::vector<std::u16string>;

TEST(TextFunctionsTest, TrimAndSplit) {
    EXPECT_EQ(TrimSpaces(u"  \ta b\t  "), u"\ta b\t") << "only spaces are trimmed";
    EXPECT_EQ(TrimSpaces(u"   "), u"");

    struct Case {
        std::u16string text;
        Pieces trimmed;  // SplitTrimmed at ','
        Pieces list;     // SplitList at ','
    };
    // The last case shows the difference: SplitTrimmed trims only spaces, so the tab and line
    // break stay on en-US, while SplitList strips them; both drop empty pieces.
    const Case cases[] = {
        {u"a,,b", {u"a", u"b"}, {u"a", u"b"}},
        {u"a,", {u"a"}, {u"a"}},
        {u",a , b ,", {u"a", u"b"}, {u"a", u"b"}},
        {u" it-IT ,\ten-US\r\n", {u"it-IT", u"\ten-US\r\n"}, {u"it-IT", u"en-US"}},
        {u"", {}, {}},
        {u" , ", {}, {}},
    };
    for (const Case& c : cases) {
        // Seeded with a stale entry so each call must replace the vector, not append to it.
        Pieces pieces = {u"stale"};
        EXPECT_EQ(SplitTrimmed(c.text, u',', pieces), static_cast<int>(c.trimmed.size()))
            << WideToUtf8(c.text);
        EXPECT_EQ(pieces, c.trimmed) << WideToUtf8(c.text);
        pieces = {u"stale"};
        // SplitList takes the separator first and the text last, the reverse of SplitTrimmed.
        EXPECT_EQ(SplitList(u',', pieces, c.text), static_cast<int>(c.list.size())) << WideToUtf8(c.text);
        EXPECT_EQ(pieces, c.list) << WideToUtf8(c.text);
    }
}

TEST(TextFunctionsTest, RemoveParts) {
    EXPECT_EQ(RemoveSubstring("C:/Program Files (x86)/ (x86)", " (x86)"), "C:/Program Files/");
    EXPECT_EQ(RemoveSubstring("aabb", "ab"), "ab") << "the scan goes on after the removed part";
    EXPECT_EQ(RemoveSubstring("text", ""), "text");
}

TEST(TextFunctionsTest, CompareVersionsNumberByNumber) {
    struct Case {
        const char16_t* first;
        const char16_t* second;
        int result;
    };
    for (const Case& c : {Case{u"1.2", u"1.2.0.0", 0}, Case{u"1.10", u"1.9", 1}, Case{u"1.9", u"1.10", -1},
                          Case{u"2.0.0.1", u"2", 1}, Case{u"", u"0.0", 0}, Case{u"", u"0.0.0.1", -1},
                          Case{u"1.2-beta.5", u"1.2", 0}, Case{u" 3. 4", u"3.4", 0},
                          Case{u"99999999999", u"2147483647", 1}, Case{u"-1", u"0", -1}}) {
        EXPECT_EQ(CompareVersions(c.first, c.second), c.result)
            << WideToUtf8(c.first) << " vs " << WideToUtf8(c.second);
    }
}

TEST(TextFunctionsTest, NumberTexts) {
    EXPECT_EQ(UnsignedText(4294967295u), "4294967295");
    // INT_MIN is written as -2147483647 - 1 because 2147483648 alone does not fit in int.
    EXPECT_EQ(SignedText(-2147483647 - 1), u"-2147483648");
    EXPECT_EQ(SignedText(42), u"42");
    // Upper-case digits without prefix or leading zeros; zero gives "0".
    EXPECT_EQ(HexText(0x8065), u"8065");
    EXPECT_EQ(HexText(0xDEADBEEF), u"DEADBEEF");
    EXPECT_EQ(HexText(0), u"0");
}

}  // namespace
