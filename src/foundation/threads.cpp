#include "foundation/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <utility>

namespace {

// Set once, early, and read by every thread at its start: "ending" is stored before "started" and read
// after it, so a thread that runs a started hook also sees the ending hook that goes with it.
std::atomic<void (*)()> startedHook{nullptr};
std::atomic<void (*)()> endingHook{nullptr};

}  // namespace

int CurrentThreadId() {
    return static_cast<int>(::gettid());
}

void SetThreadHooks(ThreadHooks hooks) {
    endingHook.store(hooks.ending, std::memory_order_release);
    startedHook.store(hooks.started, std::memory_order_release);
}

ThreadLifetime::ThreadLifetime() {
    void (*const started)() = startedHook.load(std::memory_order_acquire);
    if (started == nullptr) {
        return;
    }
    ending_ = endingHook.load(std::memory_order_acquire);
    started();
}

ThreadLifetime::~ThreadLifetime() {
    if (ending_ != nullptr) {
        ending_();
    }
}

std::thread StartThread(std::function<void()> body) {
    return std::thread([body = std::move(body)] {
        const ThreadLifetime lifetime;
        body();
    });
}

HelperThreadSignals::HelperThreadSignals() {
    sigset_t blocked;
    sigfillset(&blocked);
    // A fault raised by the thread's own code must still reach the crash handler.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        sigdelset(&blocked, fault);
    }
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

HelperThreadSignals::~HelperThreadSignals() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool LowerCurrentThreadPriority(int steps) {
    // On Linux the nice value is a thread's own: PRIO_PROCESS with a thread id changes that thread only.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) {
        return false;
    }
    return ::setpriority(PRIO_PROCESS, thread, std::min(now + steps, 19)) == 0;
}
