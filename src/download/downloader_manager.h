// The download engine's front door: the install manager adds one task per package (keyed by its product
// id), pauses, resumes and removes them, asks for their progress, and hears everything that happens to
// them through IDownloaderManagerCallBack (or as messages posted to a window).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "download/download_manager.h"
#include "download/download_observer.h"
#include "download/downloader_callback.h"
#include "download/task_manager.h"
#include "download/task_operator.h"

class HostResolver;

namespace ns_TOV {

class IDownloaderManager {
  public:
    // Stops every task and joins every thread of the engine.
    virtual ~IDownloaderManager() = default;
    // The task commands are queued and carried out in order on the engine's own thread; their outcome
    // arrives as events. False (or -1) only when the engine could not start its thread.
    virtual bool PauseTask(int taskId) = 0;
    virtual bool ResumeTask(int taskId) = 0;
    // saveFolder empty: the private temporary folder; fileName empty: the name comes from the URL.
    // md5List: comma-separated hexadecimal MD5 values, the first being the package's; empty: no check.
    // Gives the task id, or -1 at once without a URL.
    virtual int CreateTask(std::u16string_view url, std::u16string_view saveFolder,
                           std::u16string_view fileName, int taskId, std::u16string_view expectedVersion,
                           std::u16string_view md5List, std::int32_t forceFresh) = 0;
    virtual bool RemoveTask(int taskId) = 0;
    // True when the task exists and its state could be read (not while a command is working on the tasks).
    virtual bool GetTaskInfo(int taskId, TaskInfo& info) = 0;
    virtual bool RemoveTaskIfExists(int taskId) = 0;
    // Events are posted to this window from now on (the callback is cleared).
    virtual void SetNotifyWindow(std::uint32_t window, std::uint32_t message) = 0;
    // Events go to this interface from now on (the window is cleared). Once this returns, the previous
    // callback is no longer called.
    virtual void SetCallback(IDownloaderManagerCallBack* callback) = 0;
    // "<target>.~P2S" of the most recently added task; empty when none.
    virtual std::u16string GetCurrentTempPath() = 0;
    virtual std::int32_t GetTaskCount() = 0;
    // True when there were tasks.
    virtual bool RemoveAll() = 0;
};

// Posts one task event to a window (the user-interface layer provides it); the receiver owns the
// record. False when it could not be posted.
using TaskEventPoster = std::function<bool(std::uint32_t window, std::uint32_t message,
                                           std::unique_ptr<DownloadEventRecord> record)>;

struct DownloaderManagerOptions {
    TaskSettings tasks;
    // Needed for SetNotifyWindow; without one, events meant for a window are dropped.
    TaskEventPoster poster;
};

class DownloaderManager final : public IDownloaderManager, public IObserver {
  public:
    explicit DownloaderManager(DownloaderManagerOptions options = {});
    ~DownloaderManager() override;
    DownloaderManager(const DownloaderManager&) = delete;
    DownloaderManager& operator=(const DownloaderManager&) = delete;

    bool PauseTask(int taskId) override;
    bool ResumeTask(int taskId) override;
    int CreateTask(std::u16string_view url, std::u16string_view saveFolder, std::u16string_view fileName,
                   int taskId, std::u16string_view expectedVersion, std::u16string_view md5List,
                   std::int32_t forceFresh) override;
    bool RemoveTask(int taskId) override;
    bool GetTaskInfo(int taskId, TaskInfo& info) override;
    bool RemoveTaskIfExists(int taskId) override;
    void SetNotifyWindow(std::uint32_t window, std::uint32_t message) override;
    void SetCallback(IDownloaderManagerCallBack* callback) override;
    std::u16string GetCurrentTempPath() override;
    std::int32_t GetTaskCount() override;
    bool RemoveAll() override;

    // From the tasks (IObserver), on their threads.
    void OnEvent(const DownloadEventRecord& record, std::uintptr_t wparam) override;

  private:
    bool Queue(TaskCommandType type, int taskId);
    // Waits until no other thread is inside a delivery (a delivery on this very thread is not waited
    // for: it is the caller).
    void WaitForDeliveriesLocked(std::unique_lock<std::mutex>& guard);

    TaskEventPoster poster_;
    std::unique_ptr<CTaskManager> taskManager_;
    std::unique_ptr<CTaskOperator> operator_;

    std::mutex sinkLock_;  // guards the fields below
    std::condition_variable deliveriesChanged_;
    IDownloaderManagerCallBack* callback_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint32_t message_ = 0;
    int deliveries_ = 0;
};

}  // namespace ns_TOV
