// What the install manager's tests share: the manager's services on a private machine, the window's side
// of the install sequence, and small text helpers.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "install/kiv_mgr.h"
#include "telemetry/statistics_store.h"

// A JSON string literal of text.
std::string JsonText(const std::string& text);
// The lines of a file; empty when it is missing.
std::vector<std::string> FileLines(const std::string& path);

// The manager's services for a test: its own statistics store, a fixed client sign and installer
// version, no tracking id request, and the given system bitness.
KivMgrServices TestServices(StatStore& statistics, bool is64BitSystem);

// The demo product (Velmora Lumio, 10734) with its packages saved in workFolder (without a trailing '/').
void UseDemoProduct(InstallerState& state, const std::string& workFolder);

// Polls the condition every 20 ms until it holds or the bound passes; whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(60));

// The window's side of the install sequence as its workers run it: failed downloads and installations
// go to a retry list (at most 8 retries in all), and the install worker calls InstallTask for the kinds
// 0, 1 and 2 and retries what the list holds, until everything is installed or a failure arrives after
// the retry budget is spent. Records what the manager tells it, from any thread.
class RetryingWindow final : public KivNotifyHandler {
  public:
    static constexpr int kRetryBudget = 8;
    struct Report {
        std::int32_t taskId;
        int code;
    };

    explicit RetryingWindow(KivMgr& manager) : manager_(manager) {}
    void OnFinished(const PackageTask& task, int code) override;
    void OnDownloadProgress(std::int64_t totalBytes, std::int64_t doneBytes, int taskCount,
                            int activeCount) override;
    void OnInstall(const PackageTask& task, int result) override;

    // The install worker's loop; true when all three kinds were installed, false when the failure page
    // would show (or the bound passed).
    bool RunInstallWorker(std::chrono::seconds bound = std::chrono::seconds(240));
    int Retries() const;
    std::vector<Report> FinishedTasks() const;
    std::vector<Report> Installs() const;
    int ProgressReports() const;

  private:
    void Retry(std::int32_t taskId, bool install);

    KivMgr& manager_;
    mutable std::mutex lock_;
    std::vector<std::int32_t> retryList_;
    int retries_ = 0;
    bool failed_ = false;
    std::vector<Report> finished_;
    std::vector<Report> installs_;
    int progress_ = 0;
};
