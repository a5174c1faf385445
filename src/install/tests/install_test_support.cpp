/*
 * Test helpers for install tests: they quote text as a JSON string, read a file's lines, build
 * KivMgrServices with fixed stub callbacks, fill in a demo product and poll a condition with a
 * deadline. RetryingWindow records task callbacks under one lock and queues failed task ids in
 * retryList_. RunInstallWorker drains that queue between install passes. Retries are counted
 * against kRetryBudget, and once it is spent the failed_ flag stops the worker.
 */
#include "install/tests/install_test_support.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "foundation/text_convert.h"

std::string JsonText(const std::string& text) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> value(cJSON_CreateString(text.c_str()), cJSON_Delete);
    std::unique_ptr<char, decltype(&std::free)> printed(cJSON_PrintUnformatted(value.get()), std::free);
    // The printed value includes the quotes and escapes, so a"b becomes "a\"b". If printing yields
    // null, the empty JSON string is returned.
    return printed ? std::string(printed.get()) : std::string("\"\"");
}

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    // A missing file fails the first getline, so the result is an empty vector.
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

KivMgrServices TestServices(StatStore& statistics, bool is64BitSystem) {
    KivMgrServices services;
    services.statistics = &statistics;
    services.is64BitSystem = [is64BitSystem] { return is64BitSystem; };
    services.serverXml.statistics = &statistics;
    // The serverXml block gets a copy of the same lambda, so both report the same bitness.
    services.serverXml.is64BitSystem = services.is64BitSystem;
    services.serverXml.clientSign = [](std::u16string_view) { return std::u16string(u"TESTSIGN"); };
    services.serverXml.ownFileVersion = [] { return std::u16string(u"1.0.0.0"); };
    services.serverXml.fetchTrackId = [](const std::string&) { return std::u16string(); };
    services.ownFileVersion = [] { return std::u16string(u"1.0.0.0"); };
    return services;
}

void UseDemoProduct(InstallerState& state, const std::string& workFolder) {
    state.configFolder = Utf8ToWide(workFolder) + u"/";
    state.product.productBrand = u"Velmora";
    state.product.productName = u"Velmora Lumio";
    state.product.productExe = u"lumio";
    state.product.productId = u"10734";
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    // The condition is checked before the deadline, so one already true returns true even with a
    // zero bound.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void RetryingWindow::OnFinished(const PackageTask& task, int code) {
    {
        std::lock_guard guard(lock_);
        finished_.push_back({task.productId, code});
    }
    // Codes 0 and 13 are only recorded; any other code queues a download retry.
    if (code != 0 && code != 13) {
        Retry(task.productId, false);
    }
}

void RetryingWindow::OnDownloadProgress(std::int64_t, std::int64_t, int, int) {
    std::lock_guard guard(lock_);
    ++progress_;
}

void RetryingWindow::OnInstall(const PackageTask& task, int result) {
    {
        std::lock_guard guard(lock_);
        installs_.push_back({task.productId, result});
        // An optional task's last failure is only noted.
        if (result == 0 || (!task.forced && retries_ >= kRetryBudget)) {
            return;
        }
    }
    // Retry takes lock_ itself, so it is called only after the guard's scope has ended.
    Retry(task.productId, true);
}

void RetryingWindow::Retry(std::int32_t taskId, bool install) {
    std::lock_guard guard(lock_);
    // With a budget of 3, the fourth request sets failed_, and the worker returns false on its
    // next pass.
    if (retries_ >= kRetryBudget) {
        failed_ = true;
        return;
    }
    ++retries_;
    retryList_.push_back(taskId);
    if (install) {
        manager_.CountInstallRetry(taskId);
    } else {
        manager_.CountDownloadRetry(taskId);
    }
}

bool RetryingWindow::RunInstallWorker(std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard guard(lock_);
            if (failed_) {
                return false;
            }
        }
        // Kinds run in this order, and a later kind is tried only if the earlier ones returned
        // true.
        if (manager_.InstallTask(kKindDotNet) && manager_.InstallTask(kKindDependent) &&
            manager_.InstallTask(kKindProduct)) {
            return true;
        }
        std::vector<std::int32_t> retries;
        {
            std::lock_guard guard(lock_);
            // Swapping under the lock empties the shared list, so callbacks can keep queueing
            // while RetryTask runs unlocked.
            retries.swap(retryList_);
        }
        for (const std::int32_t id : retries) {
            manager_.RetryTask(id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

int RetryingWindow::Retries() const {
    std::lock_guard guard(lock_);
    return retries_;
}

std::vector<RetryingWindow::Report> RetryingWindow::FinishedTasks() const {
    std::lock_guard guard(lock_);
    // Returns a copy made under the lock, so callers never see a list that is still being changed.
    return finished_;
}

std::vector<RetryingWindow::Report> RetryingWindow::Installs() const {
    std::lock_guard guard(lock_);
    return installs_;
}

int RetryingWindow::ProgressReports() const {
    std::lock_guard guard(lock_);
    return progress_;
}
