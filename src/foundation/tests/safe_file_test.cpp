/*
 * Checks the file helpers against what already sits at a path: nothing, a regular file, a symlink
 * to another file or a dangling symlink. Each occupant goes through exclusive creation, whole-file
 * replacement and bounded reads. A parameterized fixture builds the occupant in a fresh temporary
 * directory beside a victim file, and the cases confirm the victim keeps its bytes and the
 * dangling target is never created. Other tests force failures with a file-size limit, a directory
 * in the way and a fast interval timer. Tests that change a process-wide limit, handler, umask or
 * timer put it back before their final checks.
 */
#include "foundation/safe_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace {

// Lists the entries directly inside folder in an unspecified order; callers only count them or
// compare against a single name.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// What may lie under a name before a file is created or read there.
enum class Occupant { kNothing, kFile, kLink, kDanglingLink };

struct OccupantCase {
    const char* label;
    Occupant occupant;
};

class OccupiedNameTest : public testing::TestWithParam<OccupantCase> {
  protected:
    // The victim is written first so the link case has a real target. A fatal ASSERT here ends
    // SetUp, and gtest then skips the test body.
    void SetUp() override {
        WriteFileBytes(victim_, "victim");
        switch (GetParam().occupant) {
            case Occupant::kNothing:
                break;
            case Occupant::kFile:
                WriteFileBytes(name_, "old");
                break;
            case Occupant::kLink:
                ASSERT_EQ(::symlink(victim_.c_str(), name_.c_str()), 0);
                break;
            case Occupant::kDanglingLink:
                // The target never exists, so any call that followed the link would create
                // dir_/nowhere, which the create and replace tests check stays absent.
                ASSERT_EQ(::symlink((dir_ / "nowhere").c_str(), name_.c_str()), 0);
                break;
        }
    }
    bool Occupied() const { return GetParam().occupant != Occupant::kNothing; }

    TempDir dir_;
    const std::string name_ = dir_ / "name";
    const std::string victim_ = dir_ / "victim";
};

TEST_P(OccupiedNameTest, CreateExclusiveTakesOnlyAFreeName) {
    // Only the free name may be taken; a dangling link counts as occupied, so creation must not
    // follow it into dir_/nowhere.
    UniqueFd file = CreateExclusive(name_, 0600);
    EXPECT_EQ(file.valid(), !Occupied());
    if (file.valid()) {
        EXPECT_TRUE(WriteAll(file.get(), "new"));
        EXPECT_TRUE(file.close());
        EXPECT_EQ(ReadFileBytes(name_), "new");
    } else {
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(victim_), "victim");
    EXPECT_FALSE(FileExists(dir_ / "nowhere"));
}

TEST_P(OccupiedNameTest, ReplaceFileReplacesTheNameNeverWhatALinkPointsAt) {
    ASSERT_TRUE(ReplaceFile(name_, "new", 0600));
    EXPECT_FALSE(std::filesystem::is_symlink(name_));
    EXPECT_EQ(ReadFileBytes(name_), "new");
    EXPECT_EQ(ReadFileBytes(victim_), "victim");
    EXPECT_FALSE(FileExists(dir_ / "nowhere"));
    EXPECT_EQ(Names(dir_.path()).size(), 2u);  // the name and the victim: no temporary file
}

TEST_P(OccupiedNameTest, ReadSmallRegularFileReadsNoLink) {
    std::string bytes;
    // Only a real regular file reads; a link to one is refused just like a missing name. bytes
    // starts empty, so this does not show whether a refusal clears it.
    EXPECT_EQ(ReadSmallRegularFile(name_, 100, bytes), GetParam().occupant == Occupant::kFile);
    EXPECT_EQ(bytes, GetParam().occupant == Occupant::kFile ? "old" : "");
}

