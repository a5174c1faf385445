// The install session's decisions as the install manager reports, without any window: the retry budget
// that download and install failures share, the last failure, the tray exit, the full disk's question
// and the one close type of the run.
#include "session/install_session.h"
#include "session/tests/recording_view.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/download_observer.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "install/tests/install_test_support.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_store.h"
#include "testing/logged_machine.h"
#include "testing/machine_registry.h"

namespace {

constexpr std::int32_t kMainId = 10734;
constexpr std::int32_t kDependentId = 20001;

PackageTask Task(std::int32_t id, std::int32_t kind, bool forced = true) {
    PackageTask task;
    task.productId = id;
    task.kind = kind;
    task.forced = forced;
    task.folder = u"/srv/downloads/";
    return task;
}

class InstallSessionTest : public ::testing::Test {
  protected:
    explicit InstallSessionTest(bool forkMode = false) : manager_(TestServices(statistics_, true)) {
        manager_.SetForkMode(forkMode);
    }
    // The session reports its analytics events on the reporter's worker, which ends with the test.
    ~InstallSessionTest() override { ShutdownAnalytics(); }

    void Start(SessionServices services = {}) {
        session_.emplace(manager_, catalogue_, view_, std::move(services));
    }
    std::string ClosedAs() const { return statistics_.Get("closetype"); }

