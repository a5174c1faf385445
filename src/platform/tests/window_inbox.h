// Collects what a WindowMessageChannel with a callback delivers, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/window_message.h"

class WindowInbox {
  public:
    WindowMessageChannel::Callback Callback() {
        return [this](const WindowMessage& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
            arrived_.notify_all();
        };
    }
    // The messages so far, once there are at least count of them or after a long wait.
    std::vector<WindowMessage> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<WindowMessage> messages_;
};