INSTANTIATE_TEST_SUITE_P(Names, OccupiedNameTest,
                         testing::Values(OccupantCase{"Free", Occupant::kNothing},
                                         OccupantCase{"File", Occupant::kFile},
                                         OccupantCase{"Link", Occupant::kLink},
                                         OccupantCase{"DanglingLink", Occupant::kDanglingLink}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(ReadSmallRegularFileTest, RefusesWhatIsNoSmallRegularFile) {
    TempDir dir;
    WriteFileBytes(dir / "limit", std::string(100, 'x'));
    WriteFileBytes(dir / "over", std::string(101, 'x'));
    WriteFileBytes(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);

    const struct {
        const char* name;
        bool read;
        std::size_t size;
    } cases[] = {
        {"limit", true, 100}, {"empty", true, 0},   {"over", false, 0},
        {"fifo", false, 0},   {"folder", false, 0}, {"missing", false, 0},
    };
    for (const auto& c : cases) {
        // Seeded with stale text so a success must replace it, not append: the empty file has to
        // come back with size 0, not 5.
        std::string bytes = "stale";
        EXPECT_EQ(ReadSmallRegularFile(dir / c.name, 100, bytes), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(bytes.size(), c.size) << c.name;
        }
    }
}

// A write that the file-size limit stops partway (a short write, then EFBIG) stands for a full disk.
TEST(ReplaceFileTest, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir / "settings";
    WriteFileBytes(path, "old content");

    // SIGXFSZ is ignored because its default action would end the test process when the limit is
    // hit.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit drops to 4096, under the 65536-byte payload; keeping rlim_max lets the
    // old soft limit be restored without privilege.
    const rlimit small{4096, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Cleared so that EFBIG must come from this replacement, then saved at once because setrlimit
    // and sigaction below may change errno.
    errno = 0;
    const bool replaced = ReplaceFile(path, std::string(65536, 'n'), 0600);
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(replaced);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadFileBytes(path), "old content");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"settings"});
}

TEST(ReplaceFileTest, AFailedRenameLeavesNoTemporary) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    WriteFileBytes(dir / "folder/inside", "kept");
    EXPECT_FALSE(ReplaceFile(dir / "folder", "new", 0600));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_FALSE(ReplaceFile(dir / "missing/file", "new", 0600));
    EXPECT_EQ(ReadFileBytes(dir / "folder/inside"), "kept");
}

TEST(ReplaceFileTest, TheNewFileHasTheCallersMode) {
    TempDir dir;
    // umask 022 turns the requested 0666 into 0644, so the check shows the process umask applies
    // to the caller's mode; it is restored before the ASSERT.
    const mode_t mask = ::umask(022);
    const bool replaced = ReplaceFile(dir / "shared", "text", 0666);
    ::umask(mask);
    ASSERT_TRUE(replaced);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "shared").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Does nothing; installed without SA_RESTART, it makes blocked pipe calls return early with EINTR
// or a short count.
void NoteSignal(int) {}

// Signals arriving all through a transfer over a pipe interrupt the calls (EINTR) and cut them short;
// every byte still arrives once and in order.
TEST(WriteAllTest, InterruptedAndShortTransfersLoseNothing) {
    struct sigaction note {};
    note.sa_handler = NoteSignal;  // no SA_RESTART: blocked calls end early
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &note, &previous), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    // 8 MiB is far larger than a pipe buffer, so the writer blocks many times and the timer keeps
    // interrupting.
    std::string sent(8 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The value depends on position, and the i / 4096 term shifts the pattern for each
        // 4096-byte block, so a lost, repeated or reordered chunk shows.
        sent[i] = static_cast<char>(i * 131 + i / 4096);
    }
    std::string received;
    bool readOk = false;
    std::thread reader([&] { readOk = ReadToEnd(readEnd.get(), sent.size(), received); });

    const itimerval often{{0, 200}, {0, 200}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &often, nullptr), 0);
    const bool written = WriteAll(writeEnd.get(), sent);
    const itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    // Closing the write end lets the reader see end of file before join waits for it.
    writeEnd.reset();
    reader.join();
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_TRUE(written);
    EXPECT_TRUE(readOk);
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(WriteAllTest, WriteAllAtWritesAtTheOffsetAndLeavesThePosition) {
    TempDir dir;
    UniqueFd file = CreateExclusive(dir / "records", 0600, O_RDWR);
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(WriteAll(file.get(), "0123456789"));
    // Writes at offset 3 but leaves the position at 10 from the first write, so "!" lands at the
    // end: 012ab56789!.
    ASSERT_TRUE(WriteAllAt(file.get(), "ab", 3));
    ASSERT_TRUE(WriteAll(file.get(), "!"));
    EXPECT_EQ(ReadFileBytes(dir / "records"), "012ab56789!");
}

}  // namespace
