/*
 * Tests the process log and the simpleLog file class, with an injected LogClock so that every time
 * stamp and backup name is fixed. InitLog opens a named log under <TMPDIR>/kiv-<euid>/ plus the
 * maker's subfolder. simpleLog::Log and the LogInfo, LogWarn and LogError helpers then write lines
 * stamped by the clock, and ShutdownLog ends the log and moves the live file to a dated backup.
 * LogFileTest drives simpleLog directly for the nightly backup cycle, backup naming and pruning,
 * with no InitLog. The ProcessLogTest fixture calls ShutdownLog in TearDown, so one test's log is
 * closed before the next test opens its own.
 */
#include "platform/process_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/log_format.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "platform/folders.h"
#include "testing/stop_signals.h"
#include "testing/temp_dir.h"

namespace {

// The mutex is there because a backup thread can call LocalNow while the test thread calls Set.
class FakeClock : public LogClock {
  public:
    FakeClock(int year, int month, int day, int hour, int minute, int second) {
        Set(year, month, day, hour, minute, second);
    }
    void Set(int year, int month, int day, int hour, int minute, int second) {
        std::lock_guard<std::mutex> guard(lock_);
        // Zeroing the whole struct first leaves no stale value in the fields that are not set
        // here, such as tm_wday or tm_isdst.
        now_ = std::tm{};
        // std::tm counts years from 1900 and months from 0, so 2024-02 is stored as year 124 and
        // month 1.
        now_.tm_year = year - 1900;
        now_.tm_mon = month - 1;
        now_.tm_mday = day;
        now_.tm_hour = hour;
        now_.tm_min = minute;
        now_.tm_sec = second;
    }
    std::tm LocalNow() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return now_;
    }

  private:
    mutable std::mutex lock_;
    std::tm now_{};
};

// getline drops the final newline without adding an empty element, so "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void SetModified(const std::string& path, std::time_t when) {
    // Both the access and modification times are set to whole seconds. A flags value of 0 follows
    // links, and the pruning tests order files by this time.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ProcessLogTest : public ::testing::Test {
  protected:
    TempDir dir_;
    // Initialised after dir_, so TMPDIR points at this test's folder. There is no trailing slash,
    // so folder_ adds one.
    ScopedEnv tmpdir_{"TMPDIR", dir_.path()};
    std::string folder_ = dir_.path() + "/kiv-" + std::to_string(::geteuid()) + "/Velmora/KIV/";
    // The stamp is printed as "9:05:03": the hour has no leading zero, while minutes and seconds
    // do.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(2024, 2, 6, 9, 5, 3);

    void TearDown() override { ShutdownLog(); }
};

TEST_F(ProcessLogTest, WritesTimeStampedLinesAndBacksUpAtExit) {
    // This line is written before InitLog, so it goes nowhere, and the file below holds only the
    // two later lines.
    simpleLog::Log(LOG_INFO, "[INFO] %d - before the log exists", 1);
    ASSERT_TRUE(InitLog("vlKIV.log", clock_));
    simpleLog::Log(LOG_INFO, "[INFO] %d - start, fork=[%d].", 5120, 0);
    // Not 23 o'clock: a backup thread that gets its first turn late (a loaded machine) would take the
    // nightly backup between the write and the read.
    clock_->Set(2024, 12, 31, 22, 59, 9);
    // Non-ASCII text passes through byte for byte.
    simpleLog::Log(LOG_ERROR, "[ERROR] %d - text=[%s]", 7, "naïve");

    EXPECT_EQ(ReadFileBytes(folder_ + "vlKIV.log"),
              "[2024-02-06 9:05:03] [INFO] 5120 - start, fork=[0].\n"
              "[2024-12-31 22:59:09] [ERROR] 7 - text=[naïve]\n");

    ShutdownLog();
    // Logging after ShutdownLog goes nowhere. The backup is named by the clock's date at shutdown
    // (12-31), not by the date at start.
    simpleLog::Log(LOG_INFO, "[INFO] %d - after the end", 1);
    EXPECT_FALSE(FileExists(folder_ + "vlKIV.log"));
    EXPECT_EQ(Lines(ReadFileBytes(folder_ + "vlKIV.log.2024-12-31")).size(), 2u);
}

