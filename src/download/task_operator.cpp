/*
 * Runs commands pushed from any thread one at a time, in order, on its own thread through the
 * executor given to Start. Push and Run share queue_ and stopping_ under lock_, and each command
 * runs with the lock released, followed by a pause of kPauseAfterCommand that Shutdown cuts short.
 * Once stopping, Push drops new commands, while those already queued still run before Run returns.
 */
#include "download/task_operator.h"

#include "foundation/log.h"
#include "foundation/threads.h"

namespace ns_TOV {

CTaskOperator::~CTaskOperator() {
    Shutdown();
}

bool CTaskOperator::Start(Executor execute) {
    execute_ = std::move(execute);
    return thread_.Start(kThreadStack, [this] { Run(); });
}

void CTaskOperator::Push(TaskCommand command) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(command));
    }
    changed_.notify_all();
}

void CTaskOperator::Shutdown() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    // From the worker thread itself, such as inside a command, no join is tried.
    if (thread_.Joinable() && !thread_.IsCurrent()) {
        thread_.Join();
    }
}

void CTaskOperator::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) {
                return;
            }
            changed_.wait_for(guard, kIdleLook, [this] { return stopping_ || !queue_.empty(); });
            continue;
        }
        const TaskCommand command = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        LogInfo("handle type=[%d], pid=[%d], taskid=[%d]", command.type, command.taskId,
                command.operationTaskId);
        if (execute_) {
            execute_(command);
        }
        guard.lock();
        changed_.wait_for(guard, kPauseAfterCommand, [this] { return stopping_; });
    }
}

}  // namespace ns_TOV
