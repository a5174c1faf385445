// Running the downloaded package installers, and the run's figures for the statistics report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "install/kiv_mgr.h"
#include "telemetry/installer_events.h"

namespace {

// Bytes per second over a span of seconds; 0 when the span is not positive.
int Rate(std::int64_t bytes, std::int64_t seconds) {
    // Integer division truncates: 10,000,000 bytes over 40 seconds gives 250,000.
    return seconds > 0 ? static_cast<int>(bytes / seconds) : 0;
}

// The download engine saves packages as plain files; the package is a program, for its owner only.
void MakeRunnable(const std::u16string& path) {
    // O_NOFOLLOW makes open fail on a symbolic link, so fchmod changes the file itself and never a
    // link's target; a failed open leaves the mode as it was without any report.
    const UniqueFd file(::open(WideToUtf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.valid()) {
        ::fchmod(file.get(), 0700);
    }
}

// The same rule as DownloadsDoneLocked, applied to installation: a forced task or the product
// counts only when installed, while an optional dependent that failed to download or install is
// left behind.
bool CountsAsDone(const PackageTask& task) {
    if (task.installState == kStateDone) {
        return true;
    }
    return task.kind == kKindDependent && !task.forced &&
           (task.downloadState == kStateFailed || task.installState == kStateFailed);
}

}  // namespace

// Takes the task ids from a snapshot first, so no lock is held while each installer runs; a kind
// with no tasks returns true.
bool KivMgr::InstallTask(std::int32_t kind) {
    std::vector<std::int32_t> ids;
    for (const auto& task : Tasks()) {
        if (task.kind == kind) {
            ids.push_back(task.productId);
        }
    }
    bool allDone = true;
    for (const std::int32_t id : ids) {
        InstallOne(id);
        PackageTask task;
        // A task that is no longer found does not turn the result false.
        if (FindTask(id, task) && !CountsAsDone(task)) {
            allDone = false;
        }
    }
    return allDone;
}

void KivMgr::InstallOne(std::int32_t taskId) {
    PackageTask task;
    {
        std::lock_guard guard(tasksLock_);
        auto found = std::find_if(tasks_.begin(), tasks_.end(),
                                  [&](const PackageTask& each) { return each.productId == taskId; });
        // Only a downloaded task that has never been tried runs; one that is running, done or
        // failed is skipped, and marking it running under the lock keeps a second caller from
        // running it too.
        if (found == tasks_.end() || found->downloadState != kStateDone ||
            found->installState != kStateNone) {
            return;
        }
        found->installState = kStateRunning;
        found->installStart = Now();
        task = *found;
    }
    LogInfo("KivMgr InstallTask pid: %d", taskId);
    const std::string type = KindName(task.kind);
    // Download-finish and install-begin events go out only on the first install attempt.
    if (task.installAttempts == 0) {
        const std::int64_t duration = task.downloadEnd - task.downloadStart;
        ReportDownloaderDownload(type, "finish", UrlHost(task.url), State().resumeDownload ? 1 : 0,
                                 task.downloadAttempts + 1, Rate(task.totalBytes, duration),
                                 static_cast<int>(duration), 0);
        ReportDownloaderInstall(type, "begin", 1, 0, 0, 0);
    }
    if (!task.compatLayer.empty()) {
        SetCompatLayer(task.compatLayer, task.installerPath);
    }

    if (!IsMd5Matched(taskId)) {
        // No MD5 vouched for this file: the engine took it only at the size the server announced.
        LogWarn("package runs unchecked (no MD5), task_id=[%d], size=[%lld], path=[%s].", taskId,
                static_cast<long long>(task.totalBytes), WideToAnsi(task.installerPath).c_str());
    }
    MakeRunnable(task.installerPath);
    // Blocks until the package installer exits; -1 means it could not be opened.
    const std::int32_t result = services_.runPackage(task.installerPath, task.installerParams);
    LogInfo("KivMgr InstallTask res: %d", result);

    // reported can become 0 for the framework task, so the window and the finish event see success
    // while installResult keeps the real code.
    std::int32_t reported = result;
    KivNotifyHandler* notify = nullptr;
    // Runs under the task lock through UpdateTask; task is then overwritten with the stored copy,
    // so the code below sees the final state and end time.
    const auto record = [&](PackageTask& installed) {
        installed.installResult = result;
        installed.installEnd = NowSeconds();
        if (result == 0) {
            installed.installState = kStateDone;
        } else if (installed.productId == kDotNetTaskId && installed.installAttempts > 1) {
            // The framework's installer is given up as done after two retries: the product may still run.
            installed.installState = kStateDone;
            reported = 0;
        } else {
            installed.installState = kStateFailed;
        }
    };
    // If the task vanished meanwhile, nothing is reported or notified.
    if (!UpdateTask(taskId, record, &task, &notify)) {
        return;
    }
    // On failure the package file is deleted only when no MD5 vouched for it; an MD5-matched file
    // stays on disk.
    const bool keepPackage = IsMd5Matched(taskId);
    if (result != 0) {
        // The key carries the task id and the value the raw exit code: task 5 exiting with 2 gives
        // install_err_5 = "2".
        stats_.SetText("install_err_" + std::to_string(taskId),
                       Utf8ToWide(std::to_string(std::int64_t{result})));
        if (!keepPackage && !task.installerPath.empty()) {
            ::unlink(WideToUtf8(task.installerPath).c_str());
        }
    }
    // The finish event goes out only for a done task, including a framework install counted as
    // done, with the adjusted result.
    if (task.installState == kStateDone) {
        const std::int64_t duration = task.installEnd - task.installStart;
        ReportDownloaderInstall(type, "finish", task.installAttempts + 1, Rate(task.totalBytes, duration),
                                static_cast<int>(duration), reported);
    }
    LogInfo("KivMgr InstallTask: %d, %d, %d, %d, %d", reported, task.kind, task.forced ? 1 : 0,
            task.downloadState, task.installState);
    // The handler is called outside the task lock, with the copy made under it.
    if (notify != nullptr) {
        notify->OnInstall(task, reported);
    }
}

// Reads a snapshot of the tasks, so the figures describe one moment even while downloads go on.
bool KivMgr::CollectStatistics() {
    const std::vector<PackageTask> tasks = Tasks();
    std::int64_t downloadStart = 0;
    std::int64_t installStart = 0;
    std::int64_t downloadEnd = 0;
    std::int64_t installEnd = 0;
    std::int64_t doneBytes = 0;
    const std::int64_t now = Now();
    for (const auto& task : tasks) {
        // The product, and in the fork instance each dependent, write the same keys, so the last
        // such task in the list sets them; downspeed is overwritten below by the whole run's rate.
        if (task.kind == kKindProduct || (forkMode_ && task.kind == kKindDependent)) {
            stats_.SetNumber64("packagesize", task.totalBytes);
            stats_.SetNumber64("downstart", task.downloadStart);
            stats_.SetNumber64("downend", task.downloadEnd);
            stats_.SetNumber64("installstart", task.installStart);
            stats_.SetNumber64("installend", task.installEnd);
            stats_.SetNumber64("downstatus", task.downloadState);
            stats_.SetNumber64("downcode", task.downloadError);
            stats_.SetNumber64("installstatus", task.installState);
            stats_.SetNumber64("installcode", task.installResult);
            stats_.SetNumber64("downspeed", task.speed);
            stats_.SetText("prodcutver", task.fileVersion);
            stats_.SetText("xmlprodcutver", task.serverVersion);
        }
        if (task.kind == kKindDotNet && task.productId == kDotNetTaskId) {
            stats_.SetNumber64("dotnetdownstate", task.downloadState);
            stats_.SetNumber64("dotnetinstallstate", task.installState);
            stats_.SetNumber64("dotnetdowncode", task.downloadError);
            stats_.SetNumber64("dotnetinstallcode", task.installResult);
        }
        // In a normal run each dependent's times go into its bind record, narrowed to 32 bits.
        if (!forkMode_ && task.kind == kKindDependent) {
            stats_.UpdateBindTask(task.productId, [&](BindTaskStat& record) {
                record.downloadStart = static_cast<std::int32_t>(task.downloadStart);
                record.downloadEnd = static_cast<std::int32_t>(task.downloadEnd);
                record.installStart = static_cast<std::int32_t>(task.installStart);
                record.installEnd = static_cast<std::int32_t>(task.installEnd);
            });
        }
        // A start of 0 means not started and is ignored; the earliest real start wins.
        if (task.downloadStart != 0 && (downloadStart == 0 || task.downloadStart < downloadStart)) {
            downloadStart = task.downloadStart;
        }
        if (task.installStart != 0 && (installStart == 0 || task.installStart < installStart)) {
            installStart = task.installStart;
        }
        // A task still running counts up to now.
        downloadEnd =
            std::max(downloadEnd, task.downloadStart != 0 && task.downloadEnd == 0 ? now : task.downloadEnd);
        installEnd =
            std::max(installEnd, task.installStart != 0 && task.installEnd == 0 ? now : task.installEnd);
        doneBytes += task.doneBytes;
    }
    // Example: downloads started at 100 and 120, one ended at 160 and one still runs at now = 200,
    // so downtime is 100; 50,000,000 bytes done gives downspeed 500,000.
    const std::int64_t downloadTime =
        downloadStart != 0 && downloadEnd > downloadStart ? downloadEnd - downloadStart : 0;
    const std::int64_t installTime =
        installStart != 0 && installEnd > installStart ? installEnd - installStart : 0;
    stats_.SetNumber64("downtime", downloadTime);
    stats_.SetNumber64("installtime", installTime);
    stats_.SetNumber64("downspeed", downloadTime > 0 ? doneBytes / downloadTime : 0);
    // An empty list still writes zero times and speed before returning false.
    return !tasks.empty();
}
