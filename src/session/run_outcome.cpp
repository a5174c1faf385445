/*
 * Maps the page the run ended on, its close type and the forced tasks to an exit code. The finish
 * page means installed, and the failure page reports the first forced task that failed. Otherwise
 * a refusal or close type 12 (CloseType::kNo32BitSupport) means not started, and anything else
 * means cancelled.
 */
#include "session/run_outcome.h"

RunOutcome OutcomeOfRun(KivPage page, const std::string& closeType, bool notStarted,
                        const std::vector<PackageTask>& tasks) {
    if (page == KivPage::kFinish) {
        return {kRunInstalled, {}};
    }
    if (page == KivPage::kFailure) {
        // Tasks are read in order, and a task's download failure is checked before its install
        // failure.
        for (const auto& task : tasks) {
            if (!task.forced) {
                continue;
            }
            if (task.downloadState == kStateFailed) {
                return {kRunDownloadFailed, task.downloadError};
            }
            if (task.installState == kStateFailed) {
                return {kRunInstallFailed, task.installResult};
            }
        }
        return {kRunInstallFailed, {}};
    }
    if (notStarted || closeType == "12") {
        return {kRunNotStarted, {}};
    }
    return {kRunCancelled, {}};
}
