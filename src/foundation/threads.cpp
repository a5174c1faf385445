#include "foundation/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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
