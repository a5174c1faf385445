#include "testing/test_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "platform/folders.h"
#include "platform/process_log.h"

namespace {

// The log text without the time stamp "[Y-MM-DD H:MM:SS] " that starts each line.
std::string WithoutTimeStamps(const std::string& log) {
    std::string messages;
    std::size_t at = 0;
    while (at < log.size()) {
        auto end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(at, end - at);
        // Only a line's own stamp goes: a message that runs on over several lines keeps its brackets.
        const auto stamp = line.rfind('[', 0) == 0 ? line.find("] ") : std::string::npos;
        messages += stamp == std::string::npos ? line : line.substr(stamp + 2);
        at = end;
    }
    return messages;
}

}  // namespace

namespace {

std::string ReadLogAndBackupsOnce(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".";
    std::vector<std::string> backups;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.is_regular_file(error)) {
            backups.push_back(entry.path().string());
        }
    }
    // "<path>.<date>", then "<path>.<date>.1", ".2", ...: shorter names first, then by their text.
    std::sort(backups.begin(), backups.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::string text;
    for (const std::string& backup : backups) {
        text += ReadFileBytes(backup);
    }
    return text + (FileExists(path) ? ReadFileBytes(path) : std::string());
}

}  // namespace

std::string LogWithItsBackups(const std::string& path) {
    // A backup that moves the file between the listing and the read of the live file would hide its
    // lines from that one read; two reads in a row that agree saw no move between them. A backup comes
    // at most once an hour, so a writer still adding lines is what keeps reads apart: the last read wins.
    std::string text = ReadLogAndBackupsOnce(path);
    for (int read = 0; read < 5; ++read) {
        std::string again = ReadLogAndBackupsOnce(path);
        if (again == text) {
            break;
        }
        text = std::move(again);
    }
    return text;
}

TestLog::TestLog() {
    dir_.emplace();
    tmp_.emplace("TMPDIR", dir_->path());
    Open();
}

TestLog::TestLog(const PrivateMachine&) {
    // The machine has pointed TMPDIR at its own temporary folder already.
    Open();
}

void TestLog::Open() {
    if (!InitLog("vlKIV.log")) {
        throw std::runtime_error("no log");
    }
    path_ = WideToUtf8(TempFolder()) + "Velmora/KIV/vlKIV.log";
}

TestLog::~TestLog() {
    ShutdownLog();
}

std::string TestLog::Text() const {
    return WithoutTimeStamps(LogWithItsBackups(path_));
}

std::string TestLog::Line(const char* format, ...) {
    std::string withThread = format;
    const auto at = withThread.find("%d");
    if (at != std::string::npos) {
        withThread.replace(at, 2, std::to_string(CurrentThreadId()));
    }
    va_list args;
    va_start(args, format);
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), withThread.c_str(), args);
    va_end(args);
    return std::string(buffer) + "\n";
}
