// Thread identity as the log lines show it, the signal mask that helper threads start with, and the
// calling thread's scheduling priority.
#pragma once

#include <signal.h>

// The kernel's id of the calling thread.
int CurrentThreadId();

// While it lives, blocks on the calling thread every signal except those that report a fault of the
// thread's own code (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), and restores the earlier
// mask afterwards. A thread started meanwhile inherits the mask from its first instruction on, so a stop
// signal sent to the process never lands on it: the signal's default action would end the whole process
// there, past the thread that waits for it to stop cleanly.
class HelperThreadSignals {
  public:
    HelperThreadSignals();
    ~HelperThreadSignals();
    HelperThreadSignals(const HelperThreadSignals&) = delete;
    HelperThreadSignals& operator=(const HelperThreadSignals&) = delete;

  private:
    sigset_t previous_{};
};

// Raises the calling thread's nice value by steps (up to 19), so that the process's other threads come
// first when they compete for the processors. Needs no privilege; the thread cannot undo it, which is
// why it is meant for threads that end with their task. False when the system refuses.
bool LowerCurrentThreadPriority(int steps);
