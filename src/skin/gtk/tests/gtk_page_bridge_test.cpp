// Script between the window logic and the pages of a browser control on WebKitGTK: the host object that
// a control offers (in every frame, answered at once while the page waits, failing calls thrown in the
// page), frames' completed documents, the pages of a control without a host object, and calls of a
// page's global function.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "foundation/text_convert.h"
#include "gtk_test_support.h"
#include "skin/gtk/webkit_view.h"
#include "testing/loopback_server.h"

namespace {

// Offers "Echo" (answers "echo:" and its last argument; fails without one) and "Refuse" (always fails).
class ScriptedBrowser : public BrowserControl {
  public:
    std::vector<std::u16string> ExternalMethods() const override { return {u"Echo", u"Refuse"}; }
    std::optional<std::u16string> CallExternal(std::u16string_view method,
                                               const std::vector<std::u16string>& arguments) override {
        calls.emplace_back(method);
        if (method != u"Echo" || arguments.empty()) {
            return std::nullopt;
        }
        return u"echo:" + arguments.back();
    }
    std::vector<std::u16string> calls;
};

// The banner offers the host object; the licence area is a plain browser.
class BridgeWindow : public TestWindow {
  public:
    using TestWindow::TestWindow;
    std::unique_ptr<Control> CreateControl(std::u16string_view typeName) override {
        if (typeName != u"WebBrowserEx") {
            return nullptr;
        }
        if (browsers_++ == 0) {
            return std::make_unique<ScriptedBrowser>();
        }
        return std::make_unique<BrowserControl>();
    }

  private:
    int browsers_ = 0;
};

// What a call gives in the page: its value, or "threw: " and the error's message.
std::string PageCall(BrowserControl& browser, const std::string& call) {
    return EvaluateInPage(browser, "(function () { try { return String(" + call +
                                       "); } catch (e) { return 'threw: ' + e.message; } })()");
}

class GtkPageBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ShowWithLicenceArea(skin_, window_));
        banner_ = window_.FindControl<ScriptedBrowser>(u"web_banner");
        licence_ = window_.FindControl<BrowserControl>(u"web_license");
        ASSERT_NE(banner_, nullptr);
        ASSERT_NE(licence_, nullptr);
        banner_->SetListener(&bannerEvents_);
        licence_->SetListener(&licenceEvents_);
    }
    void TearDown() override {
        banner_->SetListener(nullptr);
        licence_->SetListener(nullptr);
    }

    std::u16string PageUrl(const std::string& name, const std::string& html) {
        return FilePage(skin_, name, html);
    }
    void Load(BrowserControl& browser, RecordingBrowserListener& events, const std::u16string& url,
              std::size_t documents = 1) {
        events.completed.clear();
        browser.Navigate(url);
        ASSERT_TRUE(RunUntil([&] { return events.completed.size() >= documents; }, 20000));
    }

    GtkSkin skin_;
    BridgeWindow window_{u"KIV", u"skin.xml"};
    ScriptedBrowser* banner_ = nullptr;
    BrowserControl* licence_ = nullptr;
    RecordingBrowserListener bannerEvents_;
    RecordingBrowserListener licenceEvents_;
};

TEST_F(GtkPageBridgeTest, APageCallsTheHostObjectAndGetsItsAnswerAtOnce) {
    LoopbackServer server(AnswerWith(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 24\r\nConnection: close\r\n\r\n"
        "<html><body>b</body></html>"));
    // A file page and a page of a web server (another origin than the scheme's).
    for (const std::u16string& url :
         {PageUrl("page.html", "<html><body>page</body></html>"), server.WideUrl("/p")}) {
        SCOPED_TRACE(WideToUtf8(url));
        Load(*banner_, bannerEvents_, url);
        const struct {
            const char* call;
            const char* result;
        } cases[] = {
            {"window.external.Echo('caf\\u00e9 \"quoted\" \\\\ {json}')",
             "echo:caf\xC3\xA9 \"quoted\" \\ {json}"},
            {"window.external.Echo('')", "echo:"},
            {"window.external.Echo('first', 'last')", "echo:last"},
            {"window.external.Echo(null)", "echo:null"},
            {"window.external.Echo(42)", "echo:42"},
            {"window.external.Echo()", "threw: Object doesn't support property or method 'Echo'"},
            {"window.external.Refuse('x')", "threw: Object doesn't support property or method 'Refuse'"},
            {"typeof window.external.Other", "undefined"},
            {"'Refuse' in window.external", "true"},
        };
        banner_->calls.clear();
        for (const auto& c : cases) {
            EXPECT_EQ(PageCall(*banner_, c.call), c.result) << c.call;
        }
        // Every call of a known method reached the control; the unknown name did not.
        EXPECT_EQ(banner_->calls.size(), 7U);
    }
}

