// The download of one package (one task of the task manager): several range connections fill a shared
// temporary file "<target>.~P2S" that carries its segment records behind the data, so that an
// interrupted download resumes where it stopped. Decides whether a download is needed at all, splits the
// file, moves work from slow connections to idle ones, retries whole attempts, and finally cuts the
// records off, renames the file and checks its MD5. Everything that happens is reported to the observer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_base.h"
#include "download/download_events.h"
#include "download/download_observer.h"
#include "download/engine_settings.h"
#include "download/front_hash_worker.h"
#include "download/segment_plan.h"
#include "download/sized_thread.h"
#include "download/slot_table.h"
#include "download/target_lock.h"
#include "foundation/url.h"
#include "net/stop_event.h"

class CDownloadHttp;
class FrontHasher;
class HostResolver;

class CDownloadManager : public IDownloadConnectionOwner {
  public:
    static constexpr int kDefaultConnections = 6;
    static constexpr int kMaxConnections = 63;
    static constexpr std::size_t kMainThreadStack = 10u << 20;
    static constexpr std::size_t kKeeperThreadStack = 1u << 20;

    // What GetProgress reports.
    struct Progress {
        std::int64_t targetSize = -1;
        std::int64_t downloaded = -1;   // bytes of the package in place; -1 while the size is unknown
        std::int64_t processBytes = 0;  // bytes this process wrote, over all attempts
        std::int64_t elapsedMs = 0;     // since the current attempt started
    };

    explicit CDownloadManager(DownloadManagerTimings timings = {});
    // Stops the task and waits for all of its threads.
    ~CDownloadManager() override;
    CDownloadManager(const CDownloadManager&) = delete;
    CDownloadManager& operator=(const CDownloadManager&) = delete;

    // Set before StartTask.
    void SetObserver(IObserver* observer);
    void SetCheckMd5(bool check);
    // Comma-separated upper-case hexadecimal MD5 values; the first is the current package's.
    void SetMd5List(std::u16string list);
    // The version that a target file already in place must have to count as complete.
    void SetExpectedVersion(std::u16string version);
    // The process's resolver unless set; it must outlive the task.
    void SetHostResolver(HostResolver& resolver);

    // Events are sent only while this is on (it is from construction). A paused task is switched off.
    void SetNotifyEnabled(bool enabled);

    // Validates the request and starts the task's main thread. Every failure sends kEventFinished with
    // its code and gives false. fileName may be empty: the name then comes from the URL.
    bool StartTask(std::u16string_view url, std::u16string_view saveFolder, std::u16string_view fileName,
                   int taskId, bool forceFresh);
    // Stops the task and closes its cancel event: the temporary file and its records stay for a later
    // resume. Waits for the main thread up to the stop time-out; when it has not ended by then, the task
    // is reported ended (kEventFinished, kResultCancelled), nothing more is reported, and the thread is
    // still collected before this returns.
    void StopDownload();
    // StopDownload closes the cancel event; a task is started again after a new one is made.
    bool HasCancelEvent() const;
    void CreateCancelEvent();

    Progress GetProgress() const;
    // "<target>.~P2S"; empty until the target path is known.
    std::u16string GetTempPath() const;
    int TaskId() const { return taskId_.load(); }
    // True once the whole package is in place (downloaded, or found complete).
    bool IsFinished() const;

    // From the connections (IDownloadConnectionOwner).
    void OnConnectionEvent(const ConnectionEvent& event) override;
    void OnConnectionEnded(int index, bool result) override;

  private:
    // What Prepare leaves for the attempt.
    enum class Prepared {
        kFailed,              // the attempt failed with the code Prepare gave back
        kConnectionsStarted,  // the connections run: wait for them
        kTargetInPlace,       // the package is in place already
        kDataComplete,        // the temporary file's data is complete: only the finishing steps are left
    };

    static void OnWritten(int index, std::int64_t downloaded, std::int64_t written, void* userData);

