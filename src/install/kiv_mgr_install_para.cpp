// The package installers' command lines, and the fork instance that installs the dependents marked for it.
#include <algorithm>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "install/install_params.h"
#include "install/kiv_mgr.h"
#include "install/program_start.h"
#include "platform/folders.h"

// Takes a copy of the configuration records before tasksLock_ is taken, so the two locks are never
// held together here; the language and install path come from this copy.
void KivMgr::BuildInstallPara(const InstallChoices& choices) {
    const InstallerState state = State();
    const ProductConfig& product = state.product;
    const std::u16string tempFolder = TempFolder();
    const std::u16string mainFolder =
        ProductInstallFolder(state.run.installPath, product.productBrand, product.productName);

    // The task lock is held for the whole rewrite, including writing the host information file, so
    // no callback sees a task with half-built parameters.
    std::lock_guard guard(tasksLock_);
    std::u16string startupDependentFolder;
    // Finds the folder of the dependent that is the startup product; if several are marked, the
    // last one wins, and the folder stays empty when none is.
    for (const auto& task : tasks_) {
        if (task.kind == kKindDependent && task.isStartupProduct) {
            startupDependentFolder =
                ProductInstallFolder(state.run.installPath, product.productBrand, task.productName);
        }
    }
    const std::u16string silent = SilentPiece(choices.langCode);
    for (auto& task : tasks_) {
        const std::u16string logPath = ::InstallerLogPath(tempFolder, task.productName);
        switch (task.kind) {
            case kKindProduct: {
                LogInfo("BuildInstallPara, product startup=[%d].", task.isStartupProduct ? 1 : 0);
                // A product that is not itself the startup product installs into the startup
                // dependent's folder. For example, with the startup dependent "Viewer" under the
                // install path, the product goes into that same folder.
                task.installFolder = task.isStartupProduct ? mainFolder : startupDependentFolder;
                // installerLogPath_ ends as the log path of the last product task in the list;
                // InstallerLogPath hands it out for the error report.
                installerLogPath_ = logPath;
                task.installedExePath = task.installFolder + task.productExe;
                task.installerParams = silent + LogPiece(logPath) + FolderPiece(task.installFolder) +
                                       WindowPiece(mainWindow_) + ProductPiece(task.productId);
                if (!task.productInstallArg.empty()) {
                    LogInfo("BuildInstallPara product arg.");
                    stats_.SetText("token", task.productInstallArg);
                    task.installerParams += ExtraArgumentsPiece(task.productInstallArg);
                }
                // The companion product gets the no-run piece, so its installer does not start it.
                if (task.productId == kCompanionProductId) {
                    task.installerParams += kNoRunPiece;
                }
                break;
            }
            case kKindDependent: {
                LogInfo("BuildInstallPara dependent startup=[%d].", task.isStartupProduct ? 1 : 0);
                task.installerParams =
                    silent + LogPiece(logPath) + WindowPiece(mainWindow_) + ProductPiece(task.productId);
                // Only the startup dependent gets a fixed folder and an installed exe path; other
                // dependents get no folder piece on their command line.
                if (task.isStartupProduct) {
                    task.installFolder = startupDependentFolder;
                    task.installedExePath = task.installFolder + task.productExe;
                    task.installerParams += FolderPiece(task.installFolder);
                }
                if (!task.productInstallArg.empty()) {
                    LogInfo("BuildInstallPara dependent arg.");
                    stats_.SetText("token", task.productInstallArg);
                    task.installerParams += ExtraArgumentsPiece(task.productInstallArg);
                }
                // In the fork instance the companion also gets a host information file, named from
                // the temp folder and the current time, describing the host product: its id, the
                // host's version, this installer's file version and the chosen language.
                if (forkMode_ && task.productId == kCompanionProductId) {
                    task.installerParams += kNoRunPiece;
                    const std::u16string hostInfoPath = HostInfoPath(tempFolder, std::time(nullptr));
                    HostInfo info;
                    info.productId = product.productId;
                    info.productVersion = hostVersion_;
                    info.installerVersion = services_.ownFileVersion ? services_.ownFileVersion() : u"";
                    info.selectLang = state.run.selectLang;
                    // A failed write only logs a warning; the command line still names the path.
                    if (hostInfoPath.empty() || !WriteHostInfoFile(hostInfoPath, info)) {
                        LogWarn("host info file not written, path=[%s].", WideToAnsi(hostInfoPath).c_str());
                    }
                    task.installerParams += HostInfoPiece(hostInfoPath);
                }
                break;
            }
            // Any other kind, such as the framework task, gets the fixed framework parameters and
            // no install folder.
            default:
                LogInfo("BuildInstallPara, common.");
                task.installerParams = std::u16string(kDotNetInstallerParams);
                task.installFolder.clear();
                break;
        }
    }
}

// Starts the fork instance at most once per run; each early return leaves forkStarted_ untouched,
// so a later call can still succeed.
bool KivMgr::ForkInstallDependents() {
    std::u16string selectLang;
    {
        std::lock_guard guard(stateLock_);
        // Nothing to do without dependents marked for the fork, inside the fork instance itself,
        // or when the user agreed to no extra installs.
        if (!hasForkDependents_ || forkMode_ || state_.run.agreeExtInstall.empty()) {
            return false;
        }
        selectLang = state_.run.selectLang;
    }
    std::u16string hostVersion;
    {
        std::lock_guard guard(tasksLock_);
        // Checked and set under the same lock, so two workers calling at once start only one
        // instance.
        if (forkStarted_ || !DownloadsDoneLocked()) {
            return false;
        }
        // Once per run: the fork instance takes the single-instance lock of its kind, so a second copy
        // would only end at once, and the first one must have the product's version.
        forkStarted_ = true;
        // The first product task's file version becomes the host version that the fork instance
        // writes into the companion's host information file.
        for (const auto& task : tasks_) {
            if (task.kind == kKindProduct) {
                hostVersion = task.fileVersion;
                break;
            }
        }
    }
    // An empty forkExecutable means this process's own executable runs again in fork mode.
    const std::string program =
        services_.forkExecutable.empty() ? OwnModulePathUtf8() : services_.forkExecutable;
    const std::vector<std::string> arguments = ForkArguments(selectLang, hostVersion, mainWindow_);
    LogInfo("Fork install dependent: \n %s",
            WideToAnsi(ForkCommandLine(Utf8ToWide(program), arguments)).c_str());
    // argv[0] is the program itself, followed by the fork arguments carrying the language, the
    // host version and the window handle.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // RunAs::Installer starts the fork instance as this process is, without switching to the
    // desktop user.
    const bool started = StartProgram(argv, "", RunAs::Installer);
    if (!started) {
        LogWarn("Fork install dependent not started.");
    }
    return started;
}

bool KivMgr::DownloadsDoneLocked() const {
    // With no tasks, downloads never count as done, so a run without tasks never forks.
    if (tasks_.empty()) {
        return false;
    }
    // An optional dependent that failed is left behind; every other download must have succeeded. A task
    // that has not started yet has nothing of nothing done, and is not finished.
    return std::all_of(tasks_.begin(), tasks_.end(), [](const PackageTask& task) {
        return task.downloadState == kStateDone ||
               (task.kind == kKindDependent && !task.forced && task.downloadState == kStateFailed);
    });
}
