// Compares MD5::OfFile with coreutils md5sum on the same file, read from the page cache.
// Usage: md5_bench [file]; without a file, 256 MiB of random bytes are written to a private temporary file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/md5.h"

// Passed to posix_spawnp so that md5sum runs with this process's environment, including the PATH
// used to find it.
extern char** environ;

namespace {

// 256 << 20 = 268,435,456 bytes, which is 256 blocks of WriteRandomFile's 1 MiB.
constexpr std::size_t kFileSize = std::size_t{256} << 20;
// With an odd count, Median returns the fourth of the seven sorted samples.
constexpr int kRounds = 7;

// Fills the file with pseudo-random 1 MiB blocks until kFileSize bytes are written; returns false
// as soon as a write fails or writes nothing. The seeds mix in the pid and the current time, so
// the content differs between runs.
bool WriteRandomFile(int fd) {
    // 1 MiB / 8 bytes = 131,072 words; the same buffer is refilled for every block.
    std::vector<std::uint64_t> block((std::size_t{1} << 20) / sizeof(std::uint64_t));
    std::uint64_t a = 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(getpid());
    std::uint64_t b = 0xbf58476d1ce4e5b9ULL ^ static_cast<std::uint64_t>(time(nullptr));
    for (std::size_t written = 0; written < kFileSize;) {
        for (auto& word : block) {
            // Generator step over the two state words: a takes the old b, b is rebuilt from both,
            // and the output word is the new b plus the old b.
            std::uint64_t s1 = a;
            const std::uint64_t s0 = b;
            a = s0;
            s1 ^= s1 << 23;
            b = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
            word = b + s0;
        }
        const auto* bytes = reinterpret_cast<const char*>(block.data());
        const std::size_t size = block.size() * sizeof(std::uint64_t);
        // write may take fewer bytes than asked, so the loop resumes at done until the whole block
        // is out.
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = write(fd, bytes + done, size - done);
            // A result of zero is treated as failure too; otherwise the loop would never end.
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        written += size;
    }
    return true;
}

// Runs md5sum on the file; its digest in lower case, empty on failure.
std::string RunMd5sum(const std::string& path) {
    int pipeFds[2];
    // Both ends are close-on-exec, so the child keeps only the dup2 copy as stdout. Once the child
    // exits, no write end stays open anywhere and the read loop sees end of file.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::string program = "md5sum";
    std::string file = path;
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never return 0.
    close(pipeFds[1]);
    std::string output;
    char chunk[256];
    ssize_t n;
    // If the spawn failed, pid was never set, so nothing is read or waited for.
    while (rc == 0 && (n = read(pipeFds[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // A failed spawn, a wait error or a nonzero exit (for example an unreadable file) all give the
    // empty string, which never matches a digest.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    // md5sum prints the 32 hex digits first, then the file name, so only the first 32 characters
    // are kept.
    return output.substr(0, 32);
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char so that bytes above 0x7F never reach tolower as negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Sorts its own copy; for 7 values mid = 3 and the odd branch returns values[3].
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <typename F>
double SecondsOf(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    bool ownFile = false;
    if (argc > 1) {
        path = argv[1];
    } else {
        const char* dir = getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/md5_bench_XXXXXX";
        // mkstemp replaces the XXXXXX inside path's buffer, so path then names the created file.
        const int fd = mkstemp(path.data());
        if (fd < 0) {
            std::perror("mkstemp");
            return 1;
        }
        // Only a generated file is unlinked at the end; a file given on the command line is kept.
        ownFile = true;
        const bool written = WriteRandomFile(fd);
        close(fd);
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            unlink(path.c_str());
            return 1;
        }
    }

    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The size comes from seeking to the end; an open failure gives -1, and an empty file is
    // refused below like an unreadable one.
    const off_t fileSize = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
    if (fd >= 0) {
        close(fd);
    }
    int exitCode = 0;
    Md5Digest digest{};
    if (fileSize <= 0 || !MD5::OfFile(path, digest)) {  // also brings the file into the page cache
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        exitCode = 1;
    } else {
        // Decimal megabytes: the generated file gives 268.4 MB.
        const double megabytes = static_cast<double>(fileSize) / 1e6;
        std::vector<double> ours;
        std::vector<double> theirs;
        std::printf("file: %s, %.1f MB, %d rounds\n", path.c_str(), megabytes, kRounds);
        std::printf("%-6s %14s %14s\n", "round", "ours MB/s", "md5sum MB/s");
        // The loop stops after the first round whose digests differ, but that round is still
        // printed.
        for (int round = 1; round <= kRounds && exitCode == 0; ++round) {
            Md5Digest ourDigest{};
            bool ok = false;
            // Throughput is file megabytes divided by wall-clock seconds. For example, 268.4 MB in
            // 0.5 s gives 536.9 MB/s.
            ours.push_back(megabytes / SecondsOf([&] { ok = MD5::OfFile(path, ourDigest); }));
            std::string md5sumDigest;
            // This time includes starting md5sum and waiting for it to exit, not just the hashing.
            theirs.push_back(megabytes / SecondsOf([&] { md5sumDigest = RunMd5sum(path); }));
            // Our hex is lower-cased before comparing. A failed OfFile or an empty md5sum result
            // also counts as a mismatch.
            if (!ok || md5sumDigest != Lower(Md5Hex(ourDigest))) {
                std::fprintf(stderr, "digests differ: ours %s, md5sum %s\n", Md5Hex(ourDigest).c_str(),
                             md5sumDigest.c_str());
                exitCode = 1;
            }
            std::printf("%-6d %14.1f %14.1f\n", round, ours.back(), theirs.back());
        }
        // Medians are printed only when every round matched.
        if (exitCode == 0) {
            const double ourMedian = Median(ours);
            const double theirMedian = Median(theirs);
            std::printf("%-6s %14.1f %14.1f\n", "median", ourMedian, theirMedian);
            std::printf("ratio ours/md5sum: %.3f\n", ourMedian / theirMedian);
        }
    }
    if (ownFile) {
        unlink(path.c_str());
    }
    return exitCode;
}
