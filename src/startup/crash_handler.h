// The process's handler for fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP).
//
// On a crash it records where the fault happened in the statistics ("closetype" 5 and the crash record),
// sends the statistics report when the install manager has tasks, queues the "downloader_crash" analytics
// event and gives the analytics worker the chance to post it, writes "<executable>.dmp", and then ends
// the process by the same signal with its default action, so that the exit status, a shell and a core
// pattern see the real cause. Nothing is shown and no log line is written.
//
// The handler itself only takes a snapshot, writes the dump with plain system calls and wakes two
// reporter threads started here in advance (one for the statistics, one for the event), which do the work
// that allocates, locks and posts. It waits for them at most kCrashReportBound, so a crash while another
// thread (or the crashing one) holds the statistics, event queue or log lock ends the process after the
// bound all the same. A second thread that crashes meanwhile waits for the first to end the process.
#pragma once

#include <chrono>

class KivMgr;

// How long the handler waits for the reporters, counted from the crash.
inline constexpr std::chrono::milliseconds kCrashReportBound{5000};

// What InstallCrashHandler gives back: true when the handler is installed, and the loan of the install
// manager to the handler. Declared after the manager, it ends before the manager does; from then on a
// crash is still handled (record, event, dump) but sends no statistics report, as the manager's tasks are
// gone. The handler itself stays installed.
class CrashHandlerInstallation {
  public:
    ~CrashHandlerInstallation();
    CrashHandlerInstallation(const CrashHandlerInstallation&) = delete;
    CrashHandlerInstallation& operator=(const CrashHandlerInstallation&) = delete;

    explicit operator bool() const { return installed_; }

  private:
    friend CrashHandlerInstallation InstallCrashHandler(KivMgr& manager);
    CrashHandlerInstallation(bool installed, bool lendsManager)
        : installed_(installed), lendsManager_(lendsManager) {}

    bool installed_;
    bool lendsManager_;
};

// From now on, every thread the process starts (foundation/threads.h: StartThread, and the download
// engine's SizedThread) gets an alternate signal stack of its own when it starts, freed when it ends, so
// that a stack overflow of any of them is reported as well. InstallCrashHandler does it too; the entry calls
// it first, before the log starts its thread. A thread that runs already keeps what it has.
void GiveThreadsAlternateSignalStacks();

// Installs the handler for every thread of the process, once, for the life of the process. Call it on
// the main thread as early as the log and the manager allow (a fault before it is not handled; its own
// failures are logged): the calling thread gets an alternate signal stack for the life of the process, so
// that its stack overflow is reported too, as every thread started from then on gets one of its own
// (GiveThreadsAlternateSignalStacks), and the two reporter threads start with the stop signals blocked as
// every helper thread. The statistics store and the analytics worker are the process's own; manager is lent
// to the handler while the result lives. False (as the result) when the handler could not be installed; a
// dump path that cannot be had only means no dump. A later call installs nothing, returns the first call's
// result and lends nothing.
[[nodiscard]] CrashHandlerInstallation InstallCrashHandler(KivMgr& manager);
