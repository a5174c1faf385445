// The install manager without downloads: what each event of the download engine changes, the retry and
// install rules that do not need a package, the run's figures, and the own version.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "install/tests/install_test_support.h"
#include "platform/folders.h"
#include "testing/logged_machine.h"

namespace {

constexpr std::int32_t kMainId = 10734;
constexpr std::int32_t kOptionalId = 20001;
constexpr std::int32_t kForcedId = 20002;

class KivMgrTest : public ::testing::Test {
  protected:
    KivMgrTest() : manager_(ClockedServices()) {
        window_ = std::make_unique<RetryingWindow>(manager_);
        manager_.SetNotifyHandler(window_.get());
        InstallerState state = manager_.State();
        UseDemoProduct(state, machine_.Folder("work"));
        ProductConfig& product = state.product;
        // Nothing listens there: the package size query gives 0.
        product.downurl.url = u"http://127.0.0.1:9/lumio.run";
        DependentItem optional;
        optional.productId = u"20001";
        optional.urlDown = u"http://127.0.0.1:9/optional.run";
        optional.md5 = u"0123456789ABCDEF0123456789ABCDEF";
        optional.forceInstall = u"false";
        DependentItem forced = optional;
        forced.productId = u"20002";
        forced.forceInstall = u"true";
        forced.urlDown = u"http://127.0.0.1:9/forced.run";
        product.dependents = {optional, forced};
        manager_.UpdateState([&](InstallerState& current) { current = state; });
        manager_.BuildProductAndDepentTask();
    }

    PackageTask Task(std::int32_t id) const {
        PackageTask task;
        EXPECT_TRUE(manager_.FindTask(id, task)) << id;
        return task;
    }

    // The manager reads the time from the test's clock, which moves only when the test moves it.
    KivMgrServices ClockedServices() {
        KivMgrServices services = TestServices(statistics_, false);
        services.now = [this] { return clock_.load(); };
        return services;
    }