// Each helper adds "[LEVEL] <thread id> - " in front of the format. Each pair below is one line
// written out by hand and one line from the helper, and the two must match exactly.
TEST_F(ProcessLogTest, LevelHelpersWriteTheSameBytesAsTheWrittenOutPrefix) {
    ASSERT_TRUE(InitLog("vlKIV.log", clock_));
    const int thread = CurrentThreadId();
    simpleLog::Log(LOG_INFO, "[INFO] %d - url=[%s], size=[%lld].", thread, "http://a/b c", 1LL << 40);
    LogInfo("url=[%s], size=[%lld].", "http://a/b c", 1LL << 40);
    simpleLog::Log(LOG_WARN, "[WARN] %d - %s", thread, "100% sure");
    // "100% sure" is passed as an argument, not as the format, so its % is not read as a
    // conversion.
    LogWarn("%s", "100% sure");
    simpleLog::Log(LOG_ERROR, "[ERROR] %d - code=[%d]", thread, -3);
    LogError("code=[%d]", -3);

    const auto lines = Lines(ReadFileBytes(folder_ + "vlKIV.log"));
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], lines[i + 1]);
    }
    EXPECT_EQ(lines[4], "[2024-02-06 9:05:03] [ERROR] " + std::to_string(thread) + " - code=[-3]");
}

TEST_F(ProcessLogTest, TextFromOutsideCannotWriteALineOfItsOwn) {
    ASSERT_TRUE(InitLog("vlKIV.log", clock_));
    // A page's completion address with a forged line after a line break and a terminal escape.
    LogInfo("DocumentComplete: %s", "http://b/\n[2024-02-06 9:05:04] [INFO] 1 - DocumentComplete\x1b[2K");
    // Text twice kLongestLoggedText long is cut. The check allows 100 more characters for the
    // stamp and prefix.
    LogInfo("page: %s", std::string(kLongestLoggedText * 2, '<').c_str());

    const auto lines = Lines(ReadFileBytes(folder_ + "vlKIV.log"));
    // Exactly two lines means that neither the line break nor the long text split a line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[2024-02-06 9:05:03] [INFO] " + std::to_string(CurrentThreadId()) +
                            " - DocumentComplete: http://b/\\n[2024-02-06 9:05:04] [INFO] 1 - "
                            "DocumentComplete\\x1b[2K");
    EXPECT_LT(lines[1].size(), kLongestLoggedText + 100);
}

