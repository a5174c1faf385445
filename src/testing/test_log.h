// The process log, written into a temporary folder for the lifetime of the object, and read back without
// the time stamps so that tests can compare whole lines.
#pragma once

#include <optional>
#include <string>

#include "testing/private_machine.h"
#include "testing/temp_dir.h"

// A log file's text with what its backups took from it first: between 23 and 24 o'clock the log's
// backup thread moves the file to "<path>.<date>[.N]" as soon as it starts, so a run's lines may be split
// over a backup and the live file. The backups of the folder come first, oldest first.
std::string LogWithItsBackups(const std::string& path);

class TestLog {
  public:
    // The log in a temporary folder of its own: TMPDIR points there while the object lives.
    TestLog();
    // The log in the machine's temporary folder, where the installer keeps it on that machine.
    explicit TestLog(const PrivateMachine& machine);
    ~TestLog();
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;
    // The messages logged so far, without their time stamps, one per line.
    std::string Text() const;
    bool Contains(const std::string& message) const { return Text().find(message) != std::string::npos; }
    // The message part of a line that this thread logs: the format with this thread's id for its first
    // %d and the other arguments in their places, and the line feed.
    static std::string Line(const char* format, ...);

  private:
    void Open();

    std::optional<TempDir> dir_;
    std::optional<ScopedEnv> tmp_;
    std::string path_;
};
