/*
 * Checks the UTF-16 and UTF-8 conversions in lenient, strict, locale-driven and fixed-buffer forms
 * against tables of inputs and expected outputs. Lenient forms replace bad sequences and stop at
 * the first zero, strict forms return an empty string for any bad input, and the ANSI forms are
 * held to the same tables as the UTF-8 ones.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "foundation/text_convert.h"

namespace {

using namespace std::string_literals;

TEST(TextConvertTest, WideToUtf8) {
    // Each unpaired surrogate half becomes one replacement character, and the conversion carries
    // on with what follows.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"", ""},
        {u"plain", "plain"},
        {u"h\u00e9 \u4e2d \U0001F600", "h\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
        {u"a\xd800"
         "b",
         "a\xef\xbf\xbd"
         "b"},                          // lone high surrogate
        {u"a\xdc00", "a\xef\xbf\xbd"},  // lone low surrogate
        {u"\xdc00\xd800", "\xef\xbf\xbd\xef\xbf\xbd"},
        {u"ab\0cd"s, "ab"},  // stops at the first zero unit
    };
    for (const auto& [wide, narrow] : cases) {
        EXPECT_EQ(WideToUtf8(wide), narrow);
        EXPECT_EQ(WideToAnsi(wide), narrow);
    }
}

TEST(TextConvertTest, Utf8ToWideReplacesInvalidBytes) {
    // A cut-off sequence gives one replacement, while an overlong form, an encoded surrogate or a
    // value above U+10FFFF gives one per byte: the four-byte above-range input yields four.
    const std::pair<std::string, std::u16string> cases[] = {
        {"", u""},
        {"h\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", u"h\u00e9 \u4e2d \U0001F600"},
        {"a\xff"
         "b",
         u"a\xfffd"
         "b"},
        {"\xe4\xb8"
         "a",
         u"\xfffd"
         "a"},                                              // a cut-off sequence is one replacement
        {"\xc0\xaf", u"\xfffd\xfffd"},                      // overlong
        {"\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},            // encoded surrogate
        {"\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},  // above U+10FFFF
        {"\xf0\x9f\x98", u"\xfffd"},
        {"ab\0cd"s, u"ab"},
    };
    for (const auto& [narrow, wide] : cases) {
        EXPECT_EQ(Utf8ToWide(narrow), wide);
        EXPECT_EQ(AnsiToWide(narrow), wide);
    }
}

TEST(TextConvertTest, StrictConversionsRejectInvalidSequences) {
    // Ends with U+10FFFF, the highest code point, so the upper bound is valid both ways.
    const std::string valid = "h\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf";
    const std::u16string wide = u"h\u00e9 \u4e2d \U0001F600 \U0010FFFF";
    EXPECT_EQ(Utf8ToWideStrict(valid), wide);
    EXPECT_EQ(WideToUtf8Strict(wide), valid);

    for (const std::string& bad : {"\xff"s, "a\xc3"s, "\xc0\x80"s, "\xe0\x9f\xbf"s, "\xed\xa0\x80"s,
                                   "\xf4\x90\x80\x80"s, "\xf5\x80\x80\x80"s, "\x80"s}) {
        // Each bad tail follows a valid "ok", so a strict conversion must drop what it already
        // converted rather than return "ok".
        EXPECT_EQ(Utf8ToWideStrict("ok" + bad), u"");
    }
    for (const std::u16string& bad : {u"\xd800"s, u"\xdc00"s, u"\xd800x"s, u"\xdc00\xd800"s}) {
        EXPECT_EQ(WideToUtf8Strict(u"ok" + bad), "");
    }
}

// Runs with the given environment variable set, and puts the old value back.
class ScopedEnv {
  public:
    // The old value is copied before setenv, since a pointer from getenv may not survive a change
    // to the environment.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(TextConvertTest, LocaleToWideUsesTheUsersLocale) {
    // A UTF-8 locale, the C locale and a made-up locale name must all give the same results.
    for (const char* locale : {"C.UTF-8", "C", "no_SUCH.locale"}) {
        const ScopedEnv env("LC_ALL", locale);
        EXPECT_EQ(LocaleToWide("h\xc3\xa9 \xf0\x9f\x98\x80"), u"h\u00e9 \U0001F600") << locale;
        // Unlike Utf8ToWide, one invalid byte empties the whole result instead of becoming a
        // replacement.
        EXPECT_EQ(LocaleToWide("x\xff"), u"") << locale;
        EXPECT_EQ(LocaleToWide("ab\0cd"s), u"ab") << locale;
    }
}

TEST(TextConvertTest, LocaleToWideLeavesTheThreadsLocale) {
    const locale_t before = uselocale(nullptr);
    const std::string decimalPoint = localeconv()->decimal_point;
    LocaleToWide("abc");
    EXPECT_EQ(uselocale(nullptr), before);
    EXPECT_EQ(localeconv()->decimal_point, decimalPoint);
}

TEST(TextConvertTest, WideToCodePageFillsTheBufferOnlyWhenItFits) {
    struct Case {
        const char16_t* text;
        std::size_t size;
        unsigned codePage;
        const char* expected;
    };
    // size counts the terminator: "h" plus a two-byte character needs 3 + 1 = 4 bytes, so 4 fits
    // and 3 leaves an empty string.
    const Case cases[] = {
        {u"h\u00e9", 4, 65001, "h\xc3\xa9"},  // exactly fits with its terminator
        {u"h\u00e9", 4, 0, "h\xc3\xa9"},
        {u"h\u00e9", 3, 65001, ""},  // one byte short
        {u"h\u00e9", 16, 936, ""},   // a code page this system does not have
        {u"", 1, 65001, ""},
        {nullptr, 16, 65001, ""},
    };
    for (const Case& c : cases) {
        // 17 bytes so that even at size 16 buffer[size] is a 'z' sentinel the call must not touch;
        // an empty expectation also needs a terminator written at buffer[0].
        char buffer[17];
        std::memset(buffer, 'z', sizeof buffer);
        WideToCodePage(c.text, buffer, c.size, c.codePage);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], 'z') << "wrote past the given size";
    }
}

}  // namespace
