// What the install manager tells the main window. The calls come on the thread that produced the event
// (a download engine thread or the window's install worker); the task is a copy taken at that moment.
#pragma once

#include <cstdint>

#include "install/package_task.h"

class KivNotifyHandler {
  public:
    // A task's download ended: code 0 for success (also for an optional dependent that failed), else
    // the download result code.
    virtual void OnFinished(const PackageTask& task, int code) = 0;
    // Sums over all tasks; activeCount: tasks with both byte counts above zero.
    virtual void OnDownloadProgress(std::int64_t totalBytes, std::int64_t doneBytes, int taskCount,
                                    int activeCount) = 0;
    // A task's package installer ended: 0 for success.
    virtual void OnInstall(const PackageTask& task, int result) = 0;

  protected:
    // The manager never owns the window, so it never deletes one through this interface.
    ~KivNotifyHandler() = default;
};
