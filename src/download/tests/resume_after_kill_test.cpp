// A download that is killed again and again (SIGKILL, at random moments) resumes every time from its
// resume file: the finished file is right, and each kill costs only the little that had arrived since
// the records were last saved. The downloader is the real front end in a child process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "download/tests/engine_test_support.h"
#include "foundation/md5.h"

extern char** environ;

namespace {

std::string Md5Of(const std::string& bytes) {
    MD5 md5;
    md5.Update(bytes);
    return Md5Hex(md5.Final());
}

constexpr std::size_t kPackageSize = 64u << 20;
// Bytes per second on each of the six connections.
constexpr std::int64_t kRate = 700'000;
constexpr int kKills = 5;

// The bytes the resume file's records count as in place: every byte that no record still has to fetch.
// 0 when there is no valid record block.
std::int64_t RecordedBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return 0;
    }
    const std::int64_t size = file.tellg();
    if (size != static_cast<std::int64_t>(kPackageSize) + 24 * 6 + 4) {
        return 0;  // not pre-sized yet, or already cut
    }
    std::uint32_t count = 0;
    file.seekg(size - 4);
    file.read(reinterpret_cast<char*>(&count), 4);
    if (count == 0 || count > 63 || 24 * static_cast<std::int64_t>(count) + 4 > size) {
        return 0;
    }
    file.seekg(size - 4 - 24 * static_cast<std::int64_t>(count));
    std::int64_t missing = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int64_t record[3] = {};
        file.read(reinterpret_cast<char*>(record), sizeof(record));
        missing += record[1] - record[2];
    }
    return static_cast<std::int64_t>(kPackageSize) - missing;
}

class ResumeAfterKillTest : public EngineEmulatorTest {
  protected:
    pid_t Spawn(const std::string& url, const std::string& stderrPath,
                const std::string& host = "cdn.kiv.invalid", const std::vector<std::string>& more = {}) {
        const std::string resolve = host + "=127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7";
        std::vector<std::string> args = {KIV_DOWNLOAD_CLI, "--url", url, "--out", Out(),
                                         "--resolve",      resolve};
        if (withMd5_) {
            args.insert(args.end(), {"--md5", md5_});
        }
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return failed == 0 ? pid : -1;
    }