// 8 threads × 200 lines gives 1600 lines. Each line ends in 100 copies of its thread's letter, so
// a line mixed with another thread's text fails the check on its last 100 characters.
TEST_F(ProcessLogTest, LinesFromManyThreadsStayWhole) {
    ASSERT_TRUE(InitLog("vlForkKIV.log", clock_));
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is the thread's index in the loop, logged as the %d, and it picks the letter 'a' + t.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                simpleLog::Log(LOG_INFO, "[INFO] %d - line %d of a longer message %s", t, i,
                               std::string(100, static_cast<char>('a' + t)).c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = Lines(ReadFileBytes(folder_ + "vlForkKIV.log"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const auto& line : lines) {
        ASSERT_EQ(line.rfind("[2024-02-06 9:05:03] [INFO] ", 0), 0u) << line;
        const char letter = line.back();
        ASSERT_EQ(line.substr(line.size() - 100), std::string(100, letter)) << line;
    }
}

// A file holds the name of the maker's subfolder, so the subfolder cannot be made, and the log is
// expected directly in the private temp folder. That folder is made 0700, so it is accepted as
// private.
TEST_F(ProcessLogTest, FallsBackToTheTemporaryFolderWhenTheSubfolderCannotBeMade) {
    const std::string temp = dir_.path() + "/kiv-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    WriteFileBytes(temp + "/Velmora", "a file where the folder should be");
    ASSERT_TRUE(InitLog("vlKIV.log", clock_));
    simpleLog::Log(LOG_WARN, "[WARN] %d - here", 3);
    EXPECT_EQ(ReadFileBytes(temp + "/vlKIV.log"), "[2024-02-06 9:05:03] [WARN] 3 - here\n");
}

// A link (or anything else) in the private folder's place: the log goes to a fresh private folder beside
// it, never through the link.
TEST_F(ProcessLogTest, ATakenTemporaryFolderNameMovesTheLogToAFreshFolder) {
    const std::string elsewhere = dir_ / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // kiv-<euid> is made a link to elsewhere before InitLog runs.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_.path() + "/kiv-" + std::to_string(::geteuid())).c_str()), 0);
    ASSERT_TRUE(InitLog("vlKIV.log", clock_));
    simpleLog::Log(LOG_INFO, "[INFO] %d - kept", 1);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // TempFolder gives the same fresh sibling that InitLog used, so the kept line is read from
    // there.
    const std::string fresh = WideToUtf8(TempFolder());
    EXPECT_EQ(fresh.rfind(dir_.path() + "/kiv-" + std::to_string(::geteuid()) + "-", 0), 0u) << fresh;
    EXPECT_EQ(ReadFileBytes(fresh + "Velmora/KIV/vlKIV.log"), "[2024-02-06 9:05:03] [INFO] 1 - kept\n");
}

TEST_F(ProcessLogTest, StaysOffWhereNoPrivateTemporaryFolderCanBeMade) {
    WriteFileBytes(dir_ / "file", "");
    const ScopedEnv tmpdir("TMPDIR", dir_ / "file");
    // TMPDIR names a file, so InitLog fails. The Log call after it is still made, and the test
    // only needs it to return.
    EXPECT_FALSE(InitLog("vlKIV.log", clock_));
    simpleLog::Log(LOG_INFO, "[INFO] %d - nowhere", 1);
}

// A program that starts its log first and only then blocks the stop signals, to wait for them on its
// main thread: the log's own thread must not take them, or their default action ends the process.
TEST_F(ProcessLogTest, StopSignalsAreLeftToTheThreadThatWaitsForThem) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Expects an empty report from the helper for each stop signal, with InitLog as the
        // start-up step; strsignal names the signal on failure.
        EXPECT_EQ(StopSignalTakenByOtherThread(signal, [this] { InitLog("vlKIV.log", clock_); }), "")
            << strsignal(signal);
    }
}

class LogFileTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::string path_ = dir_ / "vlKIV.log";
    // The clock starts at 22:59:59, one second before the backup hour, and no TMPDIR is set
    // because simpleLog gets the path itself.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(2024, 2, 6, 22, 59, 59);
};

TEST_F(LogFileTest, BacksUpOnlyAtElevenAndThenPausesTwoHoursMore) {
    simpleLog log(path_, clock_);
    WriteFileBytes(path_, "old line\n");

    // One second before 23:00, the cycle backs nothing up and asks for a plain pause.
    EXPECT_EQ(log.BackupCycle(), simpleLog::kPause);
    EXPECT_FALSE(FileExists(path_ + ".2024-02-06"));

    clock_->Set(2024, 2, 6, 23, 0, 0);
    // At 23:00 the live file moves to the dated name and is left empty, and the wait returned adds
    // kPauseAfterBackup to kPause.
    EXPECT_EQ(log.BackupCycle(), simpleLog::kPauseAfterBackup + simpleLog::kPause);
    EXPECT_EQ(ReadFileBytes(path_ + ".2024-02-06"), "old line\n");
    EXPECT_EQ(ReadFileBytes(path_), "");

    // An empty live file is not backed up again.
    clock_->Set(2024, 2, 6, 23, 59, 0);
    log.BackupCycle();
    EXPECT_FALSE(FileExists(path_ + ".2024-02-06.1"));

    WriteFileBytes(path_, "line at 23:59\n");
    // Within the same hour, a live file with content is backed up again, taking the .1 name
    // because the dated name already exists.
    log.BackupCycle();
    EXPECT_EQ(ReadFileBytes(path_ + ".2024-02-06.1"), "line at 23:59\n");
}

