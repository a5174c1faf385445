// A flag that every waiting handler watches, so that delays and stalls end at once when the emulator
// shuts down instead of holding a worker thread (and so the shutdown) for their full length.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class StopSignal {
  public:
    void Raise();
    bool IsRaised() const;
    // Sleeps for the duration; false when the signal was raised before or during the wait.
    bool WaitFor(std::chrono::steady_clock::duration duration) const;
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool raised_ = false;
};