    // The body bytes the CDN wrote since the given request sequence number, and the newest number.
    std::int64_t SentSince(std::uint64_t& seq) {
        // A killed connection is recorded once the server notices; give it a moment to settle.
        std::int64_t sent = 0;
        std::size_t seen = 0;
        for (int i = 0; i < 20; ++i) {
            const auto requests = emulator_->Requests("cdn");
            if (i > 0 && requests.size() == seen) {
                break;
            }
            seen = requests.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        std::uint64_t newest = seq;
        for (const auto& request : emulator_->Requests("cdn")) {
            if (request.seq > seq && request.method == "GET") {
                sent += request.bytesSent;
            }
            newest = std::max(newest, request.seq);
        }
        seq = newest;
        return sent;
    }

    TempDir out_;
    std::string md5_;
    bool withMd5_ = true;    // the runs are given the package's MD5 to check
    std::string outFolder_;  // the runs' folder when not out_

    std::string Out() const { return outFolder_.empty() ? out_.path() : outFolder_; }
    std::unique_ptr<ServicesEmulator> emulator_;
};

// Both ways of handing out the file: six equal segments when no MD5 is checked, and pieces from the
// front when the MD5 is checked as the package arrives (a file of 12 MiB or more). The records of pieces
// are saved as often as those of segments, so a kill costs the same in both.
TEST_F(ResumeAfterKillTest, EveryRunResumesAndTheFileComesOutRight) {
    const std::string bytes = PackageBytes(kPackageSize, 11);
    packages_.Add("pkg/big.bin", bytes);
    md5_ = Md5Of(bytes);
    emulator_ = Start(R"([{"address":"127.0.0.1"}])", R"("cdn.kiv.invalid":)" + kSixAddresses,
                      R"({"root":"@ROOT@","rate_limit":)" + std::to_string(kRate) + "}");
    ASSERT_TRUE(emulator_);
    const std::string url = "http://cdn.kiv.invalid:" + std::to_string(emulator_->CdnPort()) + "/pkg/big.bin";

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // About a second of progress since the records were last saved (with room for a loaded machine),
    // plus what the six connections held in their save buffers and what was still on its way. A run
    // mostly lasts long enough to fetch more than this, so a download that saved its records only at
    // the end of an attempt would fail here.
    const std::int64_t refetchBound = 6 * kRate * 3 / 2 + 6 * 409'600 + (512 << 10);

    for (const bool withMd5 : {false, true}) {
        SCOPED_TRACE(withMd5 ? "pieces from the front, MD5 checked" : "six segments, no MD5");
        withMd5_ = withMd5;
        const TempDir folder;
        outFolder_ = folder.path();
        const std::string target = folder / "big.bin";
        const std::string resume = target + ".~P2S";
        const std::string stderrPath = folder / "kiv-download.err";
        std::uint64_t seq = 0;
        SentSince(seq);
        std::int64_t recordedBefore = 0;
        int kills = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        for (; kills < kKills && std::chrono::steady_clock::now() < deadline; ++kills) {
            const pid_t child = Spawn(url, stderrPath);
            ASSERT_GT(child, 0);
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(2000, 4000)(random)));
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                break;  // it finished before the kill
            }
            ASSERT_EQ(kill(child, SIGKILL), 0);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));

            const std::int64_t recorded = RecordedBytes(resume);
            const std::int64_t sent = SentSince(seq);
            SCOPED_TRACE("kill " + std::to_string(kills + 1) + ": recorded " + std::to_string(recorded) +
                         " sent " + std::to_string(sent));
            std::printf("%s, kill %d: %lld bytes recorded, %lld sent in this run\n",
                        withMd5 ? "md5" : "plain", kills + 1, static_cast<long long>(recorded),
                        static_cast<long long>(sent));
            // Progress is never lost: what was recorded before stays recorded.
            EXPECT_GE(recorded, recordedBefore);
            EXPECT_LE(sent - (recorded - recordedBefore), refetchBound);
            recordedBefore = recorded;
        }

        // The last run goes to the end.
        const pid_t child = Spawn(url, stderrPath);
        ASSERT_GT(child, 0);
        int status = 0;
        pid_t ended = 0;
        const auto finalDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < finalDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the last run did not end; its output:\n" << ReadFileBytes(stderrPath);
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(stderrPath);
        const std::int64_t sent = SentSince(seq);
        EXPECT_LE(sent - (static_cast<std::int64_t>(kPackageSize) - recordedBefore), refetchBound);
        EXPECT_EQ(Md5Of(ReadFileBytes(target)), md5_);
        EXPECT_FALSE(FileExists(resume));
        EXPECT_GE(kills, 1);
    }
}

}  // namespace

namespace {

// SIGTERM is the polite stop: the front end ends the task, keeps its resume file and reports the task's
// result, cancelled.
TEST_F(ResumeAfterKillTest, TerminationStopsTheTaskAndKeepsItsRecords) {
    const std::string bytes = PackageBytes(8u << 20, 12);
    packages_.Add("pkg/big.bin", bytes);
    md5_ = Md5Of(bytes);
    emulator_ = Start(R"([{"address":"127.0.0.1"}])", R"("cdn.kiv.invalid":)" + kSixAddresses,
                      R"({"root":"@ROOT@","rate_limit":200000})");
    ASSERT_TRUE(emulator_);
    const std::string url = "http://cdn.kiv.invalid:" + std::to_string(emulator_->CdnPort()) + "/pkg/big.bin";
    const std::string stderrPath = out_ / "kiv-download.err";
    const pid_t child = Spawn(url, stderrPath);
    ASSERT_GT(child, 0);
    // Some data on disk first: the records say so once the task stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFileBytes(stderrPath).find("MiB/s") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadFileBytes(stderrPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 13) << ReadFileBytes(stderrPath);
    EXPECT_FALSE(FileExists(out_ / "big.bin"));
    const std::string resume = out_ / "big.bin.~P2S";
    ASSERT_TRUE(FileExists(resume));
    std::uint32_t count = 0;
    const std::string file = ReadFileBytes(resume);
    ASSERT_EQ(file.size(), bytes.size() + 24 * 6 + 4);
    std::memcpy(&count, file.data() + file.size() - 4, 4);
    EXPECT_EQ(count, 6u);
}

}  // namespace

