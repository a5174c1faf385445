// The install manager: turns the configuration into package tasks, drives their downloads through the
// download engine, runs their package installers, starts the product and opens the web pages, and keeps
// the run's statistics and analytics events about all of it.
//
// The window decides when things happen; the manager starts no thread of its own. The download engine
// calls the IDownloaderManagerCallBack operations on its threads; the window's workers call the rest.
// The task list is built once by PrepareDown; its fields are guarded by one lock, and no lock is held
// while a package installer runs or while the window is notified. The configuration records are guarded
// by a lock of their own: the window writes the user's choices on its thread while workers and the
// engine's threads read them, so they are handed out as copies and changed only through UpdateState.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/installer_state.h"
#include "config/server_config.h"
#include "download/downloader.h"
#include "install/kiv_notify_handler.h"
#include "install/package_task.h"
#include "platform/session_user.h"
#include "telemetry/statistics_store.h"

// Runs a package installer and waits for it: its exit code, -1 when it cannot be opened.
using PackageRunner = std::function<std::int32_t(const std::u16string& path, const std::u16string& params)>;
// Starts a program without waiting for it (argv[0] is the program's path or a name looked up in PATH),
// in workFolder when that is not empty, as the account's user when one is given. True when the program
// was started.
using ProgramStarter = std::function<bool(const std::vector<std::string>& argv, const std::string& workFolder,
                                          const SessionAccount* account)>;

// What the manager works with besides its own fields; the defaults are the process's and the machine's.
struct KivMgrServices {
    StatStore* statistics = nullptr;  // nullptr: the process's store
    ns_TOV::DownloaderManagerOptions downloader;
    PackageRunner runPackage;     // empty: RunExe
    ProgramStarter startProgram;  // empty: StartDetached (posix_spawn)
    // The executable the fork instance runs; empty: the running executable (/proc/self/exe's target).
    std::string forkExecutable;
    std::function<bool()> is64BitSystem = IsWow64;
    ServerXmlServices serverXml;
    // The "running executable" file version written into the host information file.
    std::function<std::u16string()> ownFileVersion = OwnFileVersion;
    // Seconds since 1970 for the tasks' start and end times and the run's figures; called from the
    // engine's threads as well. Empty: the system clock.
    std::function<std::int64_t()> now = NowSeconds;
};

// What the user chose on the start page that the installer command lines carry.
struct InstallChoices {
    std::u16string langCode;  // the chosen language's code
};

class KivMgr final : public ns_TOV::IDownloaderManagerCallBack {
  public:
    explicit KivMgr(KivMgrServices services = {});
    // Stops every task and the download engine (joining its threads).
    ~KivMgr();
    KivMgr(const KivMgr&) = delete;
    KivMgr& operator=(const KivMgr&) = delete;

    // ---- Configuration ----------------------------------------------------------------------------------
    // A copy of the configuration records as they are now.
    const InstallerState State() const;
    // Runs change on the records under their lock (keep it short: no waiting inside).
    void UpdateState(const std::function<void(InstallerState&)>& change);
    // The values PrepareDown takes from the server or the embedded configuration.
    const EffectiveValues Effective() const;
    void UpdateEffective(const std::function<void(EffectiveValues&)>& change);
    void SetNotifyHandler(KivNotifyHandler* handler);
    // The window handle that package installers and the fork instance report to.
    void SetMainWindow(std::uint32_t window) { mainWindow_ = window; }
    std::uint32_t MainWindow() const { return mainWindow_; }
    // This process is the fork instance started by a normal run with the host's values.
    void SetForkMode(bool forkMode, std::u16string hostVersion = {}, std::uint32_t hostWindow = 0);
    bool ForkMode() const { return forkMode_; }
    // The run's statistics store and whether the system is 64-bit, as the services named them: the one
    // place for these facts, which the install session reads here.
    StatStore& RunStatistics() const { return stats_; }
    bool Is64BitSystem() const { return services_.is64BitSystem ? services_.is64BitSystem() : IsWow64(); }
    std::uint32_t HostWindow() const { return hostWindow_; }
    bool HasForkDependents() const;
    std::uint64_t PackageSize() const;

    // ---- Package tasks and checks before the install ---------------------------------------------------
    // Fetches the server's runtime configuration, then builds the task list. Once per run.
    void PrepareDown();
    void BuildProductAndDepentTask();
    // True when the free space on folder's volume holds the package (four times it with estimate).
    bool CheckInstallSpace(std::u16string_view folder, bool estimate) const;
    bool IsNotSupportX86() const;

    // ---- Downloads and installation -----------------------------------------------------------------------
    // Builds every task's installer command line for the chosen language.
    void BuildInstallPara(const InstallChoices& choices);
    void StartDownTask(std::int32_t kind);
    void RetryTask(std::int32_t taskId);
    void StopAllTasks();
    // Runs the downloaded package installers of that kind, one after the other; true when every task of
    // the kind is done. Blocks while each installer runs.
    bool InstallTask(std::int32_t kind);
    // Starts the fork instance for the dependents marked for it, once per run and only after every
    // download has succeeded (an optional dependent's failure aside); true when it was started now.
    bool ForkInstallDependents();
    // Writes the tasks' figures into the statistics; false when there are no tasks.
    bool CollectStatistics();
    // Where the task's package is saved from its next download on (the window moves it when a disk is full):
    // the task's own folder under folder.
    void SetTaskFolder(std::int32_t taskId, std::u16string_view folder);
    // Retry bookkeeping of the window.
    void CountDownloadRetry(std::int32_t taskId);
    void CountInstallRetry(std::int32_t taskId);

