// Whole runs of the window, headless, against the services emulator with the demo package installer as
// the product's package: the start modes, a run from the start page to the started product, and a failed
// installation through to the support ticket with the installer's log.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "catalog/catalog_format.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "kiv_window_message.h"
#include "platform/folders.h"
#include "platform/window_message.h"
#include "testing/telemetry_emulator.h"
#include "ui/window/tests/window_test_support.h"
#include "ui/window/window_messages.h"

namespace {

// Plain substring test; an empty part is always found, so HasEvent's default empty extra fragment
// matches any record.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds the server's runtime XML for the fork tests: one bound dependent product whose package
// file name is the argument, marked with ForceInstall and ForkInstall, with the {cdn_url}
// placeholder left in braces.
std::string ForkRuntime(const std::string& orbPackage) {
    return R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
</runtime><bind>
<item><ProductID>10819</ProductID><ProductName>Velmora Orbisto</ProductName><ProductExe>orbisto</ProductExe>
  <Url_Down>{cdn_url}/pkgs/)" +
           orbPackage + R"(</Url_Down><ForceInstall>true</ForceInstall><ForkInstall>1</ForkInstall></item>
</bind></downloader></vlrp>)";
}

// The named values of the last statistics report the emulator received, as text.
std::string LastReport(WindowRun& run) {
    // With no report received, the empty string makes the callers' Contains checks fail as
    // expectations rather than the test crashing on back().
    const auto reports = run.StatisticsReports(1);
    return reports.empty() ? std::string() : reports.back();
}

// Flattens the records of every analytics post the emulator received into one list, keeping the
// order of the posts and of the records inside each.
std::vector<std::string> AnalyticsEvents(WindowRun& run) {
    std::vector<std::string> records;
    for (const auto& post : run.emulator().Requests("analytics")) {
        records.insert(records.end(), post.records.begin(), post.records.end());
    }
    return records;
}

// Matches the literal fragment "event":"<name>" with no spaces, and the extra fragment anywhere in
// that same record, so both must come from one record rather than from two different ones.
bool HasEvent(const std::vector<std::string>& records, const std::string& event,
              const std::string& more = "") {
    for (const auto& record : records) {
        if (Contains(record, "\"event\":\"" + event + "\"") && Contains(record, more)) {
            return true;
        }
    }
    return false;
}

TEST(StartModeTest, AFirstStartWaitsOnTheStartPage) {
    // A licence address of its own, so the licence browser's home page can be compared with it
    // below.
    WindowRunOptions options;
    options.configure = [](InstallerState& state) {
        state.product.urlLicense = u"https://example.invalid/licence";
    };
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    // Prepared must be reached before the page is read; Settle then lets queued work finish so a
    // download start would already show in the log.
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Prepared(); }));
    run.driver().Settle();
    EXPECT_EQ(run.window().Page(), KivPage::kStart);
    EXPECT_FALSE(Contains(run.LogText(), "KivWnd Download"));
    // A fresh start reports no resumedown value at all, unlike the resumed run below, which
    // reports "1".
    EXPECT_EQ(run.statistics().Get("resumedown"), "");
    // The licence page is loaded 10 ms after the start, once.
    ASSERT_TRUE(run.RunUntil([&] {
        // Waits for the licence timer on web_license to stop, which is when the page has been
        // loaded.
        return !run.window().IsTimerRunning(run.window().FindControl(u"web_license"), KivWnd::kLicenceTimer);
    }));
    auto* licence = run.window().FindControl<BrowserControl>(u"web_license");
    EXPECT_EQ(licence->GetHomePage(), u"https://example.invalid/licence");
    // One refresh of the headless view proves the licence page was loaded exactly once, not once
    // per timer tick.
    EXPECT_EQ(static_cast<HeadlessBrowserView*>(licence->GetView())->Refreshes(), 1);
}

