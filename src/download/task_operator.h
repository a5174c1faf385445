// The download engine's command thread: every request that changes tasks is queued here and carried out
// on this one thread, strictly in order, so that the caller never waits for network or file work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "download/sized_thread.h"
#include "download/task_command.h"

namespace ns_TOV {

class CTaskOperator {
  public:
    static constexpr std::size_t kThreadStack = 5u << 20;
    // Commands are paced so that the tasks they touch can settle; an idle queue is looked at this often
    // even when nothing wakes the thread.
    static constexpr std::chrono::milliseconds kPauseAfterCommand{100};
    static constexpr std::chrono::milliseconds kIdleLook{300};

    using Executor = std::function<void(const TaskCommand& command)>;

    CTaskOperator() = default;
    // Ends the thread (Shutdown).
    virtual ~CTaskOperator();
    CTaskOperator(const CTaskOperator&) = delete;
    CTaskOperator& operator=(const CTaskOperator&) = delete;

    // Starts the thread that hands each command to execute. False when it cannot be made.
    bool Start(Executor execute);
    // Queues a command behind the others.
    void Push(TaskCommand command);
    // Carries out the commands queued so far, without the pauses between them, then ends and joins the
    // thread. Commands queued afterwards are dropped. Not from the operator's own thread.
    void Shutdown();

  private:
    void Run();

    Executor execute_;
    std::mutex lock_;  // guards queue_ and stopping_
    std::condition_variable changed_;
    std::deque<TaskCommand> queue_;
    bool stopping_ = false;
    SizedThread thread_;
};

}  // namespace ns_TOV
