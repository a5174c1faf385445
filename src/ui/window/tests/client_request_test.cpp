// The page's open-browser request: which texts are understood, which address is taken from them, what is
// handed to the browser and what the page is answered.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/text_convert.h"
#include "testing/test_log.h"
#include "ui/window/client_request.h"
#include "ui/window/web_browser_ex.h"

namespace {

// Tests the page's open-browser handling at three levels: AnswerClientRequest with a table of
// request texts, ClientRequestAddress on bare key text, the three reply constants, and
// CWebBrowserExCtrl's limit on opens per minute. Most requests are built by Request from the fixed
// action and mode pieces. In the table test each case supplies a recording opener, and the opened
// address is matched by a pattern that allows a trailing _t parameter of digits. The limit test
// gives the control a hand-moved clock, so crossing the minute takes no real waiting.
struct RequestCase {
    const char* what;
    std::u16string request;
    // The value the opener returns; false lets a case see the reply given when starting the
    // browser fails.
    bool openSucceeds;
    std::u16string reply;
    // The address handed on, before its time parameter; empty: nothing is opened.
    std::u16string opened;
    // Either "?" or "&", depending on whether the address already has a query; it must be one
    // character, because it is placed after a backslash in the pattern. It is not read when
    // nothing is opened.
    const char* timeSeparator;
};

// These pieces have no blank after the colon. The cases with a blank after a colon are answered as
// unsupported, so the exact text matters.
const std::u16string kAction = u"\"action\":\"VL_APP_OPEN_BROWSER\"";
const std::u16string kMode = u"\"mode\":\"h5_to_app\"";

// For example, Request(u"\"url\":\"x\"") gives
// {"action":"VL_APP_OPEN_BROWSER","mode":"h5_to_app","url":"x"}.
std::u16string Request(const std::u16string& params) {
    return u"{" + kAction + u"," + kMode + u"," + params + u"}";
}

TEST(ClientRequestTest, AnswersAndOpensAsTheRequestSays) {
    const std::vector<RequestCase> cases = {
        {"a plain address", Request(u"\"url\":\"https://example.org/p\""), true, kClientReplyOpened,
         u"https://example.org/p", "?"},
        {"an address with a query", Request(u"\"url\":\"http://example.org/p?a=1\""), true,
         kClientReplyOpened, u"http://example.org/p?a=1", "&"},
        {"the browser cannot be started", Request(u"\"url\":\"http://example.org/\""), false,
         kClientReplyOpenFailed, u"http://example.org/", "?"},
        {"order and nesting do not matter",
         u"{\"params\":{\"url\":\"http://example.org/n\"}," + kMode + u",\"x\":{" + kAction + u"}}", true,
         kClientReplyOpened, u"http://example.org/n", "?"},
        {"an escaped url key is no key",
         Request(u"\"note\":\"\\\"url\\\":\\\"x\",\"url\":\"http://example.org/second\""), true,
         kClientReplyOpened, u"http://example.org/second", "?"},
        {"a url key inside an earlier value is the one used",
         u"{\"title\":\"\"url\":\"http://example.org/first\",\"url\":\"http://example.org/second\"," +
             kAction + u"," + kMode + u"}",
         true, kClientReplyOpened, u"http://example.org/first", "?"},
        {"an escaped quote cuts the address", Request(u"\"url\":\"http://example.org/a\\\"b\""), true,
         kClientReplyOpened, u"http://example.org/a\\", "?"},
        {"escaped slashes stay and make no web address", Request(u"\"url\":\"http:\\/\\/example.org\\/p\""),
         true, kClientReplyOpenFailed, u"", ""},
        {"a blank after the action's colon",
         u"{\"action\": \"VL_APP_OPEN_BROWSER\"," + kMode + u",\"url\":\"http://e/\"}", true,
         kClientReplyUnsupported, u"", ""},
        {"a blank after the mode's colon",
         u"{" + kAction + u",\"mode\": \"h5_to_app\",\"url\":\"http://e/\"}", true, kClientReplyUnsupported,
         u"", ""},
        {"another mode", u"{" + kAction + u",\"mode\":\"app_no_resp\",\"url\":\"http://e/\"}", true,
         kClientReplyUnsupported, u"", ""},
        {"another action", u"{\"action\":\"VL_APP_SHOW_CONTENT\"," + kMode + u",\"url\":\"http://e/\"}", true,
         kClientReplyUnsupported, u"", ""},
        {"letter case of the action",
         u"{\"action\":\"vl_app_open_browser\"," + kMode + u",\"url\":\"http://e/\"}", true,
         kClientReplyUnsupported, u"", ""},
        {"no url key", Request(u"\"link\":\"http://example.org/\""), true, kClientReplyOpenFailed, u"", ""},
        {"a blank inside the key pattern", Request(u"\"url\": \"http://example.org/\""), true,
         kClientReplyOpenFailed, u"", ""},
        {"no closing quote", Request(u"\"url\":\"http://example.org/"), true, kClientReplyOpenFailed, u"",
         ""},
        {"a file address", Request(u"\"url\":\"file:///etc/passwd\""), true, kClientReplyOpenFailed, u"", ""},
        {"a program to run", Request(u"\"url\":\"/usr/bin/xterm\""), true, kClientReplyOpenFailed, u"", ""},
        {"a scheme alone", Request(u"\"url\":\"http://\""), true, kClientReplyOpenFailed, u"", ""},
        {"empty text", u"", true, kClientReplyUnsupported, u"", ""},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::u16string> opened;
        // Every call to the opener is recorded, so a case that expects nothing opened fails if the
        // opener runs at all.
        const std::u16string reply = AnswerClientRequest(c.request, [&](const std::u16string& url) {
            opened.push_back(url);
            return c.openSucceeds;
        });
        EXPECT_EQ(WideToUtf8(reply), WideToUtf8(c.reply));
        // The reply has already been checked; here an empty expected address means the opener must
        // not have run.
        if (c.opened.empty()) {
            EXPECT_TRUE(opened.empty());
            continue;
        }
        ASSERT_EQ(opened.size(), 1U);
        const std::string expected =
            std::regex_replace(WideToUtf8(c.opened), std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)");
        EXPECT_TRUE(std::regex_match(WideToUtf8(opened[0]),
                                     std::regex(expected + "\\" + c.timeSeparator + "_t=[0-9]+")))
            << WideToUtf8(opened[0]);
    }
}

// Backslash escapes and entities are kept as written, and an empty value gives empty text. The key
// must be written in lower case, so "URL" also gives empty text.
TEST(ClientRequestTest, TheAddressIsTakenAsWritten) {
    EXPECT_EQ(WideToUtf8(ClientRequestAddress(u"\"url\":\"http:\\/\\/h\\/p\"")), "http:\\/\\/h\\/p");
    EXPECT_EQ(WideToUtf8(ClientRequestAddress(u"\"url\":\"a%20b&amp;c\"")), "a%20b&amp;c");
    EXPECT_EQ(WideToUtf8(ClientRequestAddress(u"\"url\":\"\"")), "");
    EXPECT_EQ(WideToUtf8(ClientRequestAddress(u"\"URL\":\"http://h/\"")), "");
}

// Each constant is compared in full, so changing any key, value or their order fails here.
TEST(ClientRequestTest, TheRepliesAreByteForByteWhatPagesRead) {
    EXPECT_EQ(
        WideToUtf8(kClientReplyOpened),
        R"({"status":200,"msg":"","sesssion_id":"1234567","action":"VL_APP_OPEN_BROWSER","result":"ok"})");
    EXPECT_EQ(
        WideToUtf8(kClientReplyUnsupported),
        R"({"status":404,"msg":"","sesssion_id":"1234567","action":"VL_APP_OPEN_BROWSER","result":"unsupported method"})");
    EXPECT_EQ(
        WideToUtf8(kClientReplyOpenFailed),
        R"({"status":500,"msg":"","sesssion_id":"1234567","action":"VL_APP_OPEN_BROWSER","result":"open url err"})");
}

TEST(ClientRequestTest, APageOpensAtMostAFewAddressesAMinute) {
    TestLog log;
    // The control reads this variable through the clock lambda, and the test moves it forward by
    // hand.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::u16string> opened;
    {
        CWebBrowserExCtrl browser(
            [&](const std::u16string& url) {
                opened.push_back(url);
                return true;
            },
            [&] { return now; });
        // Each n gives a different address, and a call with no value counts as an empty reply.
        const auto call = [&](int n) {
            const std::u16string request =
                Request(u"\"url\":\"http://example.org/" + Utf8ToWide(std::to_string(n)) + u"\"");
            return browser.CallExternal(u"VLClientFunction", {request}).value_or(u"");
        };
        // A page that asks 2,000 times at once.
        std::size_t openedReplies = 0;
        std::size_t failedReplies = 0;
        // All 2,000 calls happen at one instant. With five opens a minute, as the log text
        // expects, the loop refuses 1,995 of them.
        for (int n = 0; n < 2000; ++n) {
            const std::u16string reply = call(n);
            openedReplies += reply == kClientReplyOpened ? 1 : 0;
            failedReplies += reply == kClientReplyOpenFailed ? 1 : 0;
        }
        EXPECT_EQ(openedReplies, CWebBrowserExCtrl::kOpensPerMinute);
        EXPECT_EQ(failedReplies, 2000 - CWebBrowserExCtrl::kOpensPerMinute);
        EXPECT_EQ(opened.size(), CWebBrowserExCtrl::kOpensPerMinute);
        // Refused ones are not logged one by one.
        EXPECT_FALSE(log.Contains("refused")) << log.Text();

        // The minute runs from each open: not yet free just before, free after it.
        now += std::chrono::seconds(59);
        // Refusal 1,996; the logged summary counts it together with the loop's 1,995.
        EXPECT_EQ(call(2000), kClientReplyOpenFailed);
        now += std::chrono::seconds(1);
        // Sixty seconds after the burst, the window has passed and an open succeeds again.
        EXPECT_EQ(call(2001), kClientReplyOpened);
        EXPECT_TRUE(log.Contains("open browser, 1996 addresses refused: more than 5 a minute."))
            << log.Text();
        // These replies are not checked; only the count of opened addresses and the summary logged
        // later depend on them.
        for (int n = 0; n < 10; ++n) {
            call(3000 + n);
        }
    }
    // Four more fit into the new minute; the six refused after them are told of as the control goes.
    EXPECT_TRUE(log.Contains("open browser, 6 addresses refused: more than 5 a minute.")) << log.Text();
    // Five from the burst, the one from call(2001) and four from the last ten make ten opens in
    // all.
    EXPECT_EQ(opened.size(), 2 * CWebBrowserExCtrl::kOpensPerMinute);
}

}  // namespace
