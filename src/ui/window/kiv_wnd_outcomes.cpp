// How the main window takes the install manager's notifications: download progress, finished downloads
// and finished installers, with the retry budget shared by both kinds of failure, the full disk and the
// last failure. They arrive on the download engine's threads and on the install worker.
#include "download/download_observer.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/install_checks.h"
#include "install/kiv_mgr.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_store.h"
#include "ui/lang_catalog.h"
#include "ui/window/kiv_wnd.h"
#include "ui/window/progress_figures.h"
#include "ui/window/window_messages.h"

// DownloadPercent returns a negative value for figures it cannot turn into a percent, and such a
// call leaves both the stored percent and the statistic unchanged. The stored value is an atomic
// because this runs on download threads while ProgressTick reads it on the user-interface thread.
void KivWnd::OnDownloadProgress(std::int64_t totalBytes, std::int64_t doneBytes, int taskCount,
                                int activeCount) {
    const int percent = DownloadPercent(totalBytes, doneBytes, taskCount, activeCount);
    if (percent < 0) {
        return;
    }
    downloadPercent_.store(percent);
    statistics_.SetNumber("downgrogress", static_cast<std::uint32_t>(percent));
}

// Download and install failures draw on one budget, counted under retryLock_. A granted retry
// queues the task id in retryList_, where InstallWork takes it and hands it to RetryTask. Once
// retryCount_ reaches kRetryBudget, every later failure of either kind gets false, and the caller
// goes on to its last-failure path. For example, if kRetryBudget were 2, the first two failures
// are queued and the third is refused.
bool KivWnd::GrantRetry(std::int32_t taskId, bool install) {
    std::lock_guard guard(retryLock_);
    if (retryCount_ >= kRetryBudget) {
        return false;
    }
    retryList_.push_back(taskId);
    ++retryCount_;
    if (install) {
        manager_.CountInstallRetry(taskId);
        LogInfo("KivWnd OnInstall, retry=[%d].", retryCount_);
    } else {
        manager_.CountDownloadRetry(taskId);
        LogInfo("KivWnd OnFinished, retry=[%d].", retryCount_);
        statistics_.AddRemark(u"retry", Utf8ToWide(std::to_string(retryCount_)), false);
    }
    return true;
}

// The result is handled in a fixed order. A good result is ignored. A cancel closes the window
// only for the product's own task. Any other failure uses up a retry if one is left. Only after
// that does a requested tray exit close the window, or else the failure is reported and the
// failure page shown.
void KivWnd::OnFinished(const PackageTask& task, int code) {
    LogInfo("KivWnd OnFinished, result=[%d].", code);
    if (code == kResultOk) {
        return;
    }
    if (code == kResultCancelled) {
        if (task.kind == kKindProduct) {
            LogInfo("user cancel download, close.");
            RequestClose(11);
        }
        return;
    }
    // There is no return after the disk-full handling, so a full disk also uses up a retry. The
    // retried task then runs with whatever folder DiskFullWhileDownloading set for it.
    if (code == kResultDiskFull) {
        DiskFullWhileDownloading(task);
    }
    if (GrantRetry(task.productId, false)) {
        return;
    }
    if (trayExitRequested_.load()) {
        LogInfo("KivWnd OnFinished, tray exit.");
        RequestClose(1);
        return;
    }
    LogWarn("KivWnd OnFinished, last retry failed!");
    // An end stamp that is not after the start stamp gives a duration of 0, never a negative one.
    const std::int64_t duration =
        task.downloadEnd > task.downloadStart ? task.downloadEnd - task.downloadStart : 0;
    ReportDownloaderDownload(KindName(task.kind), "finish", UrlHost(task.url),
                             statistics_.Get("resumedown") == "1" ? 1 : 0, task.downloadAttempts + 1,
                             static_cast<int>(task.speed), static_cast<int>(duration), task.downloadError);
    LastRetryFailed();
}

// The first try is a folder chosen automatically for the package's size, and an empty result means
// none was found. In fork mode no box is shown. Otherwise this download thread blocks in AskUi
// until the user answers or the window stops.
void KivWnd::DiskFullWhileDownloading(const PackageTask& task) {
    const std::u16string folder = services_.autoSelectFolder(manager_.PackageSize());
    if (!folder.empty()) {
        LogInfo("downloading, change save folder=[%s].", WideToAnsi(folder).c_str());
        manager_.SetTaskFolder(task.productId, folder);
        return;
    }
    if (forkMode_) {
        return;
    }
    LogInfo("downing, show not enough disk space tip.");
    ReportPopView("install_error_disk_full");
    // The box is the user-interface thread's; this thread waits for its answer, or for the window to close.
    const auto answer = AskUi([this] {
        return ShowMessage(1, catalogue_.GetText(u"install_error"),
                           catalogue_.GetText(u"not_enough_disk_space"), catalogue_.GetText(u"clean_disk"),
                           u"");
    });
    // An empty answer means the stop flag ended the wait. It counts as a closed box, so no disk
    // tool is run.
    const int shown = answer.value_or(kAnswerClosed);
    LogInfo("downloading, show not enough disk space tip, ret=[%d].", shown);
    if (shown != kAnswerFirst) {
        LogWarn("downloading, close not enough disk space tip.");
        ReportPopClick("install_error_disk_full", "close");
        return;
    }
    LogInfo("downloading, call clean_mgr.");
    ReportPopClick("install_error_disk_full", "clean_disk");
    const auto ran = services_.diskUsageTool(task.folder);
    LogInfo("downloading, call clean_mgr, ret=[%d].", ran.value_or(-1));
}

// Fork mode closes with code 8 and shows nothing. Otherwise the failure page and the taskbar's
// error state are set on the user-interface thread, with the taskbar kept at the highest percent
// ever shown.
void KivWnd::LastRetryFailed() {
    if (forkMode_) {
        RequestClose(8);
        return;
    }
    OnUi([this] {
        RemoveTrayIcon();
        ShowWindow(true);
        CenterWindow();
        ShowFailurePage();
        Desktop().SetTaskbarProgress(*this, TaskbarState::kError, highestShown_.load());
    });
}

// A failure is ignored only when the result is kResultOk. A granted retry waits for InstallWork to
// requeue the task. Once the budget is spent, a task that is not forced only has its failure code
// stored in its bind-task statistic; only a forced task's failure reaches the failure page.
void KivWnd::OnInstall(const PackageTask& task, int result) {
    LogInfo("KivWnd OnInstall, code=[%d].", result);
    if (result == kResultOk) {
        return;
    }
    if (GrantRetry(task.productId, true)) {
        return;
    }
    if (trayExitRequested_.load()) {
        RequestClose(1);
        return;
    }
    if (!task.forced) {
        statistics_.UpdateBindTask(task.productId,
                                   [&](BindTaskStat& record) { record.installFailure = result; });
        return;
    }
    LogWarn("KivWnd OnInstall, last retry failed!");
    const std::int64_t duration =
        task.installEnd > task.installStart ? task.installEnd - task.installStart : 0;
    // An installer's retry counts as an attempt of the task too.
    ReportDownloaderInstall(KindName(task.kind), "finish", task.downloadAttempts + 1, 0,
                            static_cast<int>(duration), result);
    LastRetryFailed();
}
