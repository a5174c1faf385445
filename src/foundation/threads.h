// Thread identity as the log lines show it, how the process starts its threads (and what each runs first
// and last), the signal mask that helper threads start with, and the calling thread's scheduling priority.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

// The kernel's id of the calling thread.
int CurrentThreadId();

// What every thread the process starts runs first and last. The crash handler sets them, to give each
// thread an alternate signal stack of its own (the kernel keeps one per thread) and to free it when the
// thread ends; this layer only carries them, so that the threads of every layer reach them.
struct ThreadHooks {
    void (*started)() = nullptr;  // on the new thread, before its body
    void (*ending)() = nullptr;   // on the same thread, after its body
};

// Sets the hooks for the threads that start from now on; a thread already running keeps what it started
// with (nothing, or the earlier hooks).
void SetThreadHooks(ThreadHooks hooks);

// Runs the hooks for the calling thread while it lives: the first object of every thread's body.
// StartThread and the download engine's SizedThread put it there.
class ThreadLifetime {
  public:
    ThreadLifetime();
    ~ThreadLifetime();
    ThreadLifetime(const ThreadLifetime&) = delete;
    ThreadLifetime& operator=(const ThreadLifetime&) = delete;

  private:
    void (*ending_)() = nullptr;
};

// A std::thread whose body runs inside a ThreadLifetime: how the process starts its threads.
std::thread StartThread(std::function<void()> body);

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
