// What the install manager's notifications do to the window: the retry budget shared by download and
// installer failures, the failure page, a cancelled download, a full disk, a tray exit during the
// download, and the close types that the statistics report carries to the emulator.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "foundation/text_convert.h"
#include "kiv_window_message.h"
#include "ui/window/tests/window_test_support.h"
#include "ui/window/window_messages.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A download that never ends by itself: the CDN sends the headers and then nothing.
WindowRunOptions StalledDownload() {
    WindowRunOptions options;
    options.cdnBehaviour = R"("stall":{"after_bytes":0,"seconds":600})";
    return options;
}

class OutcomeTest : public ::testing::Test {
  protected:
    void Start(const WindowRunOptions& options) {
        run_ = std::make_unique<WindowRun>(options);
        ASSERT_TRUE(run_->ok());
        ASSERT_TRUE(run_->RunUntil([&] { return run_->window().Prepared(); }));
    }
    // Presses install and waits for the progress page.
    void Install() {
        ASSERT_TRUE(run_->Install());
        ASSERT_TRUE(run_->RunUntil([&] { return window().Page() == KivPage::kProgress; }));
    }
    KivWnd& window() { return run_->window(); }
    PackageTask Task(std::int32_t id) {
        PackageTask task;
        EXPECT_TRUE(run_->manager().FindTask(id, task));
        return task;
    }
    // Runs the notifications on a thread of their own, as the download engine and the install worker do,
    // while the user-interface loop goes on.
    void FromEngine(const std::function<void()>& notify) {
        std::atomic<bool> done{false};
        std::thread engine([&] {
            notify();
            done = true;
        });
        EXPECT_TRUE(run_->RunUntil([&] { return done.load(); }));
        engine.join();
        run_->driver().Settle();
    }
    // The close type of the statistics report that the emulator received.
    std::string ReportedCloseType() {
        const auto reports = run_->StatisticsReports(1);
        if (reports.empty()) {
            return "<no report>";
        }
        const auto at = reports.back().find("\"closetype\":\"");
        return at == std::string::npos
                   ? "<none>"
                   : reports.back().substr(at + 13, reports.back().find('"', at + 13) - at - 13);
    }

    std::unique_ptr<WindowRun> run_;
};

TEST_F(OutcomeTest, NineDownloadFailuresGrantEightRetriesAndShowTheFailurePage) {
    WindowRunOptions options;
    options.cdnBehaviour = R"("error":{"status":503,"first":-1})";
    Start(options);
    Install();
    ASSERT_TRUE(run_->RunUntil([&] { return window().Page() == KivPage::kFailure; }, 120));
    EXPECT_EQ(window().RetryCount(), 8);
    const std::string log = run_->LogText();
    EXPECT_TRUE(Contains(log, "KivWnd OnFinished, retry=[8]."));
    EXPECT_FALSE(Contains(log, "retry=[9]"));
    EXPECT_TRUE(Contains(log, "KivWnd OnFinished, last retry failed!"));
    EXPECT_TRUE(Contains(log, "KivWnd Install, retry down task, task_id=[10734]"));
    EXPECT_EQ(Task(10734).downloadAttempts, 8);
    EXPECT_TRUE(run_->Shown(u"lay_failed"));
    EXPECT_FALSE(run_->Shown(u"lay_download"));
    EXPECT_FALSE(window().Mask()->IsWindowVisible());
    EXPECT_EQ(run_->desktop().TaskbarOf(window().Handle()).state, TaskbarState::kError);

    // The failure page's close button: close type 9 in the report.
    ASSERT_TRUE(run_->driver().Click(window(), u"btn_close"));
    ASSERT_TRUE(run_->RunUntilClosed());
    EXPECT_EQ(ReportedCloseType(), "9");
}

TEST_F(OutcomeTest, DownloadAndInstallerFailuresShareTheBudget) {
    Start(StalledDownload());
    Install();
    const PackageTask task = Task(10734);
    FromEngine([&] {
        for (int i = 0; i < 3; ++i) {
            window().Session().OnFinished(task, 5);
        }
        for (int i = 0; i < 5; ++i) {
            window().Session().OnInstall(task, 1);
        }
    });
    // Eight retries granted: three for the download, five for the installer.
    EXPECT_EQ(window().RetryCount(), 8);
    EXPECT_EQ(Task(10734).downloadAttempts, 3 + 5);
    EXPECT_EQ(Task(10734).installAttempts, 5);
    EXPECT_EQ(window().Page(), KivPage::kProgress);
    // The next failure finds the budget spent.
    FromEngine([&] { window().Session().OnInstall(task, 1); });
    EXPECT_TRUE(run_->RunUntil([&] { return window().Page() == KivPage::kFailure; }));
    EXPECT_TRUE(Contains(run_->LogText(), "KivWnd OnInstall, last retry failed!"));

    // The re-download button: the package page, close type 8, the window stays.
    ASSERT_TRUE(run_->driver().Click(window(), u"btn_download_pkg"));
    EXPECT_EQ(run_->statistics().Get("closetype"), "8");
    EXPECT_FALSE(run_->Quit());
}

