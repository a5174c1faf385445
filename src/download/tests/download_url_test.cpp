// The texts of a download: base and file name, redirect targets, head values and the request itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/download_http.h"
#include "download/download_url.h"
#include "foundation/text_convert.h"

namespace {

// BaseOfUrl cuts the URL at the last slash before any query, so slashes in "?x=/y/z" are not
// counted, and a bare name with no slash gives an empty base. FileNameOfUrl takes the segment
// after that slash, decodes escapes (%20 to a space, %2B to '+') and is empty when the path ends
// in a slash.
TEST(DownloadUrl, BaseAndFileName) {
    EXPECT_EQ(BaseOfUrl(u"http://h/a/b/file.exe?x=/y/z"), u"http://h/a/b");
    EXPECT_EQ(BaseOfUrl(u"http://h/file.exe"), u"http://h");
    EXPECT_EQ(BaseOfUrl(u"file.exe"), u"");
    EXPECT_EQ(FileNameOfUrl(u"/pkg/Setup%20Lumio%2B.exe?sig=a/b"), u"Setup Lumio+.exe");
    EXPECT_EQ(FileNameOfUrl(u"/pkg/"), u"");
}

// One redirect step: the URL being fetched, the Location value received, the kind ResolveRedirect
// should report and the URL it should return.
struct RedirectCase {
    const char16_t* current;
    const char16_t* location;
    RedirectKind kind;
    const char16_t* target;
};

// An absolute Location replaces everything. A path keeps scheme, host and port but drops the old
// query, and backslashes become slashes. A relative one starts from the current file's directory:
// "../b/file.exe" from /a/c/ gives /a/b/file.exe.
TEST(DownloadUrl, ResolvesRedirectLocations) {
    const RedirectCase cases[] = {
        {u"http://h/a/c/file.exe", u"https://m.example/x/file.exe", RedirectKind::kAbsolute,
         u"https://m.example/x/file.exe"},
        {u"http://h:81/a/c/file.exe?q=1", u"/b/file.exe", RedirectKind::kPath, u"http://h:81/b/file.exe"},
        {u"https://h/a/file.exe", u"\\b\\file.exe", RedirectKind::kPath, u"https://h/b/file.exe"},
        {u"http://h/a/c/file.exe", u"../b/file.exe", RedirectKind::kRelative, u"http://h/a/b/file.exe"},
        {u"http://h/a/c/file.exe", u"./d/file.exe", RedirectKind::kRelative, u"http://h/a/c/d/file.exe"},
        {u"http://h/a/c/file.exe", u"other.exe", RedirectKind::kRelative, u"http://h/a/c/other.exe"},
        // The query's slashes are no directories, and no "../" climbs into the host.
        {u"http://h/a/file.exe?next=/x/y", u"b.exe", RedirectKind::kRelative, u"http://h/a/b.exe"},
        {u"http://h/a/file.exe", u"../../../../b.exe", RedirectKind::kRelative, u"http://h/b.exe"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(WideToUtf8(item.location));
        // The out value is seeded with kAbsolute, so the kPath and kRelative cases pass only if
        // ResolveRedirect really writes the kind.
        RedirectKind kind = RedirectKind::kAbsolute;
        EXPECT_EQ(ResolveRedirect(item.current, item.location, kind), item.target);
        EXPECT_EQ(kind, item.kind);
    }
}

// A name matches only at the start of a line, so "content-length: 7" in the status line and
// "X-Content-Length" are skipped. Matching ignores case, and the value is trimmed: "   1234 "
// gives "1234". A last line with no CRLF after it yields nothing.
TEST(DownloadUrl, HeadValuesCountOnlyAtLineStarts) {
    const std::u16string head =
        u"HTTP/1.1 200 OK content-length: 7\r\n"
        u"X-Content-Length: 99\r\n"
        u"Content-Length:   1234 \r\n"
        u"Content-Type: text/error-page\r\n"
        u"Transfer-Encoding: chunked\r\n"
        u"Broken: no end";
    EXPECT_EQ(HeaderValue(head, u"content-length:"), u"1234");
    EXPECT_EQ(HeaderValue(head, u"CONTENT-TYPE:"), u"text/error-page");
    EXPECT_EQ(HeaderValue(head, u"Transfer-Encoding:"), u"chunked");
    EXPECT_EQ(HeaderValue(head, u"last-modified:"), u"");
    EXPECT_EQ(HeaderValue(head, u"broken:"), u"");
}

// ReadDecimal64 trims blanks and gives 0 for empty, non-numeric or overflowing text; 5368709120 is
// past 32 bits. ContentRangeStart accepts the unit in any case and gives -1 for "*" or an empty
// value.
TEST(DownloadUrl, ReadsNumbersAndRanges) {
    EXPECT_EQ(ReadDecimal64(u" 5368709120 "), 5368709120LL);
    EXPECT_EQ(ReadDecimal64(u""), 0);
    EXPECT_EQ(ReadDecimal64(u"abc"), 0);
    EXPECT_EQ(ReadDecimal64(u"99999999999999999999"), 0);
    EXPECT_EQ(ContentRangeStart(u"bytes 166668-333334/1000003"), 166668);
    EXPECT_EQ(ContentRangeStart(u"Bytes 0-1/2"), 0);
    EXPECT_EQ(ContentRangeStart(u"bytes */1000"), -1);
    EXPECT_EQ(ContentRangeStart(u""), -1);
    struct Case {
        std::u16string_view value;
        std::int64_t first, last, total;
    };
    // The lenient reader marks each part it cannot use as -1 and keeps the rest. For "10-5" only
    // last is lost because it lies below first, and for "1x" only the total is lost. A unit other
    // than bytes loses all three.
    const Case ranges[] = {
        {u"bytes 166668-333334/1000003", 166668, 333334, 1000003},
        {u"bytes */0", -1, -1, 0},
        {u"bytes 0-99/*", 0, 99, -1},
        {u"bytes 10-5/100", 10, -1, 100},
        {u"bytes 0-9/1x", 0, 9, -1},
        {u"items 0-9/10", -1, -1, -1},
    };
    for (const auto& item : ranges) {
        const ContentRange range = ReadContentRange(item.value);
        EXPECT_EQ(range.first, item.first) << WideToUtf8(std::u16string(item.value));
        EXPECT_EQ(range.last, item.last) << WideToUtf8(std::u16string(item.value));
        EXPECT_EQ(range.total, item.total) << WideToUtf8(std::u16string(item.value));
    }
}

// A length is a plain decimal number that fits, or it is no length at all: -1, a sign, a blank or too
// many digits must never read as 0 (an empty file) or as "not given" (a file of any size).
TEST(DownloadUrl, ReadsOnlyPlainLengths) {
    struct LengthCase {
        std::u16string_view value;
        std::optional<std::int64_t> length;
    };
    // Exactly INT64_MAX is accepted and one more is refused. Leading zeros pass, but any sign,
    // blank, exponent, hex prefix or list is refused.
    const LengthCase lengths[] = {
        {u"0", 0},
        {u"4194304", 4'194'304},
        {u"007", 7},
        {u"9223372036854775807", INT64_MAX},
        {u"9223372036854775808", std::nullopt},
        {u"99999999999999999999999", std::nullopt},
        {u"-1", std::nullopt},
        {u"+5", std::nullopt},
        {u"1e3", std::nullopt},
        {u" 12", std::nullopt},
        {u"12 ", std::nullopt},
        {u"12abc", std::nullopt},
        {u"12, 12", std::nullopt},
        {u"0x10", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& item : lengths) {
        EXPECT_EQ(ReadContentLength(item.value), item.length) << WideToUtf8(std::u16string(item.value));
    }

    struct RangeCase {
        std::u16string_view value;
        bool valid;
        std::int64_t first, last, total;
    };
    const RangeCase ranges[] = {
        {u"bytes 166668-333334/1000003", true, 166668, 333334, 1000003},
        {u"Bytes 0-0/1", true, 0, 0, 1},
        {u"bytes 0-99/*", true, 0, 99, -1},
        {u"bytes */0", true, -1, -1, 0},
        {u"bytes */*", false, 0, 0, 0},
        {u"bytes 0-99/-1", false, 0, 0, 0},
        {u"bytes 0-99/1x", false, 0, 0, 0},
        {u"bytes 0-99/99999999999999999999999", false, 0, 0, 0},
        {u"bytes -1-99/100", false, 0, 0, 0},
        {u"bytes 0-+99/100", false, 0, 0, 0},
        {u"bytes 10-5/100", false, 0, 0, 0},
        {u"bytes 0-100/100", false, 0, 0, 0},
        {u"bytes 0-99", false, 0, 0, 0},
        {u"bytes 0-/100", false, 0, 0, 0},
        {u"items 0-9/10", false, 0, 0, 0},
        {u"", false, 0, 0, 0},
    };
    for (const auto& item : ranges) {
        SCOPED_TRACE(WideToUtf8(std::u16string(item.value)));
        const auto range = ReadStrictContentRange(item.value);
        // If the validity differs, ASSERT ends the test, and the if skips the zero fields of
        // refused cases.
        ASSERT_EQ(range.has_value(), item.valid);
        if (range) {
            EXPECT_EQ(range->first, item.first);
            EXPECT_EQ(range->last, item.last);
            EXPECT_EQ(range->total, item.total);
        }
    }
}

// Every line whose name matches is returned, in head order and ignoring case, and the space after
// the colon may be missing ("content-length:7"). With no match the vector is empty.
TEST(DownloadUrl, HeaderValuesGivesEveryRepeat) {
    const std::u16string head = u"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length:7\r\nX: y\r\n\r\n";
    EXPECT_EQ(HeaderValues(head, u"content-length:"), (std::vector<std::u16string>{u"5", u"7"}));
    EXPECT_TRUE(HeaderValues(head, u"content-range:").empty());
}

// What a package may be called in its folder; a name that cannot be is refused when the task is built.
TEST(DownloadUrl, UsableFileNames) {
    // The limit counts UTF-8 bytes, not characters: "longest" is exactly kMaxFileNameBytes
    // one-byte letters and one more letter is refused. The é string plus 'a' is also refused
    // because each é costs two bytes. Only the exact names "." and ".." are refused, so "..setup"
    // passes. A slash or an embedded NUL also refuses a name.
    const std::u16string longest(kMaxFileNameBytes, u'a');
    struct Case {
        std::u16string name;
        bool usable;
    };
    const Case cases[] = {
        {u"setup.run", true},
        {u"Setup Lumio+.exe", true},
        {u"..setup", true},
        {longest, true},
        {longest + u"a", false},
        {std::u16string(kMaxFileNameBytes / 2, u'\u00e9') + u"a", false},  // two bytes each in UTF-8
        {std::u16string(300, u'a'), false},
        {u"", false},
        {u".", false},
        {u"..", false},
        {u"a/b", false},
        {std::u16string(u"a\0b", 3), false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(UsableFileName(item.name), item.usable) << WideToUtf8(item.name);
    }
}

// head picks HEAD over GET. end -1 leaves the range open as "bytes=start-". http10 picks HTTP/1.0.
// An empty user or cookie leaves that field out.
struct RequestCase {
    const char* name;
    const char16_t* url;
    bool head;
    std::int64_t start;
    std::int64_t end;
    bool http10;
    const char16_t* user;
    const char16_t* cookie;
    const char16_t* expected;
};

TEST(DownloadRequest, IsBuiltFieldByField) {
    // The expected texts fix the field order: request line, Authorization, Accept, Referer,
    // User-Agent, Host, Connection, Cookie, Range. The Referer is the URL's base and the Host both
    // keep a non-default port. A space in the path is sent as %20 and the query is kept.
    // Authorization appears only in the case with a user name, although every case sets a
    // password.
    const RequestCase cases[] = {
        {"range", u"http://cdn.example.com/pkg/a b.exe?x=1", false, 100, 199, false, u"", u"",
         u"GET /pkg/a%20b.exe?x=1 HTTP/1.1\r\nAccept: */*\r\nReferer: http://cdn.example.com/pkg\r\n"
         u"User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)\r\n"
         u"Host: cdn.example.com\r\nConnection: Close\r\nRange: bytes=100-199\r\n\r\n"},
        {"open range, other port, HTTP/1.0", u"http://cdn.example.com:8080/f.exe", false, 0, -1, true, u"",
         u"",
         u"GET /f.exe HTTP/1.0\r\nAccept: */*\r\nReferer: http://cdn.example.com:8080\r\n"
         u"User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)\r\n"
         u"Host: cdn.example.com:8080\r\nConnection: Close\r\nRange: bytes=0-\r\n\r\n"},
        {"head with credentials and cookie over https", u"https://cdn.example.com/f.exe", true, 0, 1, false,
         u"user", u"k=v",
         u"HEAD /f.exe HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nAccept: */*\r\n"
         u"Referer: https://cdn.example.com\r\n"
         u"User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)\r\n"
         u"Host: cdn.example.com\r\nConnection: Close\r\nCookie: k=v\r\nRange: bytes=0-1\r\n\r\n"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        CDownloadHttp connection;
        // Every later setter and the request build need an accepted URL, so a refused one stops
        // the case.
        ASSERT_TRUE(connection.SetUrl(item.url));
        connection.SetUserName(item.user);
        connection.SetPassword(u"pass");
        connection.SetCookie(item.cookie);
        EXPECT_EQ(WideToUtf8(connection.BuildRangeRequest(item.head, item.start, item.end, item.http10)),
                  WideToUtf8(item.expected));
    }
}

TEST(DownloadRequest, RefusesValuesThatWouldSplitIt) {
    CDownloadHttp connection;
    // SetUrl refuses an empty URL and one with no path after the host.
    EXPECT_FALSE(connection.SetUrl(u""));
    EXPECT_FALSE(connection.SetUrl(u"http://host"));
    ASSERT_TRUE(connection.SetUrl(u"http://host/f.exe"));
    connection.SetReferer(u"http://a/\r\nX-Evil: 1");
    connection.SetCookie(u"a=b\nX-Evil: 1");
    connection.SetUserAgent(u"agent\r\n");
    // The Referer and Cookie with line breaks never reach the request. The user agent with a
    // trailing CRLF leaves the default Mozilla/4.0 agent in place rather than dropping the field.
    const std::string request = WideToUtf8(connection.BuildRangeRequest(false, 0, -1, false));
    EXPECT_EQ(request.find("X-Evil"), std::string::npos);
    EXPECT_NE(request.find("User-Agent: Mozilla/4.0"), std::string::npos);
}

}  // namespace
