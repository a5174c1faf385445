/*
 * Turns each downloader callback into one text line, the callback name followed by its arguments
 * in parentheses, and appends it to a vector guarded by a mutex. Every append wakes a condition
 * variable. Lines, Milestones and Count read a copied snapshot. WaitFor and WaitForPrefix hold the
 * same lock and sleep on that condition until a matching line is present or the bound runs out.
 */
#include "download/tests/recording_callback.h"

#include <algorithm>

#include "foundation/text_convert.h"

namespace {

// Joins the parts with commas inside parentheses, so {"7","13"} gives "(7,13)" and an empty list
// gives "()".
std::string Args(std::initializer_list<std::string> parts) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : ",") + part;
    }
    return "(" + text + ")";
}

std::string N(std::int64_t value) {
    return std::to_string(value);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Every recorded line passes through here, so the waits see each callback.
void RecordingCallback::Add(std::string line) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::move(line));
    }
    // Notifying after the lock is released means a woken waiter can take the mutex at once.
    changed_.notify_all();
}

void RecordingCallback::OnFileName(int taskId, std::u16string_view fileName) {
    // The UTF-16 name is stored as UTF-8 so that every line is a narrow string.
    Add("OnFileName" + Args({N(taskId), WideToUtf8(fileName)}));
}
void RecordingCallback::OnFileSize(int taskId, std::int64_t size) {
    Add("OnFileSize" + Args({N(taskId), N(size)}));
}
void RecordingCallback::OnProgress(int taskId, std::int64_t downloaded, std::int64_t total,
                                   std::uint32_t speed) {
    Add("OnProgress" + Args({N(taskId), N(downloaded), N(total), N(speed)}));
}
void RecordingCallback::OnDownloadSucceeded(int taskId) {
    Add("OnDownloadSucceeded" + Args({N(taskId)}));
}
void RecordingCallback::OnDownloadFailed(int taskId, int result) {
    Add("OnDownloadFailed" + Args({N(taskId), N(result)}));
}
void RecordingCallback::OnStatus(const DownloadEventRecord& record, int subKind) {
    // The fields are written in this order: task id, index, value, then subKind.
    Add("OnStatus" + Args({N(record.taskId), N(record.index), N(record.value), N(subKind)}));
}
void RecordingCallback::OnDownloadStarted(int taskId) {
    Add("OnDownloadStarted" + Args({N(taskId)}));
}
void RecordingCallback::OnCdnAddress(int taskId, std::string_view address) {
    // Text arguments go in as they are, with no escaping, so they may themselves contain commas.
    Add("OnCdnAddress" + Args({N(taskId), std::string(address)}));
}
void RecordingCallback::OnRetryTips(int taskId, int attempt) {
    Add("OnRetryTips" + Args({N(taskId), N(attempt)}));
}
void RecordingCallback::OnDownloadNotice(int taskId, int attempt, int result) {
    Add("OnDownloadNotice" + Args({N(taskId), N(attempt), N(result)}));
}
void RecordingCallback::OnFileMd5(int taskId, std::string_view md5) {
    Add("OnFileMd5" + Args({N(taskId), std::string(md5)}));
}
void RecordingCallback::OnMd5Matched(int taskId) {
    Add("OnMd5Matched" + Args({N(taskId)}));
}
void RecordingCallback::OnPackageOptionFailed(int taskId, int step, int systemError) {
    Add("OnPackageOptionFailed" + Args({N(taskId), N(step), N(systemError)}));
}
void RecordingCallback::OnGetPackageInfoFailed(int taskId, int kind) {
    Add("OnGetPackageInfoFailed" + Args({N(taskId), N(kind)}));
}
void RecordingCallback::OnClearDnsCache(int taskId, int value) {
    Add("OnClearDnsCache" + Args({N(taskId), N(value)}));
}
void RecordingCallback::OnQueryDns(int taskId, std::string_view host, std::string_view addresses) {
    Add("OnQueryDns" + Args({N(taskId), std::string(host), std::string(addresses)}));
}
void RecordingCallback::OnPrepareDownload(int taskId) {
    Add("OnPrepareDownload" + Args({N(taskId)}));
}

// Returns a copy, so callers can iterate without holding the lock while callbacks keep arriving.
std::vector<std::string> RecordingCallback::Lines() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

std::vector<std::string> RecordingCallback::Milestones(int taskId) const {
    // For task 7 this is "(7". Requiring ',' or ')' right after it keeps task 7 from matching a
    // line for task 71.
    const std::string suffix = "(" + N(taskId);
    std::vector<std::string> found;
    for (const auto& line : Lines()) {
        // Each line made by Add contains '(', so open is always a valid position.
        const auto open = line.find('(');
        if (StartsWith(line, "OnProgress") || StartsWith(line, "OnStatus") ||
            line.compare(open, suffix.size(), suffix) != 0 ||
            (line[open + suffix.size()] != ',' && line[open + suffix.size()] != ')')) {
            continue;
        }
        found.push_back(line);
    }
    return found;
}

bool RecordingCallback::WaitFor(const std::string& line, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate is checked before the first wait, after each notify and after any spurious
    // wakeup. A line that is already recorded returns true at once; on timeout the result is the
    // predicate's last value.
    return changed_.wait_for(guard, bound,
                             [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

bool RecordingCallback::WaitForPrefix(const std::string& prefix, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, bound, [&] {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return StartsWith(l, prefix); });
    });
}

// This is a prefix match on a snapshot, so "OnDownload" counts Started, Succeeded, Failed and
// Notice lines together.
std::size_t RecordingCallback::Count(const std::string& prefix) const {
    const auto lines = Lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return StartsWith(l, prefix); }));
}
