/*
 * Raise sets the flag under the mutex and then wakes every waiter. WaitFor turns its duration into
 * a deadline for WaitUntil, which wakes early once the flag is raised and returns true only when
 * the deadline passed with the flag still down.
 */
#include "stop_signal.h"

void StopSignal::Raise() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::IsRaised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
}

bool StopSignal::WaitFor(std::chrono::steady_clock::duration duration) const {
    return WaitUntil(std::chrono::steady_clock::now() + duration);
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return raised_; });
    return !raised_;
}
