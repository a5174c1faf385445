// The window logic on the desktop backend under a virtual X server: a user ticks the agreement box and
// presses install with the real pointer, the download and the demo package installer run against the
// services emulator, and the window ends on its finish page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text_convert.h"
#include "gtk_test_support.h"
#include "ui/window/tests/window_test_support.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool HasAnalyticsEvent(WindowRun& run, const std::string& event, const std::string& more = "") {
    for (const auto& post : run.emulator().Requests("analytics")) {
        for (const auto& record : post.records) {
            if (Contains(record, "\"event\":\"" + event + "\"") && Contains(record, more)) {
                return true;
            }
        }
    }
    return false;
}

TEST(WindowOnTheDesktopTest, ClicksFromTheStartPageToTheFinishPage) {
    GtkSkin skin;
    WindowRunOptions options;
    options.ui = &skin.ui();
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    KivWnd& window = run.window();
    ASSERT_TRUE(run.RunUntil([&] { return window.Prepared() && GtkBackend::FramesDrawn(window) > 0; }));
    ASSERT_TRUE(run.RunUntil([&] { return window.IsWindowVisible(); }));

    auto* agree = window.FindControl<CheckBoxControl>(u"cbx_agree");
    ASSERT_NE(agree, nullptr);
    ASSERT_FALSE(agree->IsTicked());
    ClickAt(CentreOf(window, u"cbx_agree"));
    ASSERT_TRUE(run.RunUntil([&] { return agree->IsTicked(); }, 10));
    ClickAt(CentreOf(window, u"btn_install"));
    ASSERT_TRUE(run.RunUntil([&] { return window.Page() == KivPage::kProgress; }, 10));
    ASSERT_TRUE(run.RunUntil([&] { return window.Page() == KivPage::kFinish; }, 120));

    // The finish page alone shows, with the run button and the downloaded package.
    for (const auto& [name, shown] : std::vector<std::pair<const char16_t*, bool>>{
             {u"lay_after", true},
             {u"btn_run", true},
             {u"lay_before", false},
             {u"lay_download", false},
             {u"lay_failed", false},
             {u"lay_license", false},
         }) {
        EXPECT_EQ(run.Shown(name), shown) << WideToUtf8(name);
    }
    EXPECT_TRUE(Contains(run.ControlText(u"edit_package"), "lumio.run"));
    EXPECT_FALSE(window.Mask()->IsWindowVisible());

    // Closed on the finish page with the pointer: the run's report and its events reached the services.
    ASSERT_TRUE(run.RunUntil([&] { return GtkBackend::FramesDrawn(window) > 0; }));
    ClickAt(CentreOf(window, u"btn_close"));
    ASSERT_TRUE(run.RunUntilClosed(30));
    const auto reports = run.StatisticsReports(1);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(Contains(reports.back(), "\"closetype\":\"4\"")) << reports.back();
    EXPECT_TRUE(HasAnalyticsEvent(run, "downloader_startup"));
    EXPECT_TRUE(HasAnalyticsEvent(run, "downloader_click", "\"button\":\"install\""));
    EXPECT_TRUE(HasAnalyticsEvent(run, "downloader_finish_pop"));
}

}  // namespace

namespace {

// A configuration server that answers after 3 s keeps the start-up work busy: a click on Install then
// waits for it without holding up the main loop, so the window keeps drawing (the button shows the click
// taken), and the click runs once the start-up work has ended.
TEST(WindowOnTheDesktopTest, AnInstallClickWhileTheStartUpWorkRunsLeavesTheWindowDrawing) {
    GtkSkin skin;
    WindowRunOptions options;
    options.ui = &skin.ui();
    options.runtimeDelayMs = 3000;
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    KivWnd& window = run.window();
    ASSERT_TRUE(
        run.RunUntil([&] { return window.IsWindowVisible() && GtkBackend::FramesDrawn(window) > 0; }));
    ASSERT_FALSE(window.Prepared());

    window.FindControl<CheckBoxControl>(u"cbx_agree")->SetTicked(true);
    ClickAt(CentreOf(window, u"btn_install"));
    ASSERT_TRUE(run.RunUntil([&] { return Contains(run.LogText(), "OnClick install."); }, 10));
    const int framesAtClick = GtkBackend::FramesDrawn(window);
    ASSERT_TRUE(run.RunUntil([&] { return GtkBackend::FramesDrawn(window) > framesAtClick; }, 10));
    EXPECT_FALSE(window.Prepared()) << "the window drew nothing while the start-up work ran";
    EXPECT_FALSE(window.FindControl(u"btn_install")->IsEnabled());
    EXPECT_EQ(window.Page(), KivPage::kStart);

    ASSERT_TRUE(run.RunUntil([&] { return window.Page() == KivPage::kProgress; }, 30));
    EXPECT_TRUE(window.Prepared());
    EXPECT_TRUE(window.FindControl(u"btn_install")->IsEnabled());
    const std::string log = run.LogText();
    EXPECT_LT(log.find("OnClick install."), log.find("KivWnd Download, call kiv mgr.")) << log;
}

}  // namespace
