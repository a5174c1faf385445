// Taking an analytics post apart layer by layer.
#include "analytics_decode.h"

#include <gtest/gtest.h>

#include "test_client.h"

namespace {

// A '+' stays as it is rather than becoming a space, and hex escapes decode in either case. A lone
// '%', a cut-off escape ("%4") and non-hex digits ("%G1") all fail. The output is checked only on
// success.
TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
    struct Case {
        const char* text;
        bool ok;
        const char* decoded;
    };
    const Case cases[] = {
        {"abc", true, "abc"},
        {"a%2Bb%2fc%3D%3d", true, "a+b/c=="},
        {"keep+plus", true, "keep+plus"},
        {"%", false, ""},
        {"ab%4", false, ""},
        {"%G1", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(PercentDecode(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.decoded) << c.text;
        }
    }
}

// Empty input is valid. The length must be a multiple of four ("YWJ" fails), padding may only end
// the text and be at most two characters ("YW=j" and "Y===" fail), and spaces and '-' are refused.
TEST(StrictBase64Decode, AcceptsOnlyWellFormedText) {
    struct Case {
        const char* text;
        bool ok;
        const char* decoded;
    };
    const Case cases[] = {
        {"", true, ""},      {"YWJj", true, "abc"}, {"YWI=", true, "ab"},
        {"YQ==", true, "a"}, {"YWJ", false, ""},    {"YW=j", false, ""},
        {"Y===", false, ""}, {"YW J", false, ""},   {"YW-j", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(StrictBase64Decode(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.decoded) << c.text;
        }
    }
}

// The 10002-byte text round trips. Half a stream fails, text that is not gzip fails, and a size
// bound of 100, far below the inflated size, fails.
TEST(Gunzip, InflatesOneMemberAndReportsDamage) {
    const std::string text = "[" + std::string(10000, 'x') + "]";
    const std::string packed = GzipBytes(text);
    std::string out;
    std::string error;
    ASSERT_TRUE(Gunzip(packed, out, error)) << error;
    EXPECT_EQ(out, text);

    EXPECT_FALSE(Gunzip(packed.substr(0, packed.size() / 2), out, error));
    EXPECT_FALSE(Gunzip("plain text, not gzip", out, error));
    EXPECT_FALSE(Gunzip(packed, out, error, 100)) << "a bomb is stopped at the size bound";
}

// Each element keeps its exact text. Commas, brackets and escaped quotes inside strings do not
// split it, and the spaces around the separating comma are dropped. The broken inputs are: empty,
// not an array, unclosed, a trailing comma, a mismatched brace, an unterminated string and an
// empty element.
TEST(SplitJsonArray, KeepsEachElementAsWritten) {
    std::vector<std::string> elements;
    ASSERT_TRUE(SplitJsonArray(R"([{"a":1,"b":[1,2]},{"s":"x,]}\"y"} , {}])", elements));
    EXPECT_EQ(elements, (std::vector<std::string>{R"({"a":1,"b":[1,2]})", R"({"s":"x,]}\"y"})", "{}"}));

    ASSERT_TRUE(SplitJsonArray(" [ ] ", elements));
    EXPECT_TRUE(elements.empty());

    for (const char* broken : {"", "{}", "[{}", "[{},]", "[{}}", "[\"open]", "[{},,{}]"}) {
        EXPECT_FALSE(SplitJsonArray(broken, elements)) << broken;
    }
}

// Round trips through EncodeAnalyticsBody. The strings "a,b" and "]" stay inside their records.
TEST(DecodeAnalyticsBody, TakesOffEveryLayer) {
    const std::string first = R"({"distinct_id":"c1","event":"downloader_startup","time":1700000000000})";
    const std::string second = R"({"event":"pop_click","properties":{"page":"a,b","button":"]"}})";
    const DecodedBatch decoded = DecodeAnalyticsBody(EncodeAnalyticsBody("[" + first + "," + second + "]"));
    EXPECT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_TRUE(decoded.gzip);
    EXPECT_EQ(decoded.batch, "[" + first + "," + second + "]");
    EXPECT_EQ(decoded.records, (std::vector<std::string>{first, second}));
}

// Errors are matched as substrings, and each body stops at a different layer. With gzip=1, "YWJj"
// decodes to "abc", which is not gzip. With gzip=0 the same bytes go straight to the array check
// and fail there.
TEST(DecodeAnalyticsBody, NamesTheLayerThatFails) {
    struct Case {
        std::string body;
        const char* error;
    };
    const Case cases[] = {
        {"gzip=1", "no data_list field"},
        {"data_list=%ZZ&gzip=1", "data_list is not properly percent-encoded"},
        {"data_list=abc&gzip=1", "data_list is not base64"},
        {"data_list=YWJj&gzip=1", "gzip"},
        {"data_list=YWJj&gzip=0", "the batch is not a JSON array"},
        {EncodeAnalyticsBody("[1]"), "a record is not a JSON object"},
    };
    for (const Case& c : cases) {
        const DecodedBatch decoded = DecodeAnalyticsBody(c.body);
        EXPECT_NE(decoded.error.find(c.error), std::string::npos) << c.body << " gave " << decoded.error;
    }
}

}  // namespace