TEST(StartModeTest, AnEarlierDownloadResumesAtOnce) {
    WindowRunOptions options;
    // The CDN stalls from the first byte for far longer than the test runs, so the download stays
    // on the progress page while it is checked.
    options.cdnBehaviour = R"("stall":{"after_bytes":0,"seconds":600})";
    // Setting the run status to "1" is what gives this run the earlier download named by the test;
    // no Prepared wait follows because the progress page comes at once.
    options.configure = [](InstallerState& state) { state.run.status = u"1"; };
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    run.driver().Settle();
    EXPECT_EQ(run.window().Page(), KivPage::kProgress);
    EXPECT_TRUE(run.Shown(u"lay_download"));
    EXPECT_EQ(run.statistics().Get("resumedown"), "1");
    EXPECT_TRUE(run.statistics().Enabled());
}

// The fork instance installs its dependents hidden and ends: with close type 0 when they are installed,
// 8 when the last of them failed (without its failure page).
TEST(StartModeTest, TheForkInstanceInstallsItsDependentsHiddenAndEndsWithItsCloseType) {
    struct Case {
        const char* name;
        const char* package;
        const char* closeType;
    };
    // Each case pairs the dependent's package with the close type the fork instance must end with;
    // "missing.run" is the case named "the last failed".
    for (const Case& c : {Case{"installed", "orb.run", "0"}, Case{"the last failed", "missing.run", "8"}}) {
        SCOPED_TRACE(c.name);
        // Whether the dependent installed is read from the expected close type, so only the two
        // cases listed need their own data.
        const bool installed = std::string(c.closeType) == "0";
        WindowRunOptions options;
        options.runtimeXml = ForkRuntime(c.package);
        options.forkMode = true;
        WindowRun run(options);
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(run.RunUntilClosed(120));
        EXPECT_EQ(run.statistics().Get("closetype"), c.closeType);
        // The hidden fork instance never shows its native window, in either case.
        EXPECT_FALSE(run.driver().NativeOf(run.window())->Shown());
        if (installed) {
            EXPECT_EQ(run.statistics().Get("isjoinexp"), "1");
            EXPECT_TRUE(run.statistics().DependentMode());
            // The mask exists in the installed case but is never shown.
            ASSERT_NE(run.window().Mask(), nullptr);
            EXPECT_FALSE(run.driver().NativeOf(*run.window().Mask())->Shown());
            EXPECT_TRUE(Contains(LastReport(run), "\"closetype\":\"0\""));
            EXPECT_TRUE(Contains(LastReport(run), "\"product_id\":\"10819\""));
        } else {
            // A failed dependent ends the run with close type 8 but without moving to the failure
            // page.
            EXPECT_NE(run.window().Page(), KivPage::kFailure);
        }
    }
}

// The fork instance starts the companion only for a main instance that is gone: its window lives in
// another process, and is asked through its channel what it is.
TEST(StartModeTest, TheForkInstanceLeavesTheCompanionToAMainWindowThatStillRuns) {
    struct Case {
        const char* name;
        const char* hostClass;  // null: the handle's channel is gone
        bool companionStarted;
    };
    for (const Case& c : {Case{"main window runs", "KIV", false}, Case{"main window gone", nullptr, true},
                          Case{"another kind of window", "MaskWnd", true}}) {
        SCOPED_TRACE(c.name);
        // The main instance's window channel, answered on its own thread as the main instance's loop does.
        auto host = std::make_unique<WindowMessageChannel>([](const WindowMessage&) {},
                                                           c.hostClass != nullptr ? c.hostClass : "KIV");
        ASSERT_TRUE(host->IsOpen());
        WindowRunOptions options;
        options.runtimeXml = ForkRuntime("orb.run");
        options.forkMode = true;
        // The handle is taken before the reset below, so in the gone case the fork instance
        // receives a handle whose channel is already closed.
        options.hostWindow = host->Handle();
        if (c.hostClass == nullptr) {
            host.reset();
        }
        WindowRun run(options);
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(run.RunUntilClosed(120));
        // The log line "startup orb ret=" appears only when the companion was started; the full
        // log is printed on a mismatch.
        EXPECT_EQ(Contains(run.LogText(), "startup orb ret="), c.companionStarted) << run.LogText();
    }
}