TEST_F(GtkPageBridgeTest, FramesHaveTheHostObjectAndReportTheirDocuments) {
    // The frame (of an origin of its own) hands its answer to the page.
    const std::u16string frame = PageUrl(
        "frame.html",
        "<html><body><script>parent.postMessage(window.external.Echo('f'), '*');</script></body></html>");
    const std::u16string page = PageUrl("framed.html",
                                        "<html><body><script>addEventListener('message', function (e) { "
                                        "window.frameAnswer = e.data; });</script>"
                                        "<iframe src='frame.html'></iframe></body></html>");
    Load(*banner_, bannerEvents_, page, 2);
    EXPECT_TRUE(RunUntil([&] { return PageCall(*banner_, "window.frameAnswer") == "echo:f"; }, 10000));
    // The frame's document and the page's, each once; the frame's report travels on its own, so either
    // may come first.
    RunFor(300);
    std::vector<std::u16string> completed = bannerEvents_.completed;
    std::sort(completed.begin(), completed.end());
    std::vector<std::u16string> expected = {frame, page};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(completed, expected);
}

TEST_F(GtkPageBridgeTest, AControlWithoutAHostObjectGivesItsPagesNone) {
    const std::u16string page =
        PageUrl("plain.html", "<html><body><iframe src='frame2.html'></iframe></body></html>");
    PageUrl("frame2.html", "<html><body>frame</body></html>");
    Load(*licence_, licenceEvents_, page);
    EXPECT_EQ(PageCall(*licence_, "typeof window.external"), "undefined");
    // Nor can its page reach the scheme on its own: it is refused.
    EXPECT_EQ(
        PageCall(
            *licence_,
            "(function () { var r = new XMLHttpRequest(); r.open('POST', 'kiv-bridge://host/call/1/Echo', "
            "false); r.send('x'); return r.status + ':' + r.responseText; })()"),
        "403:");
    EXPECT_TRUE(banner_->calls.empty());
    RunFor(300);
    EXPECT_EQ(licenceEvents_.completed, std::vector<std::u16string>{page});
}

TEST_F(GtkPageBridgeTest, TheLogicCallsAGlobalFunctionOfThePage) {
    Load(*banner_, bannerEvents_,
         PageUrl("functions.html",
                 "<html><body><script>function Shout(text) { document.title = 'shout:' + text; }"
                 "function Fail() { throw new Error('page says no'); }</script></body></html>"));
    struct Outcome {
        std::optional<bool> ran;
        std::string error;
    };
    const auto call = [&](const char16_t* name, const std::u16string& argument) {
        Outcome outcome;
        banner_->CallPageFunction(name, argument, [&](bool ran, const std::u16string& error) {
            outcome.ran = ran;
            outcome.error = WideToUtf8(error);
        });
        RunUntil([&] { return outcome.ran.has_value(); }, 10000);
        return outcome;
    };
    const std::u16string text = u"{\"action\":\"x\",\"quote\":\"'\\\"\"}";
    Outcome shout = call(u"Shout", text);
    ASSERT_TRUE(shout.ran.has_value());
    EXPECT_TRUE(*shout.ran);
    EXPECT_EQ(EvaluateInPage(*banner_, "document.title"), "shout:" + WideToUtf8(text));

    Outcome missing = call(u"Missing", u"x");
    ASSERT_TRUE(missing.ran.has_value());
    EXPECT_FALSE(*missing.ran);
    EXPECT_NE(missing.error.find("Missing"), std::string::npos) << missing.error;

    Outcome failing = call(u"Fail", u"x");
    ASSERT_TRUE(failing.ran.has_value());
    EXPECT_FALSE(*failing.ran);
    EXPECT_NE(failing.error.find("page says no"), std::string::npos) << failing.error;
}

}  // namespace