    LoggedMachine machine_;
    StatStore statistics_;
    KivMgr manager_;
    LangCatalog catalogue_;
    RecordingView view_;
    std::optional<InstallSession> session_;
};

TEST_F(InstallSessionTest, FailuresShareOneBudgetAndTheLastOneDecidesByWhatCameBefore) {
    using Failure = std::function<void(InstallSession&)>;
    const Failure download = [](InstallSession& s) { s.OnFinished(Task(kMainId, kKindProduct), 5); };
    const Failure install = [](InstallSession& s) { s.OnInstall(Task(kMainId, kKindProduct), 1); };
    const struct {
        const char* what;
        std::vector<Failure> failures;  // nine in all: eight retries, then the last
        bool trayExit;
        bool forkMode;
        int failurePages;
        std::string closeType;
        int endRuns;
    } cases[] = {
        {"downloads", std::vector<Failure>(9, download), false, false, 1, "", 0},
        {"installs", std::vector<Failure>(9, install), false, false, 1, "", 0},
        {"both kinds",
         {download, install, download, install, download, install, download, install, download},
         false,
         false,
         1,
         "",
         0},
        {"after a tray exit", std::vector<Failure>(9, install), true, false, 0, "1", 1},
        {"fork instance", std::vector<Failure>(9, download), false, true, 0, "8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        statistics_.SetText("closetype", u"");
        view_.failurePages = 0;
        view_.ForgetState();
        const int endRunsBefore = view_.EndRuns();
        manager_.SetForkMode(c.forkMode);
        Start();
        if (c.trayExit) {
            session_->ArmTrayExit();
        }
        for (std::size_t i = 0; i + 1 < c.failures.size(); ++i) {
            c.failures[i](*session_);
        }
        EXPECT_EQ(session_->RetryCount(), InstallSession::kRetryBudget);
        EXPECT_EQ(session_->TakeRetries(), std::vector<std::int32_t>(8, kMainId));
        EXPECT_EQ(view_.failurePages, 0);
        c.failures.back()(*session_);
        if (c.failurePages > 0) {
            ASSERT_TRUE(view_.RunQueued());
        }
        EXPECT_EQ(view_.failurePages, c.failurePages);
        EXPECT_EQ(ClosedAs(), c.closeType);
        EXPECT_EQ(view_.EndRuns() - endRunsBefore, c.endRuns);
        EXPECT_TRUE(session_->TakeRetries().empty());
        if (c.failurePages > 0) {
            // The desktop's close on the failure page closes the run.
            session_->CloseFromOutside();
            EXPECT_EQ(ClosedAs(), "2");
        }
        session_.reset();
    }
}

TEST_F(InstallSessionTest, TheFirstClosingPathNamesTheClose) {
    Start();
    // A dependent's cancellation closes nothing; the product's closes the run as cancelled.
    session_->OnFinished(Task(kDependentId, kKindDependent), kResultCancelled);
    EXPECT_EQ(view_.EndRuns(), 0);
    session_->RequestClose(CloseType::kTrayExit);
    // Closing stops the downloads, and the product's cancellation comes after.
    session_->OnFinished(Task(kMainId, kKindProduct), kResultCancelled);
    EXPECT_EQ(ClosedAs(), "1");
    EXPECT_EQ(view_.EndRuns(), 2);

    session_.reset();
    statistics_.SetText("closetype", u"");
    Start();
    session_->OnFinished(Task(kMainId, kKindProduct), kResultCancelled);
    EXPECT_EQ(ClosedAs(), "11");
    // A close button records its type and keeps it against the cancellation that its closing causes.
    session_->SetCloseType(CloseType::kClosedOnFailurePage);
    session_->KeepCloseType();
    session_->OnFinished(Task(kMainId, kKindProduct), kResultCancelled);
    EXPECT_EQ(ClosedAs(), "9");
}

TEST_F(InstallSessionTest, ADiskFullDuringTheDownloadMovesItOrAsksTheUser) {
    std::vector<std::u16string> toolRuns;
    std::vector<std::uint64_t> searches;
    std::u16string freeFolder;
    SessionServices services;
    services.autoSelectFolder = [&](std::uint64_t bytes) {
        searches.push_back(bytes);
        return freeFolder;
    };
    services.diskUsageTool = [&](const std::u16string& folder) {
        toolRuns.push_back(folder);
        return std::optional<int>(0);
    };
    Start(services);

    // Another disk has room: the download goes there, nobody is asked.
    freeFolder = u"/mnt/big/Velmora/Download/";
    session_->OnFinished(Task(kMainId, kKindProduct), kResultDiskFull);
    EXPECT_EQ(searches.size(), 1u);
    EXPECT_TRUE(view_.questions.empty());

    // No disk has room: the engine's thread waits for the user's answer; "clean disk" runs the tool on
    // the download's folder, a closed box runs nothing.
    freeFolder.clear();
    for (const Answer answer : {Answer::kFirst, Answer::kClosed}) {
        view_.answers = {answer};
        std::thread engine([&] { session_->OnFinished(Task(kMainId, kKindProduct), kResultDiskFull); });
        ASSERT_TRUE(view_.RunQueued());
        engine.join();
    }
    ASSERT_EQ(view_.questions.size(), 2u);
    EXPECT_EQ(view_.questions[0].kind, MessageKind::kWarning);
    EXPECT_EQ(view_.questions[0].title, u"install_error");
    EXPECT_EQ(view_.questions[0].text, u"not_enough_disk_space");
    EXPECT_EQ(view_.questions[0].firstButton, u"clean_disk");
    EXPECT_EQ(view_.questions[0].secondButton, u"");
    EXPECT_EQ(toolRuns, std::vector<std::u16string>{u"/srv/downloads/"});
    // Each full disk was a failure of its own: three retries granted.
    EXPECT_EQ(session_->RetryCount(), 3);

    // A closing run ends the wait: the question is never answered.
    std::thread engine([&] { session_->OnFinished(Task(kMainId, kKindProduct), kResultDiskFull); });
    session_->Stop();
    engine.join();
    EXPECT_EQ(toolRuns.size(), 1u);
}

TEST_F(InstallSessionTest, AnOptionalInstallerThatFailsLastIsOnlyRecorded) {
    Start();
    for (int i = 0; i < InstallSession::kRetryBudget; ++i) {
        session_->OnInstall(Task(kMainId, kKindProduct), 1);
    }
    session_->OnInstall(Task(kDependentId, kKindDependent, false), 7);
    EXPECT_TRUE(view_.NothingQueued());
    EXPECT_EQ(view_.failurePages, 0);
    EXPECT_EQ(view_.EndRuns(), 0);
    EXPECT_EQ(ClosedAs(), "");
}

TEST_F(InstallSessionTest, TheDownloadPercentFollowsTheManagersSums) {
    Start();
    EXPECT_EQ(session_->DownloadPercent(), 0);
    session_->OnDownloadProgress(1000, 500, 2, 2);
    EXPECT_EQ(session_->DownloadPercent(), 35);
    EXPECT_EQ(statistics_.Get("downgrogress"), "35");
    session_->OnDownloadProgress(0, 0, 0, 0);  // nothing to go by: the figure stays
    EXPECT_EQ(session_->DownloadPercent(), 35);
}

}  // namespace

namespace {

TEST_F(InstallSessionTest, TheProgressClockSimulatesTheInstallationUnlessABoxIsOpen) {
    manager_.UpdateEffective([](EffectiveValues& values) { values.installSeconds = 30; });
    Start();
    session_->OnDownloadProgress(100, 100, 1, 1);  // 70: the whole download's share
    EXPECT_EQ(session_->Tick(false).shown, 71);
    EXPECT_EQ(session_->Tick(true).shown, 71);  // a box open: the installation waits for the answer
    ProgressState state = session_->Tick(false);
    EXPECT_EQ(state.shown, 72);
    EXPECT_FALSE(state.installing);
    for (int i = 0; i < 30; ++i) {
        state = session_->Tick(false);
    }
    EXPECT_EQ(state.shown, 98);  // the simulation stops short of the end
    EXPECT_TRUE(state.installing);
    EXPECT_EQ(state.installerPercent, 0);
    session_->OnInstallerProgress(120);  // no percentage: ignored
    EXPECT_EQ(session_->Tick(false).installerPercent, 0);
    session_->OnInstallerProgress(40);
    state = session_->Tick(false);
    EXPECT_EQ(state.installerPercent, 94);
    EXPECT_EQ(state.highest, 98);
    EXPECT_EQ(session_->HighestShown(), 98);
}

}  // namespace

namespace {

TEST_F(InstallSessionTest, AnActionAfterTheStartUpWorkRunsAtOnceWhenNoneRuns) {
    Start();
    bool ran = false;
    EXPECT_TRUE(session_->WhenPrepared(std::chrono::milliseconds(5000), [&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(view_.NothingQueued());
}

TEST_F(InstallSessionTest, TheInstallWorkerRunsOnceAndEndsWhenEverythingIsInstalled) {
    Start();
    // No task: every kind is installed at once.
    session_->StartInstalling();
    session_->StartInstalling();
    ASSERT_TRUE(view_.RunUntil([&] { return view_.succeeded.load() == 1; }));
    session_->Detach();
    EXPECT_EQ(view_.succeeded.load(), 1);

    // A stopped session starts no worker.
    session_.reset();
    Start();
    session_->Stop();
    session_->StartInstalling();
    session_->Detach();
    EXPECT_TRUE(view_.NothingQueued());
    EXPECT_EQ(view_.succeeded.load(), 1);
}

}  // namespace

namespace {

// The install click's flow and the pages' closing commands, each path with the questions asked (by their
// texts' item names), the pages the view was told, whether the downloads started, and the close type
// that a closing command then records. No server: the run has no task, so an install that starts goes
// through the progress page to the finish page at once.
TEST_F(InstallSessionTest, TheInstallClicksFlowAsksWhatEachPathNeedsAndClosesAsThePageSays) {
    const std::u16string productKey = u"Software\\Velmora\\Velmora Lumio";
    // The installed product's program, running.
    const std::string exe = machine_.Folder("product") + "/lumio";
    WriteFileBytes(exe, ReadFileBytes("/bin/sleep"));
    ASSERT_EQ(::chmod(exe.c_str(), 0700), 0);
    pid_t running = 0;
    char arg0[] = "lumio";
    char arg1[] = "60";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawn(&running, exe.c_str(), nullptr, nullptr, argv, environ), 0);

    using Command = std::function<void(InstallSession&)>;
    const Command closeButton = [](InstallSession& s) { s.CloseFromControls(); };
    const Command desktopClose = [](InstallSession& s) { s.CloseFromOutside(); };
    const Command interrupt = [](InstallSession& s) { s.Interrupt(); };
    const Command trayExit = [](InstallSession& s) { s.TrayExit(); };
    const Command launch = [](InstallSession& s) { s.Launch(); };
    // The folders of a row, on the row's own machine: one that can be made, and one that cannot (its
    // parent is a file).
    enum class Folder { kWritable, kBlocked };
    const struct {
        const char* what;
        bool agreed;
        Folder folder;
        std::u16string installedVersion;  // registered before the click; empty: not installed
        bool productRuns;
        std::deque<Answer> answers;
        bool picksAnother;  // the picker's answer: another folder, else cancelled
        std::vector<std::u16string> asked;
        bool started;
        Command then;
        std::vector<std::u16string> askedThen;
        std::string closeType;
    } flows[] = {
        {"agreed, at once", true, Folder::kWritable, u"", false, {}, false, {}, true, launch, {}, "0"},
        {"agreed, at once, the desktop closes the finish page",
         true,
         Folder::kWritable,
         u"",
         false,
         {},
         false,
         {},
         true,
         desktopClose,
         {},
         "2"},
        {"agreement refused, then closed on the start page",
         false,
         Folder::kWritable,
         u"",
         false,
         {Answer::kSecond, Answer::kFirst},
         false,
         {u"privacy_wnd_tip"},
         false,
         closeButton,
         {u"tipmsg_close"},
         "3"},
        {"agreed in the box, closed on the finish page",
         false,
         Folder::kWritable,
         u"",
         false,
         {Answer::kFirst},
         false,
         {u"privacy_wnd_tip"},
         true,
         closeButton,
         {},
         "4"},
        {"the same version installed and kept, the desktop closes",
         true,
         Folder::kWritable,
         u"5.2.0",
         false,
         {Answer::kSecond},
         false,
         {u"tipmsg_installed"},
         false,
         desktopClose,
         {},
         "2"},
        {"the same version installed again, the tray exits on the finish page",
         true,
         Folder::kWritable,
         u"5.2.0",
         false,
         {Answer::kFirst},
         false,
         {u"tipmsg_installed"},
         true,
         trayExit,
         {},
         "1"},
        {"the product runs, the terminal interrupts",
         true,
         Folder::kWritable,
         u"5.0.0",
         true,
         {Answer::kFirst, Answer::kFirst},
         false,
         {u"tipmsg_installed", u"product_is_running_tip"},
         false,
         interrupt,
         {},
         "2"},
        {"the folder cannot be made, another is picked",
         true,
         Folder::kBlocked,
         u"",
         false,
         {Answer::kFirst},
         true,
         {u"unavailable_dir_tip"},
         true,
         launch,
         {},
         "0"},
        {"the folder cannot be made, the picker is cancelled, the tray's exit is cancelled",
         true,
         Folder::kBlocked,
         u"",
         false,
         {Answer::kFirst, Answer::kSecond},
         false,
         {u"unavailable_dir_tip"},
         false,
         trayExit,
         {u"tipmsg_close"},
         ""},
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.what);
        PrivateMachine rowMachine;
        const std::string writable = rowMachine.Folder("apps");
        const std::string another = rowMachine.Folder("another");
        const std::string blocked = rowMachine.Folder("blocked") + "/file";
        WriteFileBytes(blocked, "x");
        const std::string folder = flow.folder == Folder::kWritable ? writable : blocked + "/apps";
        if (!flow.installedVersion.empty()) {
            WriteMachineDword(productKey, u"PID", 10734);
            WriteMachineString(productKey, u"InstallDate", u"20260101");
            WriteMachineString(productKey, u"Version", flow.installedVersion);
            if (flow.productRuns) {
                WriteMachineString(productKey, u"InstallName", Utf8ToWide(exe));
            }
        }
        statistics_.SetText("closetype", u"");
        manager_.UpdateState([&](InstallerState& state) {
            UseDemoProduct(state, rowMachine.Folder("work"));
            state.run.installPath.clear();
        });
        RecordingView view;
        view.answers = flow.answers;
        if (flow.picksAnother) {
            view.folders = {Utf8ToWide(another)};
        }
        SessionServices services;
        services.sendStatisticsReport = [](StatStore&) {};
        std::optional<InstallSession> session;
        session.emplace(manager_, catalogue_, view, services);

        session->ChooseAgreement(flow.agreed);
        session->SetInstallFolder(Utf8ToWide(folder));
        session->Install();
        ASSERT_TRUE(view.RunUntil([&] { return !view.flowEnds.empty(); }));
        EXPECT_EQ(view.flowEnds, std::vector<bool>{flow.started});
        std::vector<std::u16string> asked;
        for (const auto& question : view.questions) {
            asked.push_back(question.text);
        }
        EXPECT_EQ(asked, flow.asked);
        if (flow.started) {
            ASSERT_TRUE(view.RunUntil([&] { return session->Page() == KivPage::kFinish; }));
            EXPECT_EQ(view.pages, (std::vector<KivPage>{KivPage::kProgress, KivPage::kFinish}));
            const std::string installedInto = flow.picksAnother ? another : folder;
            EXPECT_EQ(manager_.State().run.installPath, Utf8ToWide(installedInto) + u"/");
            EXPECT_EQ(statistics_.Get("isjoinexp"), "1");
        } else {
            EXPECT_TRUE(view.pages.empty());
            EXPECT_EQ(session->Page(), KivPage::kStart);
        }

        const std::size_t askedBefore = view.questions.size();
        flow.then(*session);
        asked.clear();
        for (std::size_t i = askedBefore; i < view.questions.size(); ++i) {
            asked.push_back(view.questions[i].text);
        }
        EXPECT_EQ(asked, flow.askedThen);
        EXPECT_EQ(ClosedAs(), flow.closeType);
        EXPECT_EQ(view.EndRuns() > 0, !flow.closeType.empty());
        session.reset();
    }
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

}  // namespace