TEST(EndToEndTest, FromTheStartPageToTheStartedProduct) {
    WindowRunOptions options;
    // A runtime with a checksum placeholder for the package and a banner address, so both the
    // download check and the banner are exercised.
    options.runtimeXml = R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<md5>{md5:pkgs/lumio.run}</md5>
<banner_url>{config_url}/banner.html</banner_url>
</runtime><bind></bind></downloader></vlrp>)";
    // Slow enough that the banner is played while the download still runs.
    options.cdnBehaviour = R"("rate_limit":1000000)";
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Prepared(); }));
    // The run configuration path is read before the install, so the test can see the file appear
    // during the download and disappear at the finish.
    const std::string runConfig = WideToUtf8(run.manager().State().runConfigPath);
    ASSERT_TRUE(run.Install());
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Page() == KivPage::kProgress; }));
    // While the download runs, the run configuration lets a later start resume.
    ASSERT_TRUE(run.RunUntil([&] { return FileExists(runConfig); }));
    // The banner stand-in: its page loads, and the banner shows over the progress page.
    std::u16string banner;
    // Polls the banner control's navigations, keeping the latest address so the exact same address
    // can be reported as loaded below.
    ASSERT_TRUE(run.RunUntil([&] {
        const auto pages = run.driver().Navigations(run.window(), u"web_banner");
        banner = pages.empty() ? u"" : pages.back();
        return banner.find(u"banner.html") != std::u16string::npos;
    }));
    // The banner becomes visible only after its document completes for the address it navigated
    // to.
    ASSERT_TRUE(run.driver().DocumentComplete(run.window(), u"web_banner", banner));
    ASSERT_TRUE(run.RunUntil([&] { return run.window().FindControl(u"web_banner")->IsVisible(); }));
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Page() == KivPage::kFinish; }, 120));
    EXPECT_TRUE(run.Shown(u"lay_after"));
    EXPECT_TRUE(run.Shown(u"btn_run"));
    EXPECT_TRUE(Contains(run.ControlText(u"edit_package"), "lumio.run"));
    // At the finish the mask over the window is hidden, and the taskbar progress is checked at 100
    // percent.
    EXPECT_FALSE(run.window().Mask()->IsWindowVisible());
    EXPECT_FALSE(FileExists(runConfig));
    EXPECT_EQ(run.desktop().TaskbarOf(run.window().Handle()).percent, 100);
    // The package installer's progress and event text reached the window.
    EXPECT_TRUE(Contains(run.LogText(), "receive install progress = 100."));
    // Any single event remark containing install_ok counts; the remarks are wide text and are
    // converted before the search.
    bool installedEvent = false;
    for (const auto& remark : run.statistics().EventRemarks()) {
        installedEvent = installedEvent || Contains(WideToUtf8(remark), "install_ok");
    }
    EXPECT_TRUE(installedEvent);

    // Minimised on the finish page, the balloon says it is done; a click on the icon brings it back.
    ASSERT_TRUE(run.driver().Click(run.window(), u"btn_minimal"));
    ASSERT_FALSE(run.desktop().Notices().empty());
    // The balloon text is the catalogue's TrayIconTip3 formatted with the product name, so a
    // change to either the catalogue or the name changes the expected text.
    EXPECT_EQ(run.desktop().Notices().back().text,
              FormatCatalogText(run.catalogue().GetText(u"TrayIconTip3"), {u"Velmora Lumio"}));
    EXPECT_FALSE(run.window().IsWindowVisible());
    ASSERT_TRUE(run.desktop().ClickTrayIcon(run.ui(), kTrayIconId));
    run.driver().Settle();
    EXPECT_TRUE(run.window().IsWindowVisible());
    // Restoring the window removes its tray icon.
    EXPECT_TRUE(run.desktop().TrayIcons().empty());
    // In the tray again, another start of the installer brings it back the same way.
    ASSERT_TRUE(run.driver().Click(run.window(), u"btn_minimal"));
    ASSERT_FALSE(run.window().IsWindowVisible());
    // Posting the activate message to the window's handle plays the part of another start of the
    // installer; the post itself must report 0.
    ASSERT_EQ(kiv_wm_post(run.window().Handle(), kSkinMessageActivate, 0, 0, nullptr, 0), 0);
    ASSERT_TRUE(run.RunUntil([&] { return run.window().IsWindowVisible(); }, 10));
    EXPECT_TRUE(run.desktop().TrayIcons().empty());

    // The run button opens the product page and closes the window, after which the last statistics
    // report and the analytics events of the whole run are checked.
    ASSERT_TRUE(run.driver().Click(run.window(), u"btn_run"));
    ASSERT_TRUE(run.RunUntilClosed());
    EXPECT_TRUE(Contains(run.LogText(), "OnClick run, open product page."));
    EXPECT_FALSE(run.window().IsWindowVisible());
    const std::string report = LastReport(run);
    EXPECT_TRUE(Contains(report, "\"closetype\":\"0\"")) << report;
    EXPECT_TRUE(Contains(report, "\"isjoinexp\":\"1\""));
    EXPECT_TRUE(Contains(report, "\"selectlang\":\"ITA\"")) << report;
    const auto events = AnalyticsEvents(run);
    // Each stage of the run leaves its own analytics event; the two clicks are told apart by their
    // button field.
    EXPECT_TRUE(HasEvent(events, "downloader_startup"));
    EXPECT_TRUE(HasEvent(events, "downloader_pop"));
    EXPECT_TRUE(HasEvent(events, "downloader_click", "\"button\":\"install\""));
    EXPECT_TRUE(HasEvent(events, "downloader_finish_pop"));
    EXPECT_TRUE(HasEvent(events, "downloader_click", "\"button\":\"start_product\""));
}

