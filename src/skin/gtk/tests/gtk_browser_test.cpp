// The browser control's page as a WebKitWebView: navigation and refresh, the completed document's address,
// failures of the top-level document (a network error, an HTTP error status), the page drawn in the
// control's place, and the scroll bars as the control's property.
#include <gtest/gtest.h>

#include "foundation/text_convert.h"
#include "gtk_test_support.h"
#include "skin/gtk/webkit_view.h"
#include "testing/loopback_server.h"

namespace {

class GtkBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ShowWithLicenceArea(skin_, window_));
        browser_ = window_.FindControl<BrowserControl>(u"web_license");
        browser_->SetListener(&listener_);
    }
    void TearDown() override { browser_->SetListener(nullptr); }

    std::u16string PageUrl(const std::string& name, const std::string& html) {
        return FilePage(skin_, name, html);
    }

    GtkSkin skin_;
    TestWindow window_{u"KIV", u"skin.xml"};
    BrowserControl* browser_ = nullptr;
    RecordingBrowserListener listener_;
};

TEST_F(GtkBrowserTest, APageLoadsInTheControlsPlaceAndReportsItsAddress) {
    const std::u16string url = PageUrl("red.html", "<html><body style='background:#ff0000'></body></html>");
    browser_->Navigate(url);
    ASSERT_TRUE(RunUntil([&] { return !listener_.completed.empty(); }, 20000));
    EXPECT_EQ(listener_.completed, std::vector<std::u16string>{url});
    EXPECT_TRUE(listener_.failed.empty());

    // The page is on screen where the control is.
    ASSERT_TRUE(RunUntil(
        [&] {
            cairo_surface_t* picture = Screenshot(window_, skin_.Folder());
            const std::uint32_t pixel = picture != nullptr ? PixelAt(picture, 300, 470) : 0;
            cairo_surface_destroy(picture);
            return (pixel & 0xFFFFFF) == 0xFF0000;
        },
        10000));

    browser_->Refresh();
    ASSERT_TRUE(RunUntil([&] { return listener_.completed.size() == 2; }, 20000));
    EXPECT_EQ(listener_.completed.back(), url);
}

TEST_F(GtkBrowserTest, FailuresOfTheDocumentAreReportedAndNotCompleted) {
    const std::u16string missing = Utf8ToWide("file://" + skin_.Folder() + "/missing.html");
    browser_->Navigate(missing);
    ASSERT_TRUE(RunUntil([&] { return !listener_.failed.empty(); }, 20000));
    EXPECT_EQ(listener_.failed[0].first, missing);

    LoopbackServer server(
        AnswerWith("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                   "Content-Length: 9\r\nConnection: close\r\n\r\nnot found"));
    const std::u16string notFound = server.WideUrl("/banner.html");
    browser_->Navigate(notFound);
    ASSERT_TRUE(RunUntil([&] { return listener_.failed.size() == 2; }, 20000))
        << "requests " << server.Requests().size() << " completed " << listener_.completed.size()
        << " failed " << listener_.failed.size();
    EXPECT_EQ(listener_.failed[1], std::make_pair(notFound, 404));
    // The error page has loaded to its end in the view (the engine says so before it answers the next
    // script), and no completion came of it.
    EXPECT_TRUE(RunUntil(
        [&] { return EvaluateInPage(*browser_, "String(performance.timing.loadEventEnd > 0)") == "true"; },
        20000));
    EvaluateInPage(*browser_, "1");
    HandlePendingInput();
    EXPECT_TRUE(listener_.completed.empty());
}

TEST(GtkBrowserStart, TheEngineStartsAfterTheFirstFrameAndLoadsWhatWasAskedBefore) {
    GtkSkin skin;
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(window.Create(skin.ui(), {}));
    auto* banner = window.FindControl<BrowserControl>(u"web_banner");
    RecordingBrowserListener listener;
    banner->SetListener(&listener);
    banner->Navigate(u"about:blank");
    banner->Navigate(u"data:text/html,<p>banner</p>");
    auto* view = dynamic_cast<WebKitBrowserView*>(banner->GetView());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->Started());

    window.ShowWindow();
    ASSERT_TRUE(RunUntil([&] { return view->Started(); }));
    ASSERT_TRUE(RunUntil([&] { return !listener.completed.empty(); }, 20000));
    // The last page asked for is the one loaded; the hidden banner has a view all the same.
    EXPECT_EQ(listener.completed, std::vector<std::u16string>{u"data:text/html,<p>banner</p>"});
    banner->SetListener(nullptr);
}

TEST_F(GtkBrowserTest, ScrollBarsFollowTheControlsProperty) {
    const auto overflowOfPage = [&] {
        return EvaluateInPage(*browser_, "getComputedStyle(document.documentElement).overflow");
    };
    const std::u16string url = PageUrl("long.html", "<html><body style='height:3000px'>long</body></html>");
    browser_->Navigate(url);
    ASSERT_TRUE(RunUntil([&] { return listener_.completed.size() == 1; }, 20000));
    EXPECT_EQ(overflowOfPage(), "visible");

    browser_->SetAttribute(u"scrollbars", u"false");
    browser_->Navigate(url);
    ASSERT_TRUE(RunUntil([&] { return listener_.completed.size() == 2; }, 20000));
    EXPECT_EQ(overflowOfPage(), "hidden");
}

}  // namespace
