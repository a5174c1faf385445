#include "foundation/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

int CurrentThreadId() {
    return static_cast<int>(::gettid());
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