TEST(EndToEndTest, ClosingTheFinishPageOpensTheFinishPagesWithCloseType4) {
    WindowRun run;
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Prepared(); }));
    ASSERT_TRUE(run.Install());
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Page() == KivPage::kFinish; }, 120));
    // Closing from the finish page leads to the pages after it and a report with close type 4,
    // rather than the run button's close type 0.
    ASSERT_TRUE(run.driver().Click(run.window(), u"btn_close"));
    ASSERT_TRUE(run.RunUntilClosed());
    EXPECT_TRUE(Contains(run.LogText(), "OnClick close, page after."));
    EXPECT_TRUE(Contains(LastReport(run), "\"closetype\":\"4\""));
}

TEST(CloseTypeTest, TrayExitFromTheStartPageAsksWhileTheProductIsNotInstalled) {
    WindowRun run;
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Prepared(); }));
    // Without the product installed the exit asks first; refused, the window stays.
    run.AnswerBoxes({u"btn_cancel"});
    // The tray's exit arrives as a command message; with the product not installed the window asks
    // through a box before it exits.
    ASSERT_TRUE(run.window().PostWindowMessage(kMsgCommand, kTrayExitCommand));
    run.driver().Settle();
    // Refused, the window has not quit; the second try below is answered with OK.
    EXPECT_FALSE(run.Quit());
    run.AnswerBoxes({u"btn_ok"});
    ASSERT_TRUE(run.window().PostWindowMessage(kMsgCommand, kTrayExitCommand));
    ASSERT_TRUE(run.RunUntilClosed());
    // One box per exit attempt, and the accepted exit reports close type 1.
    EXPECT_EQ(run.BoxTexts().size(), 2u);
    EXPECT_EQ(run.statistics().Get("closetype"), "1");
    EXPECT_TRUE(Contains(run.LogText(), "HandleCustomMessage exit!"));
}

TEST(CloseTypeTest, AProductWithout32BitSupportEndsTheRunOnA32BitSystem) {
    // The hidden fork instance has nobody to answer a box: it ends without one.
    for (const bool forkMode : {false, true}) {
        SCOPED_TRACE(forkMode ? "fork instance" : "normal run");
        WindowRunOptions options;
        options.is64BitSystem = false;
        options.forkMode = forkMode;
        options.configure = [](InstallerState& state) { state.product.notSupportWin32 = u"1"; };
        WindowRun run(options);
        ASSERT_TRUE(run.ok());
        if (!forkMode) {
            // Only the normal run shows a box, so only it gets an answer queued.
            run.AnswerBoxes({u"btn_close"});
        }
        ASSERT_TRUE(run.RunUntilClosed());
        ASSERT_EQ(run.BoxTexts().size(), forkMode ? 0u : 1u);
        if (!forkMode) {
            EXPECT_EQ(run.BoxTexts()[0], run.catalogue().GetText(u"not_support_x86"));
            // The box text is the catalogue's not_support_x86 and the close type 12; both runs log
            // the same exit line.
            EXPECT_EQ(run.statistics().Get("closetype"), "12");
        }
        EXPECT_TRUE(Contains(run.LogText(), "not support x86, exit!"));
    }
}

