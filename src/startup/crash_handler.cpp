#include "startup/crash_handler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/threads.h"
#include "startup/crash_context.h"
#include "startup/crash_dump_writer.h"
#include "startup/crash_report.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
// Room for the dump writer's buffers and a sanitizer runtime's frames on the way into the handler.
constexpr std::size_t kAlternateStackSize = 256 * 1024;
constexpr char kCrashed = 'c';
constexpr char kQuit = 'q';
constexpr char kDone = 'd';

// What the handler reaches without a lock: set up before it is installed, never changed afterwards
// (but for the snapshot, which the one crashing thread writes before it wakes the reporters).
std::atomic<int> crashingThread{0};
CrashSnapshot snapshot;
CrashDumpPaths dumpPaths;
int statisticsWake = -1;
int eventWake = -1;
int reportsDone = -1;        // the handler reads the reporters' answers here
int reportsDoneAnswer = -1;  // and the reporters write them here
std::atomic<bool> reportersRunning{false};
// The install manager while the installation's result lives; read by the statistics reporter.
std::atomic<KivMgr*> lentManager{nullptr};

int CurrentKernelThread() {
    return static_cast<int>(::syscall(SYS_gettid));
}

std::int64_t MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void SendByte(int fd, char byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// Reads the reporters' bytes until count have come or the deadline has passed.
void WaitForReporters(int count, std::int64_t deadline) {
    while (count > 0) {
        const std::int64_t left = deadline - MonotonicMilliseconds();
        if (left <= 0) {
            return;
        }
        pollfd done{reportsDone, POLLIN, 0};
        const int ready = ::poll(&done, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        // One byte at a time: a read never takes an answer that is not awaited.
        char byte = 0;
        if (ready > 0) {
            const ssize_t got = ::read(reportsDone, &byte, 1);
            if (got <= 0) {
                return;
            }
            count -= static_cast<int>(got);
        }
    }
}

// Ends the process by signal with its default action: terminated, with a core where the system keeps
// one. The signal is blocked while the handler runs, so it is sent first and then let through.
[[noreturn]] void EndBySignal(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), CurrentKernelThread(), signal);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached: the default action of every fatal signal ends the process.
    ::_exit(128 + signal);
}

// A crash is a signal the process brought on itself: a fault the kernel raised (a positive si_code), or
// one the process sent to itself (abort() sends SIGABRT to its own thread). The same signal sent by
// another process (kill, sigqueue) tells nothing about this process's state, and takes its default action
// without a dump or a report.
bool RaisedByOwnProcess(const siginfo_t* info) {
    if (info == nullptr || info->si_code > 0) {
        return true;
    }
    const bool sentByProcess =
        info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL;
    return sentByProcess && info->si_pid == ::getpid();
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    if (!RaisedByOwnProcess(info)) {
        EndBySignal(signal);
    }
    const std::int64_t started = MonotonicMilliseconds();
    int expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, CurrentKernelThread())) {
        // Another thread is handling a crash and ends the process within its bound; this one waits for
        // that, and ends the process itself should the first never get there.
        const std::int64_t deadline = started + 2 * kCrashReportBound.count() + 1000;
        while (MonotonicMilliseconds() < deadline) {
            timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
        EndBySignal(signal);
    }
    TakeCrashSnapshot(signal, info, context, snapshot);
    int awaited = 0;
    if (reportersRunning.load()) {
        SendByte(statisticsWake, kCrashed);
        SendByte(eventWake, kCrashed);
        awaited = 2;
    }
    WriteCrashDump(dumpPaths, snapshot);
    WaitForReporters(awaited, started + kCrashReportBound.count());
    EndBySignal(signal);
}

// A reporter waits for the handler's byte, does its work on the snapshot and answers; a quit byte (at
// process exit) ends it.
void ReporterLoop(int wake, const std::function<void(const CrashFacts&)>& work) {
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(wake, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || byte != kCrashed) {
            return;
        }
        work(CrashFacts{snapshot.code, snapshot.address});
        SendByte(reportsDoneAnswer, kDone);
    }
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;

    bool Open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read.reset(ends[0]);
        write.reset(ends[1]);
        return true;
    }
};

