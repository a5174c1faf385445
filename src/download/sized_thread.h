// A joinable thread with a stack of a chosen size (std::thread cannot choose one). The download engine's
// threads get the stacks the engine was designed with, independent of the process's limit.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

class SizedThread {
  public:
    SizedThread() = default;
    // Joins a thread that still runs.
    ~SizedThread();
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;

    // Runs body on a new thread with a stack of stackBytes. False when a thread is already held or the
    // system cannot make one; body is then not run.
    bool Start(std::size_t stackBytes, std::function<void()> body);
    // Waits for the thread to end; nothing when there is none. Never call it from the thread itself.
    void Join();
    bool Joinable() const { return started_; }
    // True when called on the thread that this object runs.
    bool IsCurrent() const;

  private:
    pthread_t thread_{};
    bool started_ = false;
};
