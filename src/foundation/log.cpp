/*
 * Writes time-stamped lines to the process's single log file and rotates that file. LogSlot owns
 * the simpleLog: Start creates it once, and Shutdown takes it out under g_lineLock and destroys
 * it. Each line is formatted before the lock is taken, then prefixed with the local time and, for
 * LogInfo, LogWarn and LogError, a level word and thread id. It is appended by reopening the file
 * and, if a copy descriptor is set, written there as well. A background thread of simpleLog
 * rotates the file during hour 23, and the destructor prunes old files and renames the current
 * one.
 */
#include "foundation/log.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "foundation/log_format.h"
#include "foundation/threads.h"

namespace {

// One lock for every line of every thread and every log, and for the backup's rename.
std::mutex g_lineLock;
// The process's log.
LogSlot g_processLog;
// The administrator's copy of the process's log; guarded by g_lineLock.
UniqueFd g_processLogCopy;

// lstat counts a dangling symlink as an existing name, so BackupName never chooses that name.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// tm_year counts from 1900 and tm_mon from 0, hence the offsets.
std::string DateText(const std::tm& now) {
    char date[32];
    std::snprintf(date, sizeof(date), "%4d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    return date;
}

}  // namespace

// localtime_r fills a local tm, so no buffer is shared between threads; if it fails, the zeroed tm
// is returned.
std::tm LogClock::LocalNow() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

// A null clock is replaced by one that reads the system clock, so clock_ is never null when lines
// are stamped.
simpleLog::simpleLog(std::string path, std::shared_ptr<const LogClock> clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : std::make_shared<LogClock>()) {}

// stopping_ is set under threadLock_ before the notify, so the thread's wait predicate sees it;
// the join happens before the final rename, so no backup cycle runs during it.
simpleLog::~simpleLog() {
    {
        std::lock_guard<std::mutex> guard(threadLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (backupThread_.joinable()) {
        backupThread_.join();
    }
    if (backup_) {
        PruneOldFiles();
        std::rename(path_.c_str(), BackupName().c_str());
    }
}

// The level is ignored: lines written through this call get only the time prefix.
void simpleLog::Log(int /*level*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(nullptr, format, args);
    va_end(args);
}

// Every call writes to the process slot, whichever simpleLog is named, and also to the
// administrator's copy.
void simpleLog::WriteLine(const char* levelWord, const char* format, va_list args) {
    g_processLog.Write(levelWord, format, args, &g_processLogCopy);
}

void LogSlot::Write(const char* levelWord, const char* format, va_list args) {
    Write(levelWord, format, args, nullptr);
}

void LogSlot::Write(const char* levelWord, const char* format, va_list args, const UniqueFd* copy) {
    // Formatting happens before the lock is taken, so other threads do not wait while it runs.
    const std::string message = FormatLogMessage(format, args);
    std::lock_guard<std::mutex> guard(g_lineLock);
    // Lines written before Start or after Shutdown are dropped.
    if (!log_) {
        return;
    }
    const std::tm now = log_->clock_->LocalNow();
    char prefix[96];
    int length = std::snprintf(prefix, sizeof prefix, "[%4d-%02d-%02d %d:%02d:%02d] ", now.tm_year + 1900,
                               now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    // The level and thread id are added only when the time part fit.
    if (length > 0 && levelWord != nullptr && static_cast<std::size_t>(length) < sizeof prefix) {
        length += std::snprintf(prefix + length, sizeof prefix - static_cast<std::size_t>(length),
                                "[%s] %d - ", levelWord, CurrentThreadId());
    }
    // If the prefix was cut short, the whole line is dropped rather than written in part.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof prefix) {
        return;
    }
    const std::string line = std::string(prefix, static_cast<std::size_t>(length)) + message + "\n";
    // The file is reopened for each line in append mode, with close-on-exec ("e"), so after
    // dobackup renames it the next line goes to the new file at path_.
    if (std::FILE* file = std::fopen(log_->path_.c_str(), "ae"); file != nullptr) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
    if (copy != nullptr && copy->valid()) {
        // One write per line: the file is opened for appending, so lines of another process that writes
        // the same file (the run that asked for the password and its elevated run) stay whole.
        (void)WriteAll(copy->get(), line);
    }
}

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    simpleLog::WriteLine("INFO", format, args);
    va_end(args);
}

void LogWarn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    simpleLog::WriteLine("WARN", format, args);
    va_end(args);
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    simpleLog::WriteLine("ERROR", format, args);
    va_end(args);
}

// An empty path only prints a warning, and the thread still starts; the joinable check under
// threadLock_ makes a second Start do nothing.
void simpleLog::Start() {
    if (path_.empty()) {
        std::printf("[simpleLog::Log] log filename is empty\n");
    }
    std::lock_guard<std::mutex> guard(threadLock_);
    if (!backupThread_.joinable()) {
        // Stop signals belong to the thread that waits for them, whenever the process starts its log.
        const HelperThreadSignals quiet;
        backupThread_ = StartThread([this] { BackupThread(); });
    }
}

std::chrono::milliseconds simpleLog::BackupCycle() {
    if (backup_ && clock_->LocalNow().tm_hour == 23) {
        dobackup();
        return kPauseAfterBackup + kPause;
    }
    return kPause;
}

// The lock is released around BackupCycle, so the destructor can set stopping_ during a backup;
// the wait predicate ends the pause early when a stop is signalled.
void simpleLog::BackupThread() {
    std::unique_lock<std::mutex> lock(threadLock_);
    while (!stopping_) {
        lock.unlock();
        const auto pause = BackupCycle();
        lock.lock();
        wake_.wait_for(lock, pause, [this] { return stopping_; });
    }
}

std::string simpleLog::BackupName() const {
    const std::string dated = path_ + "." + DateText(clock_->LocalNow());
    if (!Exists(dated)) {
        return dated;
    }
    for (int number = 1; number < INT_MAX; ++number) {
        std::string numbered = dated + "." + std::to_string(number);
        if (!Exists(numbered)) {
            return numbered;
        }
    }
    return dated + "." + std::to_string(INT_MAX);
}

// A missing or empty file is not rotated; peeking one byte is enough to tell.
void simpleLog::dobackup() {
    try {
        std::FILE* current = std::fopen(path_.c_str(), "re");
        if (current == nullptr) {
            return;
        }
        const bool empty = std::fgetc(current) == EOF;
        std::fclose(current);
        if (empty) {
            return;
        }
        // The rename and the recreation both happen under g_lineLock, so no line is written
        // between them.
        std::lock_guard<std::mutex> guard(g_lineLock);
        std::rename(path_.c_str(), BackupName().c_str());
        // "we" creates an empty file at the old path.
        std::FILE* fresh = std::fopen(path_.c_str(), "we");
        if (fresh == nullptr) {
            std::printf("[simpleLog::Log] Cannot open the output file: %s", path_.c_str());
        } else {
            std::fclose(fresh);
        }
    } catch (const std::exception& error) {
        std::printf("[simpleLog::Log] [dobackup] %s\n", error.what());
    }
}

// Candidates are regular files whose full path contains both the stem and the tail. For
// "logs/app.log", the stem is "app" and the tail is ".log", so the live file also counts among the
// kFilesKept that remain.
void simpleLog::PruneOldFiles() const {
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string fileName = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    const std::string stem = fileName.substr(0, fileName.find('.'));
    const auto firstDot = path_.find('.');
    const std::string tail = firstDot == std::string::npos ? std::string() : path_.substr(firstDot);

    struct Candidate {
        std::time_t modified;
        std::string path;
    };
    std::vector<Candidate> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string full =
                slash == std::string::npos ? std::string(entry->d_name) : folder + entry->d_name;
            struct stat info {};
            if (::lstat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                continue;
            }
            if (full.find(stem) == std::string::npos || full.find(tail) == std::string::npos) {
                continue;
            }
            files.push_back({info.st_mtime, std::move(full)});
        }
        ::closedir(dir);
    }
    // Files of the same second are all counted, oldest name first, so that no more than five survive.
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    // Sorted oldest first, every file except the last kFilesKept is removed.
    for (std::size_t i = 0; i + kFilesKept < files.size(); ++i) {
        std::remove(files[i].path.c_str());
    }
}

// Only the first Start takes effect; later calls keep the first path and clock and still return
// true.
bool LogSlot::Start(const std::string& path, std::shared_ptr<const LogClock> clock) {
    std::lock_guard<std::mutex> guard(g_lineLock);
    if (log_) {
        return true;
    }
    // simpleLog::Start takes threadLock_ while g_lineLock is held, so the lock order is g_lineLock
    // first, then threadLock_.
    log_ = std::make_unique<simpleLog>(path, std::move(clock));
    log_->Start();
    return true;
}

void LogSlot::Shutdown() {
    std::unique_ptr<simpleLog> ending;
    {
        std::lock_guard<std::mutex> guard(g_lineLock);
        ending = std::move(log_);
    }
    // Destroyed outside the line lock: it joins the backup thread, which may be waiting for that lock.
    ending.reset();
}

bool StartProcessLog(const std::string& path, std::shared_ptr<const LogClock> clock) {
    return g_processLog.Start(path, std::move(clock));
}

// The copy is closed only after the log is gone, and under g_lineLock, so no line is being written
// to it at that moment.
void ShutdownLog() {
    g_processLog.Shutdown();
    std::lock_guard<std::mutex> guard(g_lineLock);
    g_processLogCopy.reset();
}

// Replaces any earlier copy; this happens under g_lineLock, so no write is in progress on the old
// descriptor.
void CopyProcessLogTo(UniqueFd file) {
    std::lock_guard<std::mutex> guard(g_lineLock);
    g_processLogCopy = std::move(file);
}