namespace {

// The exit status of child once it has ended within the bound; -1 (after killing it) when it has not.
int ExitStatusWithin(pid_t child, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two runs on one package file: the second waits while the first downloads (saying so). When the first
// ends, the second finds its file in place and checked, and the package is fetched once; when the first
// is killed, its lock goes with it and the second resumes from its records. No lock, resume or identity
// file is left behind.
TEST_F(ResumeAfterKillTest, ASecondRunOnTheSameFileWaitsForTheFirst) {
    const std::string bytes = PackageBytes(4u << 20, 14);
    packages_.Add("pkg/big.bin", bytes);
    md5_ = Md5Of(bytes);
    emulator_ = Start(R"([{"address":"127.0.0.1"}])", R"("cdn.kiv.invalid":)" + kSixAddresses,
                      R"({"root":"@ROOT@","rate_limit":150000})");
    ASSERT_TRUE(emulator_);
    const std::string url = "http://cdn.kiv.invalid:" + std::to_string(emulator_->CdnPort()) + "/pkg/big.bin";
    for (const bool killFirst : {false, true}) {
        SCOPED_TRACE(killFirst ? "the first run is killed" : "the first run ends");
        const TempDir folder;
        outFolder_ = folder.path();
        ASSERT_TRUE(emulator_->Reset());
        const std::string firstErr = folder / "first.err";
        const std::string secondErr = folder / "second.err";
        const pid_t first = Spawn(url, firstErr);
        ASSERT_GT(first, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadFileBytes(firstErr).find("MiB/s") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const pid_t second = Spawn(url, secondErr);
        ASSERT_GT(second, 0);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadFileBytes(secondErr).find("waiting for it to end") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(ReadFileBytes(secondErr).find("another download works on " + (folder / "big.bin")),
                  std::string::npos)
            << ReadFileBytes(secondErr);
        if (killFirst) {
            ASSERT_EQ(kill(first, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(waitpid(first, &status, 0), first);
        } else {
            EXPECT_EQ(ExitStatusWithin(first, std::chrono::seconds(120)), 0) << ReadFileBytes(firstErr);
        }
        EXPECT_EQ(ExitStatusWithin(second, std::chrono::seconds(120)), 0) << ReadFileBytes(secondErr);
        EXPECT_EQ(Md5Of(ReadFileBytes(folder / "big.bin")), md5_);
        for (const char* left : {"big.bin.~P2S", "big.bin.~P2S.id", "big.bin.~P2S.lock"}) {
            EXPECT_FALSE(FileExists(folder / left)) << left;
        }
        if (!killFirst) {
            // The segments' ranges (the site check asks for "bytes=0-" and "bytes=0-1", reads only heads).
            std::int64_t ranged = 0;
            for (const auto& request : emulator_->Requests("cdn")) {
                if (request.method == "GET" && !request.range.empty() && request.range.back() != '-' &&
                    request.range != "bytes=0-1") {
                    ranged += request.bytesSent;
                }
            }
            EXPECT_EQ(ranged, static_cast<std::int64_t>(bytes.size()));
        } else {
            EXPECT_NE(ReadFileBytes(secondErr).find("kiv-download: done"), std::string::npos);
        }
    }
}

}  // namespace

namespace {

// The CA file given on the command line is trusted by the size probes and the connections alike: an
// https package whose certificate comes from it is probed on every address and downloaded.
TEST_F(ResumeAfterKillTest, TakesACaFileForHttps) {
    const std::string bytes = PackageBytes(2u << 20, 13);
    packages_.Add("pkg/small.bin", bytes);
    md5_ = Md5Of(bytes);
    emulator_ = Start(R"([{"address":"127.0.0.1"}])", R"("localhost":)" + kSixAddresses,
                      R"({"root":"@ROOT@","tls":true})");
    ASSERT_TRUE(emulator_);
    const std::string url = "https://localhost:" + std::to_string(emulator_->CdnPort()) + "/pkg/small.bin";
    const std::string stderrPath = out_ / "kiv-download.err";
    const pid_t child = Spawn(url, stderrPath, "localhost", {"--ca-file", certificates_.caFile});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(stderrPath);
    EXPECT_EQ(ReadFileBytes(out_ / "small.bin"), bytes);
    std::size_t probes = 0;
    for (const auto& request : emulator_->Requests("cdn")) {
        probes += request.method == "HEAD" && request.status == 200 ? 1 : 0;
    }
    EXPECT_EQ(probes, 6u);
}

}  // namespace