TEST_F(LogFileTest, BackupNamesTakeTheFirstFreeNumber) {
    simpleLog log(path_, clock_);
    EXPECT_EQ(log.BackupName(), path_ + ".2024-02-06");
    WriteFileBytes(path_ + ".2024-02-06", "");
    EXPECT_EQ(log.BackupName(), path_ + ".2024-02-06.1");
    WriteFileBytes(path_ + ".2024-02-06.1", "");
    WriteFileBytes(path_ + ".2024-02-06.3", "");
    // The first free number is taken, so a gap is filled: .1 and .3 exist, so .2 is chosen.
    EXPECT_EQ(log.BackupName(), path_ + ".2024-02-06.2");
}

TEST_F(LogFileTest, BackupThreadRunsAtStart) {
    clock_->Set(2024, 2, 6, 23, 30, 0);
    WriteFileBytes(path_, "before the night\n");
    simpleLog log(path_, clock_);
    // Start runs a cycle at once; at 23:30 that cycle backs up. The loop polls for up to 500 × 10
    // ms, that is 5 seconds.
    log.Start();
    for (int i = 0; i < 500 && !FileExists(path_ + ".2024-02-06"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadFileBytes(path_ + ".2024-02-06"), "before the night\n");
}

TEST_F(LogFileTest, ExitKeepsTheFiveNewestThenMovesTheLiveFile) {
    const std::vector<std::string> backups = {"vlKIV.log.2024-01-01", "vlKIV.log.2024-01-02",
                                              "vlKIV.log.2024-01-03", "vlKIV.log.2024-01-04",
                                              "vlKIV.log.2024-01-05", "vlKIV.log.2024-02-06"};
    // The backups get modification times 1'700'000'100 to 1'700'000'600 in list order, and the
    // live file gets 1'700'000'700, the newest.
    std::time_t when = 1'700'000'000;
    for (const auto& name : backups) {
        WriteFileBytes(dir_ / name, name);
        SetModified(dir_ / name, when += 100);
    }
    WriteFileBytes(path_, "live\n");
    SetModified(path_, when += 100);
    // Files of other logs and other kinds are never touched.
    WriteFileBytes(dir_ / "vlForkKIV.log.2023-01-01", "fork");
    SetModified(dir_ / "vlForkKIV.log.2023-01-01", 1'000);
    WriteFileBytes(dir_ / "notes.txt", "notes");
    SetModified(dir_ / "notes.txt", 1'000);
    ASSERT_EQ(::mkdir((dir_ / "vlKIV.log.folder").c_str(), 0700), 0);

    { simpleLog log(path_, clock_); }

    // The live file counts among the five newest (live, 02-06, 01-05, 01-04, 01-03), so both 01-01
    // and 01-02 go.
    EXPECT_FALSE(FileExists(dir_ / "vlKIV.log.2024-01-01"));
    EXPECT_FALSE(FileExists(dir_ / "vlKIV.log.2024-01-02"));
    for (const auto* kept :
         {"vlKIV.log.2024-01-03", "vlKIV.log.2024-01-04", "vlKIV.log.2024-01-05", "vlKIV.log.2024-02-06",
          "vlForkKIV.log.2023-01-01", "notes.txt", "vlKIV.log.folder"}) {
        EXPECT_TRUE(FileExists(dir_ / kept)) << kept;
    }
    EXPECT_FALSE(FileExists(path_));
    // 02-06 already exists, so the live file takes the .1 name.
    EXPECT_EQ(ReadFileBytes(dir_ / "vlKIV.log.2024-02-06.1"), "live\n");
}

// Seven backups share one second. Pruning still leaves exactly five regular files, so equal times
// do not shield any file from the count.
TEST_F(LogFileTest, FilesOfTheSameSecondAllCountWhenPruning) {
    for (int day = 1; day <= 7; ++day) {
        const std::string name = dir_ / ("vlKIV.log.2024-01-0" + std::to_string(day));
        WriteFileBytes(name, "x");
        SetModified(name, 1'700'000'000);
    }
    simpleLog(path_, clock_).PruneOldFiles();
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        left += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(left, 5);
}

}  // namespace