TEST(EndToEndTest, WithoutABannerOfItsOwnTheProgressPageKeepsItsPicture) {
    WindowRun run;  // the server's runtime names no banner
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Prepared(); }));
    ASSERT_TRUE(run.Install());
    ASSERT_TRUE(run.RunUntil([&] { return run.window().Page() == KivPage::kFinish; }, 120));
    run.driver().Settle();
    // The configuration's address is the time parameter alone: no page to show.
    EXPECT_TRUE(Contains(run.LogText(), "KivWnd Download, banner url=[?_t="));
    // Every navigation of the banner control, if there were any, went to about:blank.
    for (const auto& address : run.driver().Navigations(run.window(), u"web_banner")) {
        EXPECT_EQ(address, u"about:blank");
    }
    EXPECT_FALSE(run.window().FindControl(u"web_banner")->IsVisible());
    // The progress page's picture label stays visible in place of the banner.
    EXPECT_TRUE(run.window().FindControl(u"lab_banner")->IsVisible());
}

class FailedInstallTest : public ::testing::Test {
  protected:
    // A run whose package installer always fails, on its failure page.
    void Fail(WindowRunOptions options = {}) {
        // The options are taken by value, so each test can pass its own without sharing state with
        // another test.
        run_ = std::make_unique<WindowRun>(options);
        ASSERT_TRUE(run_->ok());
        ASSERT_TRUE(run_->RunUntil([&] { return run_->window().Prepared(); }));
        ASSERT_TRUE(run_->Install());
        // The demo installer fails, so the run reaches the failure page, waiting up to the same
        // limit as the finish-page waits.
        ASSERT_TRUE(run_->RunUntil([&] { return run_->window().Page() == KivPage::kFailure; }, 120));
    }

    // Declared before run_, this member sets the exit code before any run starts and, being
    // destroyed after run_, keeps it set until the run is gone; the ticket below expects the same
    // 5.
    ScopedEnv failing_{"KIV_DEMO_EXIT_CODE", "5"};
    std::unique_ptr<WindowRun> run_;
};

TEST_F(FailedInstallTest, TheErrorReportCarriesTheInstallersLogAndIsThanked) {
    Fail();
    EXPECT_TRUE(Contains(run_->LogText(), "KivWnd OnInstall, retry=[8]."));
    // Blanks are no contact.
    ASSERT_TRUE(run_->driver().Type(run_->window(), u"edit_contact", u"   "));
    EXPECT_FALSE(run_->window().FindControl(u"btn_send_report")->IsEnabled());
    // A click on a disabled button reports false, so the form cannot be sent with a contact made
    // only of blanks.
    EXPECT_FALSE(run_->driver().Click(run_->window(), u"btn_send_report"));
    ASSERT_TRUE(run_->driver().Type(run_->window(), u"edit_contact", u"utente@example.com"));
    ASSERT_TRUE(run_->driver().Type(run_->window(), u"edit_remark", u"Non si installa"));
    EXPECT_TRUE(run_->window().FindControl(u"btn_send_report")->IsEnabled());

    // One box is expected after the send, answered with OK, and its text must be the catalogue's
    // reported_tip.
    run_->AnswerBoxes({u"btn_ok"});
    ASSERT_TRUE(run_->driver().Click(run_->window(), u"btn_send_report"));
    ASSERT_TRUE(run_->RunUntilClosed());
    ASSERT_EQ(run_->BoxTexts().size(), 1u);
    EXPECT_EQ(run_->BoxTexts()[0], run_->catalogue().GetText(u"reported_tip"));

    // The installer's log upload is found by its attached file name, the ticket by its path; if
    // more than one ticket request arrives, the last body is kept.
    const auto tickets = run_->emulator().WaitForRequests("service_api", 4);
    bool installerLog = false;
    std::string ticket;
    for (const auto& request : tickets) {
        for (const auto& file : request.files) {
            installerLog = installerLog || Contains(file.fileName, "KIV-Velmora Lumio.log");
        }
        if (request.path == "/v1/support/tickets") {
            ticket = request.body;
        }
    }
    EXPECT_TRUE(installerLog);
    EXPECT_TRUE(Contains(ticket, "KIV Install Failed")) << ticket;
    // The expected error text, with its double space and bracket spacing, must match exactly.
    EXPECT_TRUE(Contains(ticket, "install  error_code=[ 5 ]")) << ticket;
    EXPECT_TRUE(Contains(ticket, "Non si installa")) << ticket;
    EXPECT_TRUE(Contains(ticket, "utente@example.com")) << ticket;
    EXPECT_TRUE(Contains(LastReport(*run_), "\"closetype\":\"10\""));
}