// The two reporter threads and their pipes; stopped and joined at process exit.
class Reporters {
  public:
    bool Start() {
        if (!statistics_.Open() || !event_.Open() || !done_.Open()) {
            return false;
        }
        statisticsWake = statistics_.write.get();
        eventWake = event_.write.get();
        reportsDone = done_.read.get();
        reportsDoneAnswer = done_.write.get();
        const HelperThreadSignals helperSignals;
        statisticsThread_ = StartThread([wake = statistics_.read.get()] {
            ReporterLoop(wake,
                         [](const CrashFacts& facts) { ReportCrashToStatistics(facts, lentManager.load()); });
        });
        eventThread_ = StartThread([wake = event_.read.get()] {
            ReporterLoop(wake, [](const CrashFacts& facts) { ReportCrashEvent(facts, kCrashReportBound); });
        });
        reportersRunning.store(true);
        return true;
    }

    ~Reporters() {
        reportersRunning.store(false);
        if (statisticsThread_.joinable()) {
            SendByte(statistics_.write.get(), kQuit);
            statisticsThread_.join();
        }
        if (eventThread_.joinable()) {
            SendByte(event_.write.get(), kQuit);
            eventThread_.join();
        }
    }

  private:
    Pipe statistics_;
    Pipe event_;
    Pipe done_;
    std::thread statisticsThread_;
    std::thread eventThread_;
};

// The calling thread's alternate signal stack: a mapping with an inaccessible page below the stack, so
// that a handler that overruns it faults (and, with the fatal signals blocked, ends the process) rather
// than writing over whatever lies below. What the thread had before (a sanitizer runtime gives each thread
// a small one of its own) is kept to be put back when the thread ends, and freed by its owner then.
struct ThreadSignalStack {
    void* mapping = nullptr;
    std::size_t size = 0;
    stack_t previous{};
};
thread_local ThreadSignalStack threadSignalStack;

bool GiveThreadAlternateStack() {
    if (threadSignalStack.mapping != nullptr) {
        return true;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = kAlternateStackSize + page;
    void* const mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kAlternateStackSize;
    if (::mprotect(mapping, page, PROT_NONE) != 0 ||
        ::sigaltstack(&stack, &threadSignalStack.previous) != 0) {
        ::munmap(mapping, size);
        return false;
    }
    threadSignalStack.mapping = mapping;
    threadSignalStack.size = size;
    return true;
}

// A thread's start: without a stack of its own it still runs, as before, and only a stack overflow of
// its own goes unreported.
void OnThreadStarted() {
    if (!GiveThreadAlternateStack()) {
        LogWarn("crash handler: no alternate signal stack for thread %d, errno=[%d].", CurrentThreadId(),
                errno);
    }
}

// A thread's end, after its body: the stack goes back to what the thread had before, and is freed.
void OnThreadEnding() {
    if (threadSignalStack.mapping == nullptr) {
        return;
    }
    ::sigaltstack(&threadSignalStack.previous, nullptr);
    ::munmap(threadSignalStack.mapping, threadSignalStack.size);
    threadSignalStack = ThreadSignalStack{};
}

bool Install() {
    GiveThreadsAlternateSignalStacks();
    if (!PrepareCrashDumpPaths(dumpPaths)) {
        LogWarn("crash handler: no path for the dump file.");
    }
    // The installing thread keeps its stack for the life of the process: the signal may come at any time.
    if (!GiveThreadAlternateStack()) {
        LogError("crash handler: no alternate signal stack, errno=[%d].", errno);
        return false;
    }
    // The reporters live as long as the process: a static that is destroyed, and so joins them, at exit.
    static Reporters reporters;
    if (!reporters.Start()) {
        LogError("crash handler: no reporter pipes, errno=[%d].", errno);
        return false;
    }
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // A fault inside the handler is not handled again: with the fatal signals blocked it ends the process.
    for (const int signal : kFatalSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : kFatalSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            LogError("crash handler: signal %d not handled, errno=[%d].", signal, errno);
            return false;
        }
    }
    return true;
}

}  // namespace

void GiveThreadsAlternateSignalStacks() {
    SetThreadHooks({&OnThreadStarted, &OnThreadEnding});
}

CrashHandlerInstallation::~CrashHandlerInstallation() {
    if (lendsManager_) {
        lentManager.store(nullptr);
    }
}

CrashHandlerInstallation InstallCrashHandler(KivMgr& manager) {
    static std::once_flag once;
    static bool installed = false;
    bool first = false;
    std::call_once(once, [&] {
        installed = Install();
        first = true;
    });
    const bool lends = first && installed;
    if (lends) {
        lentManager.store(&manager);
    }
    return CrashHandlerInstallation(installed, lends);
}