TEST_F(OutcomeTest, AnOptionalTasksLastInstallerFailureIsOnlyNoted) {
    Start(StalledDownload());
    Install();
    PackageTask optional = Task(10734);
    optional.productId = 20001;
    optional.kind = kKindDependent;
    optional.forced = false;
    FromEngine([&] {
        for (int i = 0; i < 9; ++i) {
            window().Session().OnInstall(optional, 7);
        }
    });
    EXPECT_EQ(window().Page(), KivPage::kProgress);
    EXPECT_EQ(run_->statistics().BindTasks().at(20001).installFailure, 7);
}

TEST_F(OutcomeTest, ACancelledDownloadOfTheProductEndsTheRunButNotOfADependent) {
    Start(StalledDownload());
    Install();
    PackageTask dependent = Task(10734);
    dependent.kind = kKindDependent;
    FromEngine([&] { window().Session().OnFinished(dependent, 13); });
    EXPECT_FALSE(window().Stopping());
    EXPECT_EQ(window().RetryCount(), 0);
    FromEngine([&] { window().Session().OnFinished(Task(10734), 13); });
    ASSERT_TRUE(run_->RunUntilClosed());
    EXPECT_TRUE(Contains(run_->LogText(), "user cancel download, close."));
    EXPECT_EQ(ReportedCloseType(), "11");
}

TEST_F(OutcomeTest, AFullDiskMovesTheDownloadToAnotherDiskWithRoom) {
    WindowRunOptions options = StalledDownload();
    TempDir spare;
    const std::string other = spare.path() + "/other disk";
    options.drives = {other + "/"};
    Start(options);
    Install();
    FromEngine([&] { window().Session().OnFinished(Task(10734), 10); });
    EXPECT_EQ(WideToUtf8(Task(10734).folder), other + "/Velmora/Download/10734/");
    EXPECT_TRUE(
        Contains(run_->LogText(), "downloading, change save folder=[" + other + "/Velmora/Download/]."));
    EXPECT_EQ(window().RetryCount(), 1);
    EXPECT_TRUE(run_->BoxTexts().empty());
}

// The engine's thread waits for the user's answer on a full disk without room elsewhere, while the
// user-interface thread goes on; closing meanwhile neither waits for that thread nor leaves it waiting.
TEST_F(OutcomeTest, AFullDiskQuestionFromTheEngineThreadNeverDeadlocksWithClosing) {
    Start(StalledDownload());
    Install();
    run_->diskTool().Install(0);
    // Answered: the disk tool runs for the task's folder, on the engine's thread.
    run_->AnswerBoxes({u"btn_ok"});
    std::atomic<bool> returned{false};
    std::thread engine([&] {
        window().Session().OnFinished(Task(10734), 10);
        returned = true;
    });
    ASSERT_TRUE(run_->RunUntil([&] { return run_->diskTool().Folders().size() == 1; }));
    engine.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(window().RetryCount(), 1);
    EXPECT_TRUE(Contains(run_->LogText(), "downloading, call clean_mgr, ret=[0]."));

    // Unanswered: the tray exit closes the window while the box is open.
    std::thread waiting([&] { window().Session().OnFinished(Task(10734), 10); });
    ASSERT_TRUE(run_->RunUntil([&] { return run_->BoxTexts().size() == 2; }));
    ASSERT_TRUE(window().PostWindowMessage(kMsgCommand, kTrayExitCommand));
    ASSERT_TRUE(window().PostWindowMessage(kMsgClose));
    ASSERT_TRUE(run_->RunUntilClosed());
    waiting.join();
    EXPECT_TRUE(Contains(run_->LogText(), "downloading, close not enough disk space tip."));
}

