// How a run of the main window ended, as the process's exit code: the same codes whether the window or
// the terminal showed it, so that a script reads one outcome one way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/package_task.h"
#include "session/session_codes.h"

enum RunExitCode : int {
    kRunInstalled = 0,       // the finish page was reached
    kRunNotStarted = 4,      // a check before the download refused the install
    kRunCancelled = 5,       // closed, interrupted or out of input before the install ended
    kRunDownloadFailed = 6,  // the last download retry failed
    kRunInstallFailed = 7,   // the last package installer run failed
};

struct RunOutcome {
    int exitCode = kRunCancelled;
    // The code of what failed: the download's result code (kRunDownloadFailed) or the package installer's
    // exit code (kRunInstallFailed); none otherwise, or when no forced task failed.
    std::optional<int> failureCode;
};

// page is where the window was when it closed, closeType the run's statistics close type ("12": the
// resumed run's refusal of a 32-bit system), notStarted whether the front end saw the install refused
// before it started; tasks are the manager's, whose forced ones tell what failed.
RunOutcome OutcomeOfRun(KivPage page, const std::string& closeType, bool notStarted,
                        const std::vector<PackageTask>& tasks);