    LoggedMachine machine_;
    StatStore statistics_;
    std::atomic<std::int64_t> clock_{1'700'000'000};
    // Outlives the manager, whose engine may still report while it stops.
    std::unique_ptr<RetryingWindow> window_;
    KivMgr manager_;
};

TEST_F(KivMgrTest, DownloadEventsUpdateTheTaskAndTheStatistics) {
    ns_TOV::IDownloaderManagerCallBack& engine = manager_;
    engine.OnDownloadStarted(kMainId);
    EXPECT_EQ(Task(kMainId).downloadState, kStateRunning);
    EXPECT_GT(Task(kMainId).downloadStart, 0);
    engine.OnFileName(kMainId, u"lumio.run");
    EXPECT_EQ(Task(kMainId).installerPath, manager_.State().configFolder + u"10734/lumio.run");
    manager_.SetTaskFolder(kMainId, u"/srv/elsewhere/");
    engine.OnFileName(kMainId, u"lumio.run");
    EXPECT_EQ(Task(kMainId).installerPath, u"/srv/elsewhere/10734/lumio.run");
    engine.OnFileSize(kMainId, 1000);
    engine.OnProgress(kMainId, 400, 1000, 50);
    EXPECT_EQ(Task(kMainId).doneBytes, 400);
    EXPECT_EQ(Task(kMainId).speed, 50);
    EXPECT_EQ(window_->ProgressReports(), 1);
    engine.OnCdnAddress(kMainId, "127.0.0.2");
    engine.OnCdnAddress(kMainId, "127.0.0.2");
    EXPECT_EQ(statistics_.CdnIps().at(u"127.0.0.2"), 2U);
    engine.OnRetryTips(kMainId, 3);
    EXPECT_EQ(statistics_.Get("retrytips"), "3");
    EXPECT_EQ(Task(kMainId).retryTips, 3);
    engine.OnFileMd5(kMainId, "ABCDEF");
    EXPECT_EQ(statistics_.Get("downpackagemd5"), "ABCDEF");
    EXPECT_EQ(statistics_.Get("filemd5_10734"), "ABCDEF");
    engine.OnMd5Matched(kMainId);
    EXPECT_EQ(statistics_.Get("matchmd5_10734"), "1");
    EXPECT_TRUE(manager_.IsMd5Matched(kMainId));
    engine.OnPackageOptionFailed(kMainId, 3, 28);
    EXPECT_EQ(statistics_.Get("pkg_opt_failed_10734"), "3-28");
    engine.OnGetPackageInfoFailed(kMainId, 2);
    EXPECT_EQ(statistics_.Get("get_pkg_info_failed_10734"), "2");
    engine.OnClearDnsCache(kMainId, 1);
    EXPECT_EQ(statistics_.Get("clear_dns_cache_10734"), "1");
    const std::string log = machine_.Log().Text();
    EXPECT_NE(log.find(TestLog::Line("[INFO] %d - get pkg info failed! task_id=[%d], err=[%d].", kMainId, 2)),
              std::string::npos);
    EXPECT_NE(log.find(TestLog::Line("[INFO] %d - clear dns cache, task_id=[%d], err=[%d].", kMainId, 1)),
              std::string::npos);
    // Events of tasks the manager does not have change nothing.
    engine.OnDownloadSucceeded(999);
    engine.OnDownloadFailed(999, 5);
    EXPECT_TRUE(window_->FinishedTasks().empty());
}

TEST_F(KivMgrTest, OnlyForcedTasksReportTheirDownloadFailure) {
    ns_TOV::IDownloaderManagerCallBack& engine = manager_;
    engine.OnDownloadFailed(kOptionalId, 5);
    engine.OnDownloadFailed(kForcedId, 5);
    engine.OnDownloadFailed(kMainId, 11);
    const auto finished = window_->FinishedTasks();
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished[0].code, 0);
    EXPECT_EQ(finished[1].code, 5);
    EXPECT_EQ(finished[2].code, 11);
    EXPECT_EQ(statistics_.BindTasks().at(kOptionalId).downloadFailure, 5);
    EXPECT_EQ(Task(kOptionalId).downloadState, kStateFailed);
    EXPECT_EQ(Task(kOptionalId).downloadError, 5);
    // The optional dependent counts as done, the forced one does not.
    EXPECT_FALSE(manager_.InstallTask(kKindDependent));
    EXPECT_TRUE(manager_.InstallTask(kKindDotNet));
}

TEST_F(KivMgrTest, OptionalDependentFailureLetsTheRestInstall) {
    ns_TOV::IDownloaderManagerCallBack& engine = manager_;
    engine.OnDownloadFailed(kOptionalId, 5);
    PackageTask forced = Task(kForcedId);
    EXPECT_TRUE(forced.forced);
    EXPECT_FALSE(Task(kOptionalId).forced);
    // A retry makes the optional dependent count like a forced one, and its MD5 test stays.
    manager_.RetryTask(kOptionalId);
    const PackageTask retried = Task(kOptionalId);
    EXPECT_TRUE(retried.forced);
    // The new download may already have started on the engine's thread; it cannot have failed yet (its
    // attempts are a second apart).
    EXPECT_TRUE(retried.downloadState == kStateNone || retried.downloadState == kStateRunning)
        << retried.downloadState;
    EXPECT_EQ(retried.downloadError, 0);
    EXPECT_EQ(retried.md5List, u"0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(statistics_.CdnUrls().at(u"http://127.0.0.1:9/optional.run"), 1U);
    manager_.StopAllTasks();
}

TEST_F(KivMgrTest, StartingTheDownloadsMarksTheRunForResuming) {
    EXPECT_EQ(manager_.State().run.status, u"0");
    manager_.StartDownTask(kKindDotNet);  // no such task
    EXPECT_EQ(manager_.State().run.status, u"1");
    EXPECT_TRUE(statistics_.CdnUrls().empty());
    manager_.StartDownTask(kKindDependent);
    EXPECT_EQ(statistics_.CdnUrls().size(), 2U);
    manager_.StopAllTasks();
}

TEST_F(KivMgrTest, RunFiguresCountAStartedDownloadUpToNow) {
    ns_TOV::IDownloaderManagerCallBack& engine = manager_;
    EXPECT_TRUE(manager_.CollectStatistics());
    EXPECT_EQ(statistics_.Get("downtime"), "0");
    engine.OnDownloadStarted(kMainId);
    engine.OnProgress(kMainId, 4000, 8000, 10);
    clock_ += 2;
    ASSERT_TRUE(manager_.CollectStatistics());
    EXPECT_EQ(statistics_.Get("downtime"), "2");
    EXPECT_EQ(statistics_.Get("installtime"), "0");
    EXPECT_EQ(statistics_.Get("downstatus"), "1");
    EXPECT_EQ(statistics_.Get("packagesize"), "8000");
    // The bytes done so far over the seconds the download has run.
    EXPECT_EQ(statistics_.Get("downspeed"), "2000");
}

TEST_F(KivMgrTest, InstallerCommandLines) {
    InstallerState state = manager_.State();
    state.run.installPath = u"/srv/apps/";
    // The optional dependent is the product to start; the forced one is neither that nor the companion.
    state.product.startupProduct = u"20001";
    state.product.dependents[0].productName = u"Optional";
    state.product.dependents[1].productInstallArg = u"k=v";
    KivMgr other(TestServices(statistics_, false));
    other.UpdateState([&](InstallerState& current) { current = state; });
    other.SetMainWindow(0xBEEF);
    other.BuildProductAndDepentTask();
    other.BuildInstallPara({u"it"});
    PackageTask main;
    PackageTask optional;
    PackageTask forced;
    ASSERT_TRUE(other.FindTask(kMainId, main));
    ASSERT_TRUE(other.FindTask(kOptionalId, optional));
    ASSERT_TRUE(other.FindTask(kForcedId, forced));
    const std::u16string log = u" /LOG=\"" + TempFolder() + u"KIV-";
    EXPECT_EQ(main.installFolder, u"/srv/apps/Velmora/Optional/");
    EXPECT_EQ(main.installerParams, u"/VERYSILENT /NOPAGE /LANG=it" + log +
                                        u"Velmora Lumio.log\" /installpath: \"/srv/apps/Velmora/Optional/\" "
                                        u"/DIR=\"/srv/apps/Velmora/Optional/\" /KIVWIN=BEEF /PID=10734");
    EXPECT_EQ(optional.installerParams,
              u"/VERYSILENT /NOPAGE /LANG=it" + log +
                  u"Optional.log\" /KIVWIN=BEEF /PID=20001 /installpath: "
                  u"\"/srv/apps/Velmora/Optional/\" /DIR=\"/srv/apps/Velmora/Optional/\"");
    EXPECT_EQ(forced.installerParams, u"/VERYSILENT /NOPAGE /LANG=it" + log +
                                          u".log\" /KIVWIN=BEEF /PID=20002 /TOKEN_PRODUCTINSTALL_ARG=k=v");
    EXPECT_TRUE(forced.installFolder.empty());
    EXPECT_EQ(statistics_.Get("token"), "k=v");
    EXPECT_EQ(other.InstallerLogPath(), TempFolder() + u"KIV-Velmora Lumio.log");

    // Without a startup dependent, a main product that is not started gets an empty folder.
    KivMgr third(TestServices(statistics_, false));
    third.UpdateState([&](InstallerState& current) { current = state; });
    third.UpdateState([](InstallerState& current) { current.product.startupProduct = u"99"; });
    third.SetMainWindow(0xBEEF);
    third.BuildProductAndDepentTask();
    third.BuildInstallPara({u"de"});
    ASSERT_TRUE(third.FindTask(kMainId, main));
    EXPECT_NE(main.installerParams.find(u" /installpath: \"\" /DIR=\"\" /KIVWIN=BEEF"), std::u16string::npos);
}

TEST(KivOwnVersion, FourOrThreeParts) {
    EXPECT_EQ(KivOwnVersion(true, [] { return std::u16string(u"1.2.3.4"); }), u"1.2.3.4");
    EXPECT_EQ(KivOwnVersion(false, [] { return std::u16string(u"1.2.3.4"); }), u"1.2.3");
    EXPECT_EQ(KivOwnVersion(true, [] { return std::u16string(); }), u"3.0.5");
    EXPECT_EQ(KivOwnVersion(false, [] { return std::u16string(); }), u"3.0.5");
}

TEST(KivMgrWithoutTasks, CollectsNothing) {
    StatStore statistics;
    KivMgr manager(TestServices(statistics, false));
    EXPECT_FALSE(manager.CollectStatistics());
    EXPECT_TRUE(manager.InstallTask(kKindProduct));
}

}  // namespace

namespace {

// The window writes the user's choices on its own thread while a worker builds the command lines and
// starts the downloads, and the engine's threads report on the tasks: the thread sanitizer build finds
// any read of the choices that is not guarded.
TEST_F(KivMgrTest, ChoicesWrittenByTheWindowWhileWorkersAndTheEngineReadThem) {
    std::atomic<bool> done{false};
    std::thread window([&] {
        for (int i = 0; !done.load(); ++i) {
            manager_.UpdateState([i](InstallerState& state) {
                state.run.installPath = i % 2 == 0 ? u"/srv/a/" : u"/srv/bb/";
                state.run.selectLang = i % 2 == 0 ? u"Italiano" : u"English";
                state.run.agreeExtInstall = i % 3 == 0 ? u"" : u"1";
            });
            std::this_thread::yield();
        }
    });
    std::thread worker([&] {
        for (int round = 0; round < 20; ++round) {
            manager_.BuildInstallPara({u"it"});
            manager_.ForkInstallDependents();
            manager_.UserAgreementUrl();
            manager_.CheckInstallSpace(manager_.State().run.installPath, false);
        }
        manager_.StartDownTask(kKindDependent);
        manager_.StartDownTask(kKindProduct);
    });
    worker.join();
    // The downloads from a port where nothing listens fail on the engine's threads meanwhile.
    EXPECT_TRUE(WaitUntil([&] { return Task(kOptionalId).downloadState == kStateFailed; }));
    done = true;
    window.join();
    manager_.StopAllTasks();
    const std::u16string path = manager_.State().run.installPath;
    EXPECT_TRUE(path == u"/srv/a/" || path == u"/srv/bb/");
}

}  // namespace