    // ---- After the installation ---------------------------------------------------------------------------
    bool StartProduct();
    bool OpenFinishPages();
    bool OpenPackagePage();
    bool OpenInstallErrorPage();
    void StartCompanion();
    std::u16string UserAgreementUrl() const;
    std::u16string PrivacyAgreementUrl() const;
    bool OpenURL(std::u16string_view url, bool installPage);
    // Whether OpenURL may start a browser; the terminal's front ends, which have none to show, say no.
    void SetWebPagesAllowed(bool allowed) { webPagesAllowed_.store(allowed); }

    // ---- Views --------------------------------------------------------------------------------------------
    std::vector<PackageTask> Tasks() const;
    // A copy of the task with that id; false when there is none.
    bool FindTask(std::int32_t taskId, PackageTask& task) const;
    bool IsMd5Matched(std::int32_t taskId) const;
    // The main product's installer log file, for the error report.
    std::u16string InstallerLogPath() const;

    // ---- IDownloaderManagerCallBack
    // ------------------------------------------------------------------------
    void OnFileName(int taskId, std::u16string_view fileName) override;
    void OnFileSize(int taskId, std::int64_t size) override;
    void OnProgress(int taskId, std::int64_t downloaded, std::int64_t total, std::uint32_t speed) override;
    void OnDownloadSucceeded(int taskId) override;
    void OnDownloadFailed(int taskId, int result) override;
    void OnStatus(const DownloadEventRecord& record, int subKind) override;
    void OnDownloadStarted(int taskId) override;
    void OnCdnAddress(int taskId, std::string_view address) override;
    void OnRetryTips(int taskId, int attempt) override;
    void OnDownloadNotice(int taskId, int attempt, int result) override;
    void OnFileMd5(int taskId, std::string_view md5) override;
    void OnMd5Matched(int taskId) override;
    void OnPackageOptionFailed(int taskId, int step, int systemError) override;
    void OnGetPackageInfoFailed(int taskId, int kind) override;
    void OnClearDnsCache(int taskId, int value) override;
    void OnQueryDns(int taskId, std::string_view host, std::string_view addresses) override;
    void OnPrepareDownload(int taskId) override;

  private:
    struct ProgressSums {
        std::int64_t total = 0;
        std::int64_t done = 0;
        int taskCount = 0;
        int activeCount = 0;
    };

    // Runs change on the task with that id under the task lock; false when there is none. When asked, it
    // also hands out a copy of the changed task and the notify handler, read under the same lock.
    bool UpdateTask(std::int32_t taskId, const std::function<void(PackageTask&)>& change,
                    PackageTask* changed = nullptr, KivNotifyHandler** notify = nullptr);
    ProgressSums SumsLocked() const;
    // Every download succeeded, or failed for an optional dependent that the run goes on without.
    bool DownloadsDoneLocked() const;
    void ReportProgress(const ProgressSums& sums);
    // Hands the task to the engine; with clashInRun (two tasks of the run share a folder) it fails at once.
    void CreateDownload(const PackageTask& task, bool clashInRun);
    // Runs one task's package installer when it is due; the task's state afterwards.
    void InstallOne(std::int32_t taskId);
    bool AppendTaskIfBuilding(PackageTask task);
    // Marks every task whose folder another task of the run has too (two tasks with one product id):
    // they would share a package file, so neither is downloaded. Under the task lock.
    void MarkTargetClashesLocked();
    // The product version that the page query names.
    std::u16string PageProductVersion() const;
    bool FindStartupTask(PackageTask& task) const;
    // Who a program that the installer starts runs as.
    enum class RunAs {
        Installer,        // this process as it is: the fork instance
        DesktopUser,      // the desktop session's user when running elevated for one, else this process
        DesktopUserOnly,  // the same, but never root: a browser
    };
    // Starts a program without waiting for it; true when it was started.
    bool StartProgram(const std::vector<std::string>& argv, const std::string& workFolder, RunAs runAs);
    // The time now from the clock the services name.
    std::int64_t Now() const { return services_.now ? services_.now() : NowSeconds(); }

    KivMgrServices services_;
    StatStore& stats_;

    mutable std::mutex stateLock_;  // guards state_, effective_, hasForkDependents_ and packageSize_
    InstallerState state_;
    EffectiveValues effective_;
    bool hasForkDependents_ = false;
    std::uint64_t packageSize_ = 0;

    // Set up before PrepareDown and only read afterwards.
    std::uint32_t mainWindow_ = 0;
    bool forkMode_ = false;
    std::u16string hostVersion_;
    std::uint32_t hostWindow_ = 0;
    std::u16string installerLogPath_;
    std::atomic<bool> webPagesAllowed_{true};

    mutable std::mutex tasksLock_;  // guards the tasks, md5Matched_, the notify handler and forkStarted_
    std::vector<PackageTask> tasks_;
    std::set<std::int32_t> md5Matched_;
    KivNotifyHandler* notify_ = nullptr;
    bool forkStarted_ = false;

    // Last: the engine calls back into the fields above until it is gone.
    std::unique_ptr<ns_TOV::IDownloaderManager> downloader_;
};

// The installer's own version: "a.b.c.d", or "a.b.c" when three parts are asked for; "3.0.5" without one.
std::u16string KivOwnVersion(bool fourParts = true,
                             const std::function<std::u16string()>& fileVersion = OwnFileVersion);
