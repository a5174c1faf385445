// A download callback for the tests: every operation becomes one line of text, e.g.
// "OnDownloadFailed(7,13)", kept in arrival order, with waits for a line to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "download/downloader_callback.h"

class RecordingCallback final : public ns_TOV::IDownloaderManagerCallBack {
  public:
    void OnFileName(int taskId, std::u16string_view fileName) override;
    void OnFileSize(int taskId, std::int64_t size) override;
    void OnProgress(int taskId, std::int64_t downloaded, std::int64_t total, std::uint32_t speed) override;
    void OnDownloadSucceeded(int taskId) override;
    void OnDownloadFailed(int taskId, int result) override;
    void OnStatus(const DownloadEventRecord& record, int subKind) override;
    void OnDownloadStarted(int taskId) override;
    void OnCdnAddress(int taskId, std::string_view address) override;
    void OnRetryTips(int taskId, int attempt) override;
    void OnDownloadNotice(int taskId, int attempt, int result) override;
    void OnFileMd5(int taskId, std::string_view md5) override;
    void OnMd5Matched(int taskId) override;
    void OnPackageOptionFailed(int taskId, int step, int systemError) override;
    void OnGetPackageInfoFailed(int taskId, int kind) override;
    void OnClearDnsCache(int taskId, int value) override;
    void OnQueryDns(int taskId, std::string_view host, std::string_view addresses) override;
    void OnPrepareDownload(int taskId) override;

    // Every line so far.
    std::vector<std::string> Lines() const;
    // The lines of one task without the frequent ones (progress, status), which interleave freely.
    std::vector<std::string> Milestones(int taskId) const;
    // True once a line equal to line has arrived, within the bound.
    bool WaitFor(const std::string& line, std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
    // True once a line starting with prefix has arrived, within the bound.
    bool WaitForPrefix(const std::string& prefix,
                       std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
    std::size_t Count(const std::string& prefix) const;

  private:
    void Add(std::string line);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};