    void MainThread(const std::shared_ptr<StopEvent>& cancel);
    int RunAttempts(const StopEvent& cancel);
    Prepared Prepare(const StopEvent& cancel, int& failure);
    // The number the log gives an outcome of Prepare: 0 started, 1 in place, 2 data complete, else the
    // failure's code.
    static int LoggedCode(Prepared prepared, int failure);
    bool FormTargetPath();
    // Holds the lock of the target's files, waiting while another download has it; false with the
    // failure's code when the task is stopped meanwhile or no lock can be taken.
    bool HoldTarget(const StopEvent& cancel, int& failure);
    bool TargetComplete(const std::string& target);
    bool ReadDownloadInfo();
    void WriteDownloadInfo();
    bool AssignTasks();
    int WaitForConnections(const StopEvent& cancel);
    void KeepUpWhileRunning(const StopEvent& cancel);
    int HandleFinished(int code);
    void FreeConnections();
    void SetConnectionCount(int count);
    // The first byte not yet in place.
    std::int64_t CompleteFront() const;
    std::int64_t DownloadedTotal(bool withBuffered) const;
    bool HashWanted() const;
    // A package whose MD5 is not checked is taken only at the size the site check announced, or empty
    // when every answer of the site check said so: false when neither holds.
    bool UncheckedSizeKnown() const;
    void SendProgressMaybe();
    void Notify(int index, int type, std::int64_t value = 0, std::int32_t param1 = 0, std::int32_t param2 = 0,
                std::string text = {});
    void Send(const DownloadEventRecord& record);
    std::string TempPathUtf8() const;
    std::string TargetPathUtf8() const;
    std::int64_t NowMs() const;

    DownloadManagerTimings timings_;
    HostResolver* resolver_ = nullptr;
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();

    // The task's request: written by StartTask while no main thread runs, read by the main thread.
    std::atomic<int> taskId_{-1};
    std::u16string saveFolder_;
    std::u16string fileName_;
    std::u16string url_;
    ParsedUrl parsedUrl_;
    bool forceFresh_ = false;
    std::u16string md5List_;
    bool checkMd5_ = false;
    std::u16string expectedVersion_;

    mutable std::mutex cancelLock_;  // guards cancel_ and site_ (the pointer; the main thread uses it)
    std::shared_ptr<StopEvent> cancel_;
    std::unique_ptr<CDownloadHttp> site_;
    SizedThread mainThread_;
    std::mutex mainLock_;  // guards mainRunning_ for the waits on mainEnded_
    std::condition_variable mainEnded_;
    bool mainRunning_ = false;

    std::atomic<std::int64_t> targetSize_{-1};
    std::atomic<bool> supportsRanges_{false};
    mutable std::mutex pathLock_;  // guards targetPath_ and tempPath_
    std::u16string targetPath_;
    std::u16string tempPath_;
    // Held by the main thread from the first look at the target's files to the task's end.
    TargetLock targetLock_;

    // The connections of the current attempt and their segments.
    SlotTable slots_;
    int connectionCount_ = kDefaultConnections;
    int storedCount_ = 0;
    // The server answered a range with the whole file: the task goes on without ranges.
    bool rangesRefused_ = false;
    // The proxy refused the credentials (or cannot be used): the task ends without further attempts.
    bool proxyRefused_ = false;
    std::vector<SegmentRecord> fileSegments_;  // read from the resume file, for the next AssignTasks
    std::unique_ptr<FrontHasher> hasher_;
    // Hashes the complete front with hasher_ from the start of the connections to the MD5 check; hasher_
    // is the main thread's again only once it has been stopped or has ended.
    FrontHashWorker frontHash_;
    // The thread that saves while an attempt's connections run; stopped before they are.
    std::mutex keeperLock_;
    std::condition_variable keeperWake_;
    bool keeperStop_ = false;
    std::atomic<std::int64_t> lastTotal_{-1};

    // The ends of connection threads, for the main thread.
    std::mutex endedLock_;
    std::condition_variable endedChanged_;
    std::vector<int> endedQueue_;

    std::atomic<std::int64_t> processBytes_{0};
    std::atomic<std::int64_t> startTickMs_{0};
    std::atomic<std::int64_t> lastProgressMs_{-1'000'000};
    std::atomic<bool> finished_{false};

    // Guards notifyEnabled_, silenced_ and observer_. Senders share it, so that once a change returns no
    // event is on its way under the old setting.
    mutable std::shared_mutex notifyLock_;
    bool notifyEnabled_ = true;
    bool silenced_ = false;  // a stopped run that was reported ended before its thread was
    IObserver* observer_ = nullptr;
};
