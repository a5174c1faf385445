// What the download engine tells its user (the install manager) about each task, one operation per
// event. The operations come on the engine's threads, several at once: an implementation must be
// thread-safe, return soon, and must not wait for a task's thread (ask the engine to pause or remove a
// task instead: those calls only queue a command).
#pragma once

#include <cstdint>
#include <string_view>

#include "download/download_observer.h"

namespace ns_TOV {

// The order of the operations is the interface's contract with the install manager; never reorder.
struct IDownloaderManagerCallBack {
    virtual void OnFileName(int taskId, std::u16string_view fileName) = 0;
    virtual void OnFileSize(int taskId, std::int64_t size) = 0;
    virtual void OnProgress(int taskId, std::int64_t downloaded, std::int64_t total, std::uint32_t speed) = 0;
    virtual void OnDownloadSucceeded(int taskId) = 0;
    virtual void OnDownloadFailed(int taskId, int result) = 0;
    // subKind 0: a connection's will-download changed; 1: it wrote data; 2: its buffered byte count;
    // 3: another download works on the package's file and the task waits for it (text: the file).
    virtual void OnStatus(const DownloadEventRecord& record, int subKind) = 0;
    virtual void OnDownloadStarted(int taskId) = 0;
    virtual void OnCdnAddress(int taskId, std::string_view address) = 0;
    virtual void OnRetryTips(int taskId, int attempt) = 0;
    virtual void OnDownloadNotice(int taskId, int attempt, int result) = 0;
    virtual void OnFileMd5(int taskId, std::string_view md5) = 0;
    virtual void OnMd5Matched(int taskId) = 0;
    virtual void OnPackageOptionFailed(int taskId, int step, int systemError) = 0;
    virtual void OnGetPackageInfoFailed(int taskId, int kind) = 0;
    virtual void OnClearDnsCache(int taskId, int value) = 0;
    virtual void OnQueryDns(int taskId, std::string_view host, std::string_view addresses) = 0;
    virtual void OnPrepareDownload(int taskId) = 0;

  protected:
    // The engine never owns its callback, so it never deletes one through this interface.
    ~IDownloaderManagerCallBack() = default;
};

// Hands one task event to the operation that stands for it; events without one are dropped. Logs the
// finish of a task before it is handed on.
void DeliverTaskEvent(const DownloadEventRecord& record, IDownloaderManagerCallBack& callback);

}  // namespace ns_TOV
