// A manual-reset event: once set it stays set, and every wait on it ends at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/safe_file.h"

class StopEvent {
  public:
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void Set();
    // Cheap enough to ask between two receives.
    bool IsSet() const { return set_.load(std::memory_order_acquire); }
    // True when the event is set, at once or within timeout.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    // A descriptor that turns readable when the event is set, so that a poll on a socket can end at once
    // instead of at its time-out; -1 when the system gave none.
    int WakeFd() const { return wakeFd_.get(); }

  private:
    std::atomic<bool> set_{false};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    UniqueFd wakeFd_;
};
