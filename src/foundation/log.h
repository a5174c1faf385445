// The process's log file, below every other layer so that each may write to it. Every line is "[Y-MM-DD
// H:MM:SS] " + message + "\n"; the text that the message's "%s" arguments bring in has its control
// characters escaped and its length bounded (log_format.h), so that what comes from outside never writes a
// line of its own. The file is opened and closed for each line so that a backup can rename it between two
// lines. The file is backed up every night at 23 o'clock while the process runs and once more at exit,
// keeping at most five files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/safe_file.h"

enum LogLevel { LOG_ERROR = 1, LOG_WARN = 2, LOG_INFO = 3 };

// The log's source of local time; tests replace it to play the night without waiting for it.
class LogClock {
  public:
    virtual ~LogClock() = default;
    virtual std::tm LocalNow() const;
};

class simpleLog {
  public:
    static constexpr std::chrono::milliseconds kPauseAfterBackup{7'200'000};
    static constexpr std::chrono::milliseconds kPause{300'000};
    static constexpr std::size_t kFilesKept = 5;

    explicit simpleLog(std::string path, std::shared_ptr<const LogClock> clock = nullptr);
    // Stops the backup thread, prunes old files and moves the live file to its backup name.
    ~simpleLog();
    simpleLog(const simpleLog&) = delete;
    simpleLog& operator=(const simpleLog&) = delete;

    // Appends one line to the process's log; does nothing before InitLog. The level is recorded by the
    // format's own prefix ("[ERROR] %d - ", "[WARN] %d - ", "[INFO] %d - ") and filters nothing.
    static void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One line: "[levelWord] <thread id> - " (nothing when levelWord is null), then the message.
    static void WriteLine(const char* levelWord, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));

    // Starts the backup thread.
    void Start();
    const std::string& Path() const { return path_; }

    // One turn of the backup thread: the backup when it is 23 o'clock, and how long to pause after it.
    std::chrono::milliseconds BackupCycle();
    // Moves a non-empty log file to its backup name and starts a new empty one.
    void dobackup();
    // The first free name among path.YYYY-MM-DD, path.YYYY-MM-DD.1, path.YYYY-MM-DD.2, ...
    std::string BackupName() const;
    // Deletes the oldest files of this log while more than five remain.
    void PruneOldFiles() const;

  private:
    friend class LogSlot;
    void BackupThread();

    std::string path_;
    std::shared_ptr<const LogClock> clock_;
    bool backup_ = true;

    std::mutex threadLock_;  // guards the thread handle and the stop flag
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread backupThread_;
};

// Lines of the three levels. Each writes its level word and the calling thread's id before the message,
// "[INFO] %d - " + format, the same bytes as simpleLog::Log with that prefix written out.
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A log file of the process's format that is set up once and written from any thread: the process's log,
// and beside it the logs of parts that keep their own (the skin framework's). Lines written while it is
// not set up are dropped.
class LogSlot {
  public:
    LogSlot() = default;
    ~LogSlot() { Shutdown(); }
    LogSlot(const LogSlot&) = delete;
    LogSlot& operator=(const LogSlot&) = delete;

    // Makes the file at path this slot's log and starts its backup thread; true also when it was set up
    // already.
    bool Start(const std::string& path, std::shared_ptr<const LogClock> clock = nullptr);
    // Later lines are dropped; the file is backed up as at process exit.
    void Shutdown();
    // One line: "[levelWord] <thread id> - " (nothing when levelWord is null), then the message.
    void Write(const char* levelWord, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    // The same, and the same bytes to copy when it is open.
    void Write(const char* levelWord, const char* format, va_list args, const UniqueFd* copy)
        __attribute__((format(printf, 3, 0)));

  private:
    std::unique_ptr<simpleLog> log_;  // guarded by the one line lock of every log
};

// Makes the file at path the process's log once and starts its backup thread; true when the log is on
// (also when an earlier call set it up). Where the file lies is the caller's choice (InitLog).
bool StartProcessLog(const std::string& path, std::shared_ptr<const LogClock> clock = nullptr);
// Ends the process's log as process exit does: later lines are dropped, the file is backed up, and the
// copy (below) is closed.
void ShutdownLog();
// Every later line of the process's log also goes to file, which the log then owns: the copy an
// administrator asked for where they will look for it. The copy is never backed up or renamed; it only
// grows. Lines written while the process's log is off are dropped here too.
void CopyProcessLogTo(UniqueFd file);
