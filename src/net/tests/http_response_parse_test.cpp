/*
 * Checks the text helpers that read a received HTTP answer: percent decoding of URLs and its
 * length limit, the status code of the first line, the Location of a redirect, the split of
 * received bytes into text and a copied body, and the last Content-Length of a header text. Each
 * test feeds fixed inputs and compares them with expected values, and a failure prints the input.
 */
#include "net/http_response_parse.h"

#include <gtest/gtest.h>

#include "net/curl_request.h"

namespace {

// has_value is asserted for every case, so none of these malformed escapes makes decoding fail;
// only the length limit of the next test does.
TEST(HttpResponseParseTest, PercentDecodingOfUrls) {
    const struct {
        std::u16string url;
        std::u16string decoded;
    } cases[] = {
        {u"http://h/a%20b%2fc", u"http://h/a b/c"},
        {u"http://h/100%", u"http://h/100%"},   // '%' at the end stays
        {u"http://h/%zz", u"http://h/%zz"},     // not followed by a hex digit
        {u"http://h/%4G", u"http://h/\x04G"},   // one digit: its value, the other character stays
        {u"http://h/%e9", u"http://h/\u00e9"},  // one unit per escape
        {u"http://h/a%00b", u"http://h/a"},     // the text ends at a decoded zero
        {u"%4", u"\x04"},
    };
    for (const auto& c : cases) {
        const auto decoded = PercentDecodeUrl(c.url);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.decoded);
    }
}

// A plain text of exactly kMaxDecodedUrlLength units passes and one unit more is refused, so the
// bound is inclusive.
TEST(HttpResponseParseTest, DecodedUrlsLongerThanTheLimitAreRefused) {
    const std::u16string longest(kMaxDecodedUrlLength, u'a');
    EXPECT_TRUE(PercentDecodeUrl(longest).has_value());
    EXPECT_FALSE(PercentDecodeUrl(longest + u"a").has_value());
    // Escapes count once decoded.
    std::u16string escaped;
    // The input is three times the limit long, yet it decodes to exactly kMaxDecodedUrlLength
    // units, one per escape.
    for (std::size_t i = 0; i < kMaxDecodedUrlLength; ++i) {
        escaped += u"%41";
    }
    EXPECT_TRUE(PercentDecodeUrl(escaped).has_value());
}

// The status line must be the very first line and must end in CRLF. Spaces around the code may
// repeat and the reason phrase may be missing. A code that is not digits or that overflows gives 0
// rather than an error.
TEST(HttpResponseParseTest, StatusCodes) {
    const struct {
        std::u16string response;
        int code;
    } cases[] = {
        {u"HTTP/1.1 200 OK\r\n\r\n", 200},
        {u"HTTP/1.0 302 Moved Temporarily\r\nLocation: /x\r\n", 302},
        {u"HTTP/1.1 204\r\n\r\n", 204},  // no reason phrase
        {u"HTTP/1.1   404   Not Found\r\n", 404},
        {u"HTTP/1.1 200 OK", 0},  // no line end
        {u"HTTP/1.1\r\n", 0},     // no space
        {u"HTTP/1.1 abc\r\n", 0},
        {u"HTTP/1.1 99999999999999999999 OK\r\n", 0},
        {u"\r\nHTTP/1.1 200 OK\r\n", 0},
        {u"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadStatusCode(c.response), c.code) << std::string(c.response.begin(), c.response.end());
    }
}

// The header name matches in any case, and the spaces around the value are dropped. A Location
// line without CRLF, or no Location at all, yields an empty text.
TEST(HttpResponseParseTest, RedirectLocations) {
    const struct {
        std::u16string response;
        std::u16string location;
    } cases[] = {
        {u"HTTP/1.1 302 Found\r\nLocation:  http%3A%2F%2FH/A%3a  \r\n\r\n", u"http://H/A%3a"},
        {u"HTTP/1.1 301 Moved\r\nLOCATION: /x\r\n\r\n", u"/x"},
        {u"HTTP/1.1 302 Found\r\nLocation: /never-ends", u""},
        {u"HTTP/1.1 302 Found\r\n\r\n", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadRedirectLocation(c.response), c.location);
    }
}

// The 28 bytes are a 19-byte header block ending in a blank line, then the 9 bytes "BODY\0tail".
// The text stops at the zero byte. The body after the blank line is copied as bytes, zero
// included, up to the room given: 6 with room for 6, and all 9 with room for 16.
TEST(HttpResponseParseTest, ReceivedBytesSplitIntoTextAndBody) {
    const std::string received("HTTP/1.1 200 OK\r\n\r\nBODY\0tail", 28);
    char body[16] = {};
    auto split = SplitReceivedResponse(received.data(), received.size(), body, 6);
    EXPECT_EQ(split.text, u"HTTP/1.1 200 OK\r\n\r\nBODY");
    EXPECT_EQ(split.bodyCopied, 6u);
    EXPECT_EQ(std::string(body, 6), std::string("BODY\0t", 6));

    split = SplitReceivedResponse(received.data(), received.size(), body, sizeof(body));
    EXPECT_EQ(split.bodyCopied, 9u);

    // Without a blank line there is no body, so nothing is copied.
    split = SplitReceivedResponse("HTTP/1.1 200 OK\r\n", 17, body, sizeof(body));
    EXPECT_EQ(split.bodyCopied, 0u);
}

// The name is matched with its case, and spaces between digits are skipped, so "1 2 3" reads 123.
// With several header blocks the last one wins. A value above the int64 maximum, a sign, or a
// missing line end gives 0.
TEST(HttpResponseParseTest, LastContentLengthOfAHeaderText) {
    const struct {
        std::string headers;
        std::int64_t size;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 1234},
        {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 77\r\n\r\n", 77},
        {"HTTP/1.1 200 OK\r\ncontent-length: 1234\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1 2 3\r\n\r\n", 123},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n", 9223372036854775807},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadLastContentLength(c.headers), c.size) << c.headers;
    }
}

}  // namespace
