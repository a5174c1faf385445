#include <gtest/gtest.h>

#include <ctime>

#include "foundation/text_convert.h"
#include "platform/system_queries.h"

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
    const Case cases[] = {
        {u"a,,b", {u"a", u"b"}, {u"a", u"b"}},
        {u"a,", {u"a"}, {u"a"}},
        {u",a , b ,", {u"a", u"b"}, {u"a", u"b"}},
        {u" it-IT ,\ten-US\r\n", {u"it-IT", u"\ten-US\r\n"}, {u"it-IT", u"en-US"}},
        {u"", {}, {}},
        {u" , ", {}, {}},
    };
    for (const Case& c : cases) {
        Pieces pieces = {u"stale"};
        EXPECT_EQ(SplitTrimmed(c.text, u',', pieces), static_cast<int>(c.trimmed.size()))
            << WideToUtf8(c.text);
        EXPECT_EQ(pieces, c.trimmed) << WideToUtf8(c.text);
        pieces = {u"stale"};
        EXPECT_EQ(SplitList(u',', pieces, c.text), static_cast<int>(c.list.size())) << WideToUtf8(c.text);
        EXPECT_EQ(pieces, c.list) << WideToUtf8(c.text);
    }
}

TEST(TextFunctionsTest, CompareWithoutCaseAndRemoveParts) {
    EXPECT_TRUE(EqualsIgnoreCase(u"%LocalAppData%", u"%localappdata%"));
    EXPECT_TRUE(EqualsIgnoreCase(u"Città", u"CITTÀ"));
    EXPECT_FALSE(EqualsIgnoreCase(u"abc", u"abcd"));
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
    EXPECT_EQ(SignedText(-2147483647 - 1), u"-2147483648");
    EXPECT_EQ(SignedText(42), u"42");
    EXPECT_EQ(HexText(0x8065), u"8065");
    EXPECT_EQ(HexText(0xDEADBEEF), u"DEADBEEF");
    EXPECT_EQ(HexText(0), u"0");
}

TEST(TextFunctionsTest, AddTimeParamAppendsTheCurrentTime) {
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    const std::u16string plain = AddTimeParam(u"https://h/p");
    const std::u16string query = AddTimeParam(u"https://h/p?a=1");
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(plain.rfind(u"https://h/p?_t=", 0), 0u);
    ASSERT_EQ(query.rfind(u"https://h/p?a=1&_t=", 0), 0u);
    const auto stamp = std::stoul(WideToUtf8(plain.substr(15)));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(TextFunctionsTest, UrlChecksAndSplitting) {
    struct HttpCase {
        const char16_t* text;
        bool http;
    };
    for (const HttpCase& c :
         {HttpCase{u"http://", false}, HttpCase{u"http://h", true}, HttpCase{u" https://h", true},
          HttpCase{u"https://", false}, HttpCase{u"HTTP://host", false}, HttpCase{u"ftp://h", false},
          HttpCase{u"\thttp://h", false}}) {
        EXPECT_EQ(IsHttpUrl(c.text), c.http) << WideToUtf8(c.text);
    }

    struct SplitCase {
        const char16_t* url;
        bool result;
        const char16_t* host;
        const char16_t* object;
        int port;
    };
    const SplitCase cases[] = {
        {u"https://h:8080/a b+c", true, u"h", u"/a%20b%2Bc", 8080},
        {u"h/x", true, u"h", u"/x", 80},
        {u"https://h", false, u"", u"", 0},
        {u" http:\\\\cdn.example\\dir\\f.exe ", true, u"cdn.example", u"/dir/f.exe", 80},
        {u"http://h:abc/x", true, u"h", u"/x", 0},
        {u"http://h:99999/x", true, u"h", u"/x", 0},
        {u"http://[::1]:8443/x", true, u"[::1]", u"/x", 8443},
        {u"http://[::1]/x", true, u"[::1]", u"/x", 80},
    };
    for (const SplitCase& c : cases) {
        std::u16string host = u"stale";
        std::u16string object = u"stale";
        int port = -1;
        EXPECT_EQ(SplitUrl(c.url, host, object, port), c.result) << WideToUtf8(c.url);
        EXPECT_EQ(host, c.host) << WideToUtf8(c.url);
        EXPECT_EQ(object, c.object) << WideToUtf8(c.url);
        EXPECT_EQ(port, c.port) << WideToUtf8(c.url);
    }
    EXPECT_EQ(EscapeUrlPath(u"/a b+c%20"), u"/a%20b%2Bc%20");
}

std::int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

TEST(TextFunctionsTest, HttpDatesAreReadAsLocalTime) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"Wed, 09 Jun 2021 10:18:14 GMT", LocalTime(2021, 6, 9, 10, 18, 14)},
        {"Wed,  09   jun 2021 10:18:14 GMT", LocalTime(2021, 6, 9, 10, 18, 14)},
        {"Wed, 09 Jun 2021 25:18:14 GMT", LocalTime(2021, 6, 9, 0, 0, 0)},
        {"Wed, 09 Jun 2021 GMT", LocalTime(2021, 6, 9, 0, 0, 0)},
        {"Thu, 01 Jan 1970 00:00:00 GMT", LocalTime(1971, 1, 1, 0, 0, 0)},
        {"Wed 09 Jun 2021 10:18:14 GMT", -1},
        {"Wed, 09 Foo 2021 10:18:14 GMT", -1},
        {"Wed, 32 Jun 2021 10:18:14 GMT", -1},
        {"Wed, 09 Jun 999 10:18:14 GMT", -1},
        {"Wed, 09 Jun", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << c.text;
    }
}

}  // namespace
