/*
 * KivMgr coordinates package tasks. It hands them to the download engine, acts as the engine's
 * callback object, updates each task's record from the callbacks, passes results and summed
 * progress to an optional notify handler, and records statistics. stateLock_ guards the installer
 * state and effective values; tasksLock_ guards the tasks, MD5 matches, log path and handler.
 * Callbacks copy the handler under tasksLock_ and call it only after releasing the lock. The
 * destructor detaches the handler, removes the tasks, then destroys the engine.
 */
#include "install/kiv_mgr.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "install/run_exe.h"
#include "platform/system_queries.h"
#include "telemetry/installer_events.h"

namespace {

// The task's own folder, made when missing; false when it cannot be made or its name is taken by
// anything but a folder (a link to another place included).
bool MakeTaskFolder(const std::u16string& folder) {
    // Success from CreateFolderTree alone is not enough; the lstat below still checks what the
    // final name is.
    if (folder.empty() || !CreateFolderTree(folder)) {
        return false;
    }
    std::string path = WideToUtf8(folder);
    // Trailing slashes are dropped so that lstat looks at the name itself and does not follow a
    // symlink to a folder; "/" keeps its single slash.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::u16string& path) {
    struct stat info {};
    // stat follows links, so a symlink to a regular file counts; an empty path is false.
    return !path.empty() && ::stat(WideToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

KivMgr::KivMgr(KivMgrServices services)
    : services_(std::move(services)),
      stats_(services_.statistics != nullptr ? *services_.statistics : Statistics()),
      state_(MakeInstallerState()) {
    // When no runPackage is supplied, RunExe is used.
    if (!services_.runPackage) {
        services_.runPackage = RunExe;
    }
    // The default install folder is set only when a bitness query is supplied: the native folder
    // on 64-bit, otherwise the 32-bit folder.
    if (services_.is64BitSystem) {
        std::u16string folder32;
        std::u16string nativeFolder;
        ProgramFilesFolders(folder32, nativeFolder);
        state_.defaultInstallFolder = services_.is64BitSystem() ? nativeFolder : folder32;
    }
    // The engine gets this object as its callback right after it is created, so callbacks may
    // arrive from this point on.
    downloader_ = ns_TOV::CreateDownloaderManager(services_.downloader);
    downloader_->SetCallback(this);
}

// The copy is taken under the lock, so callers get a consistent snapshot.
const InstallerState KivMgr::State() const {
    std::lock_guard guard(stateLock_);
    return state_;
}

// change runs while stateLock_ is held.
void KivMgr::UpdateState(const std::function<void(InstallerState&)>& change) {
    std::lock_guard guard(stateLock_);
    change(state_);
}

const EffectiveValues KivMgr::Effective() const {
    std::lock_guard guard(stateLock_);
    return effective_;
}

void KivMgr::UpdateEffective(const std::function<void(EffectiveValues&)>& change) {
    std::lock_guard guard(stateLock_);
    change(effective_);
}

bool KivMgr::HasForkDependents() const {
    std::lock_guard guard(stateLock_);
    return hasForkDependents_;
}

std::uint64_t KivMgr::PackageSize() const {
    std::lock_guard guard(stateLock_);
    return packageSize_;
}

KivMgr::~KivMgr() {
    // The window may be going away too: it hears nothing of the tasks' last events.
    SetNotifyHandler(nullptr);
    // The handler is cleared first, so removing the tasks reports nothing to the window.
    StopAllTasks();
    // The engine's destructor joins its threads; no callback arrives afterwards.
    downloader_.reset();
}

// Set under tasksLock_ because every callback reads notify_ under that lock.
void KivMgr::SetNotifyHandler(KivNotifyHandler* handler) {
    std::lock_guard guard(tasksLock_);
    notify_ = handler;
}

void KivMgr::SetForkMode(bool forkMode, std::u16string hostVersion, std::uint32_t hostWindow) {
    forkMode_ = forkMode;
    hostVersion_ = std::move(hostVersion);
    hostWindow_ = hostWindow;
}

std::vector<PackageTask> KivMgr::Tasks() const {
    std::lock_guard guard(tasksLock_);
    return tasks_;
}

// Copies the first task whose productId equals taskId.
bool KivMgr::FindTask(std::int32_t taskId, PackageTask& task) const {
    std::lock_guard guard(tasksLock_);
    for (const auto& each : tasks_) {
        if (each.productId == taskId) {
            task = each;
            return true;
        }
    }
    return false;
}

bool KivMgr::IsMd5Matched(std::int32_t taskId) const {
    std::lock_guard guard(tasksLock_);
    return md5Matched_.count(taskId) != 0;
}

std::u16string KivMgr::InstallerLogPath() const {
    std::lock_guard guard(tasksLock_);
    return installerLogPath_;
}

// Applies change to every task with that id but copies only the first changed task into changed.
// notify receives the handler under the same lock, so the caller can notify it after unlocking.
// Returns whether any task matched.
bool KivMgr::UpdateTask(std::int32_t taskId, const std::function<void(PackageTask&)>& change,
                        PackageTask* changed, KivNotifyHandler** notify) {
    std::lock_guard guard(tasksLock_);
    bool found = false;
    for (auto& task : tasks_) {
        if (task.productId == taskId) {
            change(task);
            if (changed != nullptr && !found) {
                *changed = task;
            }
            found = true;
        }
    }
    if (notify != nullptr) {
        *notify = notify_;
    }
    return found;
}

void KivMgr::SetTaskFolder(std::int32_t taskId, std::u16string_view folder) {
    UpdateTask(taskId, [&](PackageTask& task) { task.folder = TaskFolder(folder, task.productId); });
}

void KivMgr::CountDownloadRetry(std::int32_t taskId) {
    UpdateTask(taskId, [](PackageTask& task) { ++task.downloadAttempts; });
}

void KivMgr::CountInstallRetry(std::int32_t taskId) {
    // An install retry also counts as a download attempt.
    UpdateTask(taskId, [](PackageTask& task) {
        ++task.installAttempts;
        ++task.downloadAttempts;
    });
}

// The caller must hold tasksLock_. A task counts as active only when both byte counts are
// positive: tasks at 0/100, 40/100 and 0/0 give total 200, done 40, taskCount 3, activeCount 1.
KivMgr::ProgressSums KivMgr::SumsLocked() const {
    ProgressSums sums;
    for (const auto& task : tasks_) {
        sums.total += task.totalBytes;
        sums.done += task.doneBytes;
        ++sums.taskCount;
        if (task.doneBytes > 0 && task.totalBytes > 0) {
            ++sums.activeCount;
        }
    }
    return sums;
}

void KivMgr::ReportProgress(const ProgressSums& sums) {
    KivNotifyHandler* notify = nullptr;
    {
        std::lock_guard guard(tasksLock_);
        notify = notify_;
    }
    if (notify != nullptr) {
        notify->OnDownloadProgress(sums.total, sums.done, sums.taskCount, sums.activeCount);
    }
}

// ---- Starting, retrying and stopping downloads ----------------------------------------------------------

void KivMgr::CreateDownload(const PackageTask& task, bool clashInRun) {
    if (clashInRun || !MakeTaskFolder(task.folder)) {
        // Two tasks on one file would verify one package and run another: while any two tasks share a
        // folder, no download of the run starts.
        LogError("download task has no folder of its own, task_id=[%d], folder=[%s], shared=[%d].",
                 task.productId, WideToAnsi(task.folder).c_str(), task.targetClash ? 1 : 0);
        OnDownloadFailed(task.productId, kResultNoSaveFolder);
        return;
    }
    LogInfo("KivMgr StartDownTask: %d, %s, %s, %s", task.productId, WideToAnsi(task.folder).c_str(),
            WideToAnsi(task.serverVersion).c_str(), WideToAnsi(task.md5List).c_str());
    const int accepted = downloader_->CreateTask(task.url, task.folder, u"", task.productId,
                                                 task.serverVersion, task.md5List, 0);
    // Only an accepted task's address is recorded in the statistics.
    if (accepted >= 0) {
        stats_.AddCdnUrl(task.url);
    } else {
        // The engine refuses a task without an address (a dependent with no package for the bitness in
        // use) and reports nothing of it; it ends here as the engine's start would end it, or the install
        // worker would wait for it for ever.
        const int result = task.url.empty() ? kResultNoUrl : kResultNoMainThread;
        LogWarn("download task refused, task_id=[%d], result=[%d].", task.productId, result);
        OnDownloadFailed(task.productId, result);
    }
}

void KivMgr::StartDownTask(std::int32_t kind) {
    if (!downloader_) {
        LogError("function interface is null.");
        return;
    }
    // Works on a snapshot, so CreateDownload, which can reach OnDownloadFailed and take
    // tasksLock_, runs without the lock held.
    const std::vector<PackageTask> tasks = Tasks();
    // A clash among any tasks, not only those of this kind, blocks every download in this call.
    const bool clash =
        std::any_of(tasks.begin(), tasks.end(), [](const PackageTask& task) { return task.targetClash; });
    for (const auto& task : tasks) {
        if (task.kind == kind) {
            CreateDownload(task, clash);
        }
    }
    // The status becomes "1" after the attempts, even when every creation failed.
    UpdateState([](InstallerState& state) { state.run.status = u"1"; });
}

void KivMgr::RetryTask(std::int32_t taskId) {
    if (!downloader_) {
        return;
    }
    std::vector<PackageTask> downloads;
    bool clash = false;
    {
        std::lock_guard guard(tasksLock_);
        clash = std::any_of(tasks_.begin(), tasks_.end(),
                            [](const PackageTask& task) { return task.targetClash; });
        for (auto& task : tasks_) {
            if (task.productId != taskId) {
                continue;
            }
            // A package that already passed its MD5 check and whose file still exists is not
            // downloaded again; only its install state is reset.
            if (md5Matched_.count(taskId) != 0 && IsRegularFile(task.installerPath)) {
                task.installState = kStateNone;
                continue;
            }
            task.totalBytes = 0;
            task.doneBytes = 0;
            task.speed = 0;
            task.downloadStart = 0;
            task.downloadEnd = 0;
            task.retryNoticeTime = 0;
            task.noticeTime = 0;
            task.downloadState = kStateNone;
            task.downloadError = 0;
            task.retryTips = 0;
            task.installStart = 0;
            task.installEnd = 0;
            task.installState = kStateNone;
            task.installResult = 0;
            // forced means a dependent's later failure keeps its real code instead of being
            // treated as optional.
            task.forced = true;
            // The MD5 list stays: a package that failed its test must pass it on the new download too,
            // or a corrupted or replaced file would be run.
            md5Matched_.erase(taskId);
            // Copies are collected under the lock and started after it is released, because
            // CreateDownload can lock tasksLock_ again through OnDownloadFailed.
            downloads.push_back(task);
        }
    }
    for (const auto& task : downloads) {
        CreateDownload(task, clash);
    }
}

void KivMgr::StopAllTasks() {
    if (!downloader_) {
        return;
    }
    // Each task is removed from the engine by product id; the task records themselves stay.
    for (const auto& task : Tasks()) {
        downloader_->RemoveTask(task.productId);
    }
}

// ---- What the download engine reports ---------------------------------------------------------------------

void KivMgr::OnFileName(int taskId, std::u16string_view fileName) {
    UpdateTask(taskId, [&](PackageTask& task) {
        task.fileName = fileName;
        // The folder and file name are concatenated directly.
        task.installerPath = task.folder + task.fileName;
    });
}

void KivMgr::OnFileSize(int taskId, std::int64_t size) {
    UpdateTask(taskId, [&](PackageTask& task) { task.totalBytes = size; });
}

void KivMgr::OnProgress(int taskId, std::int64_t downloaded, std::int64_t total, std::uint32_t speed) {
    ProgressSums sums;
    {
        std::lock_guard guard(tasksLock_);
        for (auto& task : tasks_) {
            if (task.productId == taskId) {
                task.doneBytes = downloaded;
                // Each report replaces the total, overriding what OnFileSize set.
                task.totalBytes = total;
                task.speed = speed;
            }
        }
        sums = SumsLocked();
    }
    // The handler is called outside tasksLock_.
    ReportProgress(sums);
}

void KivMgr::OnDownloadSucceeded(int taskId) {
    PackageTask finished;
    // Unknown ids are ignored.
    if (!FindTask(taskId, finished)) {
        return;
    }
    // Read before the task counts as downloaded, so that no thread sees it done without its version: the
    // fork instance takes the product's version as soon as every download is done.
    std::u16string version;
    FileVersionText(finished.installerPath, version);
    KivNotifyHandler* notify = nullptr;
    const auto finish = [&](PackageTask& task) {
        // The task is marked fully downloaded by setting doneBytes to totalBytes.
        task.doneBytes = task.totalBytes;
        task.downloadState = kStateDone;
        task.downloadEnd = Now();
        task.fileVersion = version;
    };
    // A task that is gone between the lookup and the update ends here, with no notification.
    if (!UpdateTask(taskId, finish, &finished, &notify)) {
        return;
    }
    if (notify != nullptr) {
        notify->OnFinished(finished, 0);
    }
    // Only dependents record their version in the bind statistics.
    if (finished.kind == kKindDependent) {
        const std::string narrow = WideToAnsi(version);
        stats_.UpdateBindTask(taskId, [&](BindTaskStat& record) { record.version = narrow; });
    }
    ProgressSums sums;
    {
        std::lock_guard guard(tasksLock_);
        sums = SumsLocked();
    }
    ReportProgress(sums);
    // Any success may complete the set of downloads the fork instance waits for.
    ForkInstallDependents();
}

void KivMgr::OnDownloadFailed(int taskId, int result) {
    PackageTask failed;
    KivNotifyHandler* notify = nullptr;
    const auto fail = [this, result](PackageTask& task) {
        task.downloadState = kStateFailed;
        task.downloadError = result;
        task.downloadEnd = Now();
    };
    if (!UpdateTask(taskId, fail, &failed, &notify)) {
        return;
    }
    int code = result;
    // A dependent not forced by a retry is optional: its failure goes into the statistics and
    // reaches the handler with code 0.
    const bool optional = failed.kind == kKindDependent && !failed.forced;
    if (optional) {
        stats_.UpdateBindTask(taskId, [&](BindTaskStat& record) { record.downloadFailure = result; });
        code = 0;
    }
    if (notify != nullptr) {
        notify->OnFinished(failed, code);
    }
    if (optional) {
        // The run goes on without it: it may have been the last download the fork instance waited for.
        ForkInstallDependents();
    }
}

// Engine status events are ignored.
void KivMgr::OnStatus(const DownloadEventRecord& /*record*/, int /*subKind*/) {}

void KivMgr::OnDownloadStarted(int taskId) {
    UpdateTask(taskId, [this](PackageTask& task) {
        task.downloadState = kStateRunning;
        task.downloadStart = Now();
    });
}

void KivMgr::OnCdnAddress(int /*taskId*/, std::string_view address) {
    stats_.AddCdnIp(AnsiToWide(address));
}

void KivMgr::OnRetryTips(int taskId, int attempt) {
    stats_.SetNumber("retrytips", static_cast<std::uint32_t>(attempt));
    UpdateTask(taskId, [&](PackageTask& task) {
        task.retryNoticeTime = Now();
        task.retryTips = attempt;
    });
}

void KivMgr::OnDownloadNotice(int taskId, int /*attempt*/, int /*result*/) {
    UpdateTask(taskId, [this](PackageTask& task) { task.noticeTime = Now(); });
}

void KivMgr::OnFileMd5(int taskId, std::string_view md5) {
    const std::u16string text = AnsiToWide(md5);
    stats_.SetText("downpackagemd5", text);
    stats_.SetText("filemd5_" + std::to_string(taskId), text);
}

void KivMgr::OnMd5Matched(int taskId) {
    stats_.SetText("matchmd5_" + std::to_string(taskId), u"1");
    std::lock_guard guard(tasksLock_);
    // An entry is removed only by RetryTask, so a match persists until the task is retried.
    md5Matched_.insert(taskId);
}

void KivMgr::OnPackageOptionFailed(int taskId, int step, int systemError) {
    stats_.SetText("pkg_opt_failed_" + std::to_string(taskId),
                   Utf8ToWide(std::to_string(step) + "-" + std::to_string(systemError)));
}

void KivMgr::OnGetPackageInfoFailed(int taskId, int kind) {
    LogInfo("get pkg info failed! task_id=[%d], err=[%d].", taskId, kind);
    stats_.SetNumber("get_pkg_info_failed_" + std::to_string(taskId), static_cast<std::uint32_t>(kind));
}

void KivMgr::OnClearDnsCache(int taskId, int value) {
    LogInfo("clear dns cache, task_id=[%d], err=[%d].", taskId, value);
    stats_.SetNumber("clear_dns_cache_" + std::to_string(taskId), static_cast<std::uint32_t>(value));
}

void KivMgr::OnQueryDns(int /*taskId*/, std::string_view host, std::string_view addresses) {
    const std::string domain(host);
    const std::string ips(addresses);
    LogInfo("query dns, domain=[%s], ips=[%s].", domain.c_str(), ips.c_str());
    ReportDownloaderDns(domain, ips);
}

void KivMgr::OnPrepareDownload(int taskId) {
    LogInfo("prepare download, task_id=[%d].", taskId);
    PackageTask task;
    // "begin" is reported only for a task that has not started and has had no attempt. State()
    // takes stateLock_ after FindTask has released tasksLock_, so the two locks are never held
    // together.
    if (FindTask(taskId, task) && task.downloadState == kStateNone && task.downloadAttempts == 0) {
        ReportDownloaderDownload(KindName(task.kind), "begin", UrlHost(task.url),
                                 State().resumeDownload ? 1 : 0, 1, 0, 0, 0);
    }
}

std::u16string KivOwnVersion(bool fourParts, const std::function<std::u16string()>& fileVersion) {
    std::u16string version = fileVersion ? fileVersion() : std::u16string();
    if (version.empty()) {
        return u"3.0.5";
    }
    if (!fourParts) {
        const auto last = version.rfind(u'.');
        if (last != std::u16string::npos) {
            version.resize(last);
        }
    }
    return version;
}
