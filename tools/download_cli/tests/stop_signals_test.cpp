// kiv-download stops cleanly on SIGTERM, SIGINT and SIGHUP while it writes its log: the task ends as
// cancelled, the resume file stays, and the log is kept under its dated backup name. A signal that
// reached a thread other than the waiting one would end the process on the spot instead.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulator/harness.h"
#include "testing/temp_dir.h"
#include "testing/test_log.h"

extern char** environ;

namespace {

constexpr int kCancelled = 13;

// The environment of this process with TMPDIR replaced.
std::vector<std::string> EnvironmentWithTemp(const std::string& temp) {
    std::vector<std::string> entries;
    for (char** each = environ; *each != nullptr; ++each) {
        if (std::strncmp(*each, "TMPDIR=", 7) != 0) {
            entries.emplace_back(*each);
        }
    }
    entries.push_back("TMPDIR=" + temp);
    return entries;
}

pid_t Spawn(std::vector<std::string> args, std::vector<std::string> environment, const std::string& errPath) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

TEST(KivDownloadStopSignals, EachStopsTheTaskCleanlyAndKeepsTheLog) {
    TempDir packages;
    ASSERT_EQ(::mkdir((packages / "pkg").c_str(), 0755), 0);
    WriteFileBytes(packages / "pkg/big.bin", std::string(8u << 20, 'k'));
    std::string error;
    // Slow enough that every run is still downloading when the signal comes.
    const auto emulator = ServicesEmulator::Start(
        R"({"cdn":{"addresses":["127.0.0.2"],"rate_limit":100000,"root":")" + packages.path() + R"("}})",
        &error);
    ASSERT_TRUE(emulator) << error;
    const std::string url = emulator->CdnUrls().at(0) + "/pkg/big.bin";

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir out;
        TempDir temp;
        const std::string errPath = out / "stderr.txt";
        const pid_t child = Spawn({KIV_DOWNLOAD_CLI, "--url", url, "--out", out / "files", "--log", "dl.log"},
                                  EnvironmentWithTemp(temp.path()), errPath);
        ASSERT_GT(child, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadFileBytes(errPath).find("MiB/s") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadFileBytes(errPath);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(::kill(child, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), kCancelled) << ReadFileBytes(errPath);
        EXPECT_NE(ReadFileBytes(errPath).find("kiv-download: stopping"), std::string::npos);
        EXPECT_TRUE(FileExists(out / "files/big.bin.~P2S"));

        // The live log moved to its dated backup name at exit (between 23 and 24 o'clock the backup
        // thread also moved it once at the start, so there may be two backups).
        const std::string logFolder = temp / ("kiv-" + std::to_string(::geteuid()) + "/Velmora/KIV");
        const std::vector<std::string> logs = FilesIn(logFolder);
        ASSERT_GE(logs.size(), 1u);
        ASSERT_LE(logs.size(), 2u);
        for (const std::string& log : logs) {
            EXPECT_EQ(log.rfind("dl.log.", 0), 0u) << log;
        }
        EXPECT_FALSE(LogWithItsBackups(logFolder + "/dl.log").empty());
    }
}

}  // namespace
