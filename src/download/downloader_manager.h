// The engine's implementation of IDownloaderManager (download/downloader.h): the task manager, its command
// thread and the delivery of the tasks' events. Private to the engine; users create it through
// CreateDownloaderManager.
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
#include "download/downloader.h"
#include "download/downloader_callback.h"
#include "download/task_manager.h"
#include "download/task_operator.h"

class HostResolver;

namespace ns_TOV {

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
