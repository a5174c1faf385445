// The download engine's task list: one CDownloadManager per task, keyed by the task id (the package's
// product id). Commands come from the operator thread, one at a time; queries from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_manager.h"
#include "download/download_observer.h"
#include "download/engine_settings.h"
#include "download/task_command.h"

class HostResolver;

namespace ns_TOV {

class CTaskManager {
  public:
    CTaskManager(IObserver* observer, TaskSettings settings);
    // Stops and destroys every task.
    virtual ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // Carries out one command (on the operator thread).
    void Execute(const TaskCommand& command);

    // The task id, or -1. An existing task with the same id is removed first.
    int CreateTask(const TaskCommand& command);
    bool RemoveTask(int taskId);
    bool PauseTask(int taskId);
    bool ResumeTask(int taskId);
    // True when there were tasks.
    bool RemoveAll();

    bool HasTask(int taskId) const;
    int GetTaskCount() const;
    // False for an unknown task, and while a command is changing the tasks.
    bool GetTaskInfo(int taskId, TaskInfo& info) const;
    // The temporary file of the most recently added task that is still in the list; empty when none.
    std::u16string GetCurrentTempPath() const;

  private:
    struct Node {
        std::unique_ptr<CDownloadManager> download;
        std::u16string url;
        std::u16string saveFolder;
        std::u16string fileName;
        int taskId = 0;
    };

    // The node of the task, under lock_; null when none.
    Node* FindLocked(int taskId) const;
    // Unlinks the task under the lock and hands it back, so that it is stopped without the lock held.
    std::unique_ptr<Node> UnlinkLocked(int taskId);
    static void StopAndDestroy(std::unique_ptr<Node> node);

    IObserver* observer_;
    TaskSettings settings_;

    // Held only while the list is read or changed, never while a task is started or stopped: a task's
    // events may come back into a query on the very thread that starts it, or on a thread that stopping
    // the task waits for.
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Node>> nodes_;
    Node* current_ = nullptr;
    // Cleared while a command works on a task; the progress queries answer false meanwhile.
    bool busy_ = true;
};

}  // namespace ns_TOV
