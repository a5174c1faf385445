#include "net/stop_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

StopEvent::StopEvent() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopEvent::~StopEvent() = default;

void StopEvent::Set() {
    {
        // Set under the lock so that a waiter between its check and its sleep cannot miss the wake.
        const std::lock_guard<std::mutex> guard(lock_);
        set_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    if (wakeFd_.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof(one));
    }
}

bool StopEvent::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return set_.load(std::memory_order_acquire); });
}