// The ticket service refuses the first request: the user is told, the form keeps what they typed, and
// the second press sends it.
TEST_F(FailedInstallTest, AReportThatCouldNotBeSentKeepsTheFormForASecondTry) {
    WindowRunOptions options;
    // Both hosts of the ticket service fail their first request with status 503, so the first send
    // fails whichever host is used.
    options.serviceApi = R"("hosts":[{"fail":{"status":503,"first":1}},{"fail":{"status":503,"first":1}}])";
    Fail(options);
    ASSERT_TRUE(run_->driver().Type(run_->window(), u"edit_contact", u"utente@example.com"));
    ASSERT_TRUE(run_->driver().Type(run_->window(), u"edit_remark", u"Non si installa"));
    run_->AnswerBoxes({u"btn_ok"});
    ASSERT_TRUE(run_->driver().Click(run_->window(), u"btn_send_report"));
    // Waits for the box telling the user the report was not sent before checking that the window
    // stays on its failure page.
    ASSERT_TRUE(run_->RunUntil([&] { return run_->BoxTexts().size() == 1; }));
    run_->driver().Settle();
    EXPECT_EQ(run_->BoxTexts()[0], run_->catalogue().GetText(u"report_not_sent"));
    EXPECT_FALSE(run_->Quit());
    EXPECT_FALSE(run_->window().Stopping());
    EXPECT_TRUE(run_->window().IsWindowVisible());
    EXPECT_EQ(run_->window().Page(), KivPage::kFailure);
    EXPECT_EQ(run_->ControlText(u"edit_contact"), "utente@example.com");
    EXPECT_EQ(run_->ControlText(u"edit_remark"), "Non si installa");

    run_->AnswerBoxes({u"btn_ok"});
    ASSERT_TRUE(run_->driver().Click(run_->window(), u"btn_send_report"));
    ASSERT_TRUE(run_->RunUntilClosed());
    // The second send succeeds: a second box thanks the user and the run ends with close type 10,
    // as in the first failure test.
    ASSERT_EQ(run_->BoxTexts().size(), 2u);
    EXPECT_EQ(run_->BoxTexts()[1], run_->catalogue().GetText(u"reported_tip"));
    EXPECT_EQ(run_->statistics().Get("closetype"), "10");
}

TEST_F(FailedInstallTest, ASlowErrorReportIsNotThanked) {
    WindowRunOptions options;
    // The ticket takes twelve seconds on this clock.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Each reading of the clock advances it by twelve seconds (1000, 1012, 1024, ...); the counter
    // is shared and atomic, so copies of the function and readings from any thread advance the
    // same count, and any two readings differ by more than ten seconds.
    options.nowSeconds = [calls] { return static_cast<std::int64_t>(1000 + 12 * (*calls)++); };
    Fail(options);
    ASSERT_TRUE(run_->driver().Type(run_->window(), u"edit_contact", u"utente@example.com"));
    ASSERT_TRUE(run_->driver().Click(run_->window(), u"btn_send_report"));
    ASSERT_TRUE(run_->RunUntilClosed());
    // A send that takes too long shows no box at all, so no answer is queued, yet the run still
    // ends with close type 10.
    EXPECT_TRUE(run_->BoxTexts().empty());
    EXPECT_TRUE(Contains(run_->LogText(), "report error log, takes more than 10 seconds."));
    EXPECT_EQ(run_->statistics().Get("closetype"), "10");
}

}  // namespace