TEST_F(OutcomeTest, ATrayExitDuringTheDownloadHidesTheWindowUntilTheBudgetIsSpent) {
    Start(StalledDownload());
    Install();
    // The progress page's minimise button is the mask's.
    ASSERT_TRUE(run_->driver().Click(*window().Mask(), u"btn_minimal"));
    EXPECT_EQ(run_->desktop().TrayIcons().count(kTrayIconId), 1u);
    EXPECT_FALSE(window().Mask()->IsWindowVisible());
    EXPECT_FALSE(window().IsWindowVisible());
    // The menu's exit: the icon goes, the window stays hidden, the work goes on.
    ASSERT_TRUE(run_->desktop().ChooseTrayCommand(run_->ui(), kTrayIconId, kTrayExitCommand));
    run_->driver().Settle();
    EXPECT_TRUE(run_->desktop().TrayIcons().empty());
    EXPECT_FALSE(window().IsWindowVisible());
    EXPECT_FALSE(window().Stopping());
    const PackageTask task = Task(10734);
    FromEngine([&] {
        for (int i = 0; i < 9; ++i) {
            window().Session().OnFinished(task, 5);
        }
    });
    ASSERT_TRUE(run_->RunUntilClosed());
    EXPECT_TRUE(Contains(run_->LogText(), "KivWnd OnFinished, tray exit."));
    EXPECT_NE(window().Page(), KivPage::kFailure);
    EXPECT_EQ(ReportedCloseType(), "1");
}

// The tray's exit on the start page asks first; answered Cancel, the run goes on as if it had never been
// chosen: the download's last failure shows the failure page instead of ending the process.
TEST_F(OutcomeTest, ATrayExitCancelledOnTheStartPageLeavesTheFailurePageToTheLastFailure) {
    Start(StalledDownload());
    run_->AnswerBoxes({u"btn_cancel"});
    ASSERT_TRUE(window().PostWindowMessage(kMsgCommand, kTrayExitCommand));
    ASSERT_TRUE(run_->RunUntil([&] { return run_->BoxTexts().size() == 1; }));
    run_->driver().Settle();
    EXPECT_FALSE(window().Stopping());
    Install();
    const PackageTask task = Task(10734);
    FromEngine([&] {
        for (int i = 0; i < 9; ++i) {
            window().Session().OnFinished(task, 5);
        }
    });
    ASSERT_TRUE(run_->RunUntil([&] { return window().Page() == KivPage::kFailure; }));
    EXPECT_FALSE(run_->Quit());
    EXPECT_FALSE(Contains(run_->LogText(), "KivWnd OnFinished, tray exit."));
    EXPECT_TRUE(run_->Shown(u"lay_failed"));
}

// A tray exit while the product still downloads ends the run at the next spent budget; closing stops the
// download, and its cancellation, arriving before the report goes out, leaves the close type alone.
TEST_F(OutcomeTest, TheStoppedDownloadsCancellationKeepsTheTrayExitsCloseType) {
    struct Case {
        const char* name;
        std::function<void(KivWnd&, const PackageTask&)> fail;
    };
    const Case cases[] = {
        {"download failures",
         [](KivWnd& window, const PackageTask& task) { window.Session().OnFinished(task, 5); }},
        {"installer failures",
         [](KivWnd& window, const PackageTask& task) { window.Session().OnInstall(task, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRunOptions options = StalledDownload();
        // The stopped product download's cancellation arrives, from the engine's thread, just before the
        // report leaves (when it arrives on its own depends on where the engine's task was).
        options.beforeStatisticsReport = [this] {
            std::thread engine([this] { window().Session().OnFinished(Task(10734), 13); });
            engine.join();
        };
        Start(options);
        Install();
        ASSERT_TRUE(window().PostWindowMessage(kMsgCommand, kTrayExitCommand));
        run_->driver().Settle();
        const PackageTask task = Task(10734);
        FromEngine([&] {
            for (int i = 0; i < 9; ++i) {
                c.fail(window(), task);
            }
        });
        ASSERT_TRUE(run_->RunUntilClosed());
        EXPECT_TRUE(Contains(run_->LogText(), "user cancel download, close."));
        EXPECT_EQ(ReportedCloseType(), "1");
        run_.reset();
    }
}

TEST_F(OutcomeTest, TheSystemCloseHidesTheProgressPageAndClosesTheOthers) {
    Start(StalledDownload());
    window().CloseRequested();
    ASSERT_TRUE(run_->RunUntilClosed());
    EXPECT_EQ(run_->statistics().Get("closetype"), "2");

    Start(StalledDownload());
    Install();
    window().CloseRequested();
    run_->driver().Settle();
    EXPECT_FALSE(run_->Quit());
    EXPECT_FALSE(window().IsWindowVisible());
}

}  // namespace
