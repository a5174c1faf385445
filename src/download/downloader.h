// The download engine's front door: the install manager adds one task per package (keyed by its product
// id), pauses, resumes and removes them, asks for their progress, and hears everything that happens to
// them through IDownloaderManagerCallBack (or as messages posted to a window). This header is all that a
// user of the engine needs; the engine's parts stay private to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "download/download_observer.h"
#include "download/downloader_callback.h"
#include "download/engine_settings.h"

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

// The engine, with its command thread started.
std::unique_ptr<IDownloaderManager> CreateDownloaderManager(DownloaderManagerOptions options = {});

}  // namespace ns_TOV
