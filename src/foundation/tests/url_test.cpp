// Reading URLs: the parts as written, the connection's parse, and the lenient readers built on them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "foundation/text_convert.h"
#include "foundation/url.h"

namespace {

// The one split every reader builds on: where the scheme, authority, port and path lie as written.
TEST(UrlTest, PartsAsWritten) {
    struct Case {
        const char16_t* url;
        bool hasScheme;
        const char16_t* authority;
        const char16_t* host;
        const char16_t* port;  // nullptr without ':'
        const char16_t* path;  // nullptr without '/'
    };
    // The split is purely positional: "://" marks a scheme even when nothing precedes it, the
    // authority runs to the first '/', the host ends at the first ':' unless a bracket pair closes
    // first, and spaces and backslashes are kept.
    const Case cases[] = {
        {u"HTTP://Host:81/a?b=/c", true, u"Host:81", u"Host", u"81", u"/a?b=/c"},
        {u"host/a", false, u"host", u"host", nullptr, u"/a"},
        {u"http://host", true, u"host", u"host", nullptr, nullptr},
        {u" http://h x/", true, u"h x", u"h x", nullptr, u"/"},
        {u"http://h\\p/q", true, u"h\\p", u"h\\p", nullptr, u"/q"},
        {u"http:///p", true, u"", u"", nullptr, u"/p"},
        {u"://h:/", true, u"h:", u"h", u"", u"/"},
        {u"http://[::1]:8443/x", true, u"[::1]:8443", u"[::1]", u"8443", u"/x"},
        {u"http://[::1/x", true, u"[::1", u"[", u":1", u"/x"},
        {u"http://h:1:2/x", true, u"h:1:2", u"h", u"1:2", u"/x"},
        {u"a://b://c/d", true, u"b:", u"b", u"", u"//c/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.url));
        const UrlParts parts = SplitUrlParts(c.url);
        EXPECT_EQ(parts.hasScheme, c.hasScheme);
        EXPECT_EQ(parts.authority, c.authority);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.hasPort, c.port != nullptr);
        // Absent parts compare as empty, so hasPort tells "h:" with an empty port apart from a
        // host with no ':'.
        EXPECT_EQ(parts.port, c.port != nullptr ? c.port : u"");
        EXPECT_EQ(parts.hasPath, c.path != nullptr);
        EXPECT_EQ(parts.path, c.path != nullptr ? c.path : u"");
    }
}

struct UrlCase {
    const char16_t* url;
    bool ok;
    const char16_t* scheme;
    const char16_t* host;
    int port;
    const char16_t* path;
};

TEST(UrlTest, ParseSplitsIntoSchemeHostPortAndPath) {
    // ParseUrl trims whitespace and lower-cases scheme and host but not the path. It escapes space
    // as %20 and '+' as %2B, turns backslashes into '/', and assumes http without a scheme. The
    // port defaults to 80 for http and even ftp, and to 443 for https. It refuses a missing host
    // or path, ports outside 1 to 65535, non-digit ports, and CR LF in the text.
    const UrlCase cases[] = {
        {u"  http://CDN.Example.com/Pkg/Setup File+1.exe?a=B \t", true, u"http", u"cdn.example.com", 80,
         u"/Pkg/Setup%20File%2B1.exe?a=B"},
        {u"cdn.example.com:8080/a", true, u"http", u"cdn.example.com", 8080, u"/a"},
        {u"https://cdn.example.com/a", true, u"https", u"cdn.example.com", 443, u"/a"},
        {u"HTTPS://cdn.example.com:8443/a", true, u"https", u"cdn.example.com", 8443, u"/a"},
        {u"ftp://files.example.com/a", true, u"ftp", u"files.example.com", 80, u"/a"},
        {u"http:\\\\host\\dir\\file.exe", true, u"http", u"host", 80, u"/dir/file.exe"},
        {u"http://host", false, u"", u"", 0, u""},
        {u"http:///path", false, u"", u"", 0, u""},
        {u"http://host:0/a", false, u"", u"", 0, u""},
        {u"http://host:65536/a", false, u"", u"", 0, u""},
        {u"http://host:8x/a", false, u"", u"", 0, u""},
        {u"http://host/a\r\nX-Injected: 1", false, u"", u"", 0, u""},
        {u"   ", false, u"", u"", 0, u""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(WideToUtf8(item.url));
        ParsedUrl parsed;
        // ASSERT ends the test at the first wrong outcome, before any field of a failed parse is
        // read.
        ASSERT_EQ(ParseUrl(item.url, parsed), item.ok);
        if (item.ok) {
            EXPECT_EQ(parsed.scheme, item.scheme);
            EXPECT_EQ(parsed.host, item.host);
            EXPECT_EQ(parsed.port, item.port);
            EXPECT_EQ(parsed.path, item.path);
        }
    }
}

TEST(UrlTest, ChecksAndLenientSplitting) {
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
    // SplitUrl is laxer: a bad or out-of-range port still returns true with port 0, and brackets
    // stay in the host. A URL without a path fails with host and object emptied and port 0.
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
        // Stale seeds and -1 prove each output is written in every case, including failure.
        std::u16string host = u"stale";
        std::u16string object = u"stale";
        int port = -1;
        EXPECT_EQ(SplitUrl(c.url, host, object, port), c.result) << WideToUtf8(c.url);
        EXPECT_EQ(host, c.host) << WideToUtf8(c.url);
        EXPECT_EQ(object, c.object) << WideToUtf8(c.url);
        EXPECT_EQ(port, c.port) << WideToUtf8(c.url);
    }
    // An existing %20 is left alone, so the percent sign is not escaped again.
    EXPECT_EQ(EscapeUrlPath(u"/a b+c%20"), u"/a%20b%2Bc%20");
}

TEST(UrlTest, AddTimeParamAppendsTheCurrentTime) {
    // The clock is read before and after, so the stamp only has to fall inside that window.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    const std::u16string plain = AddTimeParam(u"https://h/p");
    const std::u16string query = AddTimeParam(u"https://h/p?a=1");
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(plain.rfind(u"https://h/p?_t=", 0), 0u);
    // A URL that already has a query gets &_t= rather than ?_t=.
    ASSERT_EQ(query.rfind(u"https://h/p?a=1&_t=", 0), 0u);
    const auto stamp = std::stoul(WideToUtf8(plain.substr(15)));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

}  // namespace
