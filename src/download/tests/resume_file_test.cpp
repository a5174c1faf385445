// The temporary file of a package: its reservation on the disk, the segment records behind the data as
// they lie in the file, what a damaged file is refused for, and the MD5 of its front hashed piece by piece.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "download/front_hash_worker.h"
#include "download/front_hasher.h"
#include "download/resume_file.h"
#include "download/resume_identity.h"
#include "download/target_lock.h"
#include "foundation/md5.h"
#include "testing/temp_dir.h"

namespace {

std::string Le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

TEST(ResumeFileTest, RecordsAreLittleEndianWithTheCountLast) {
    const std::string bytes = EncodeSegmentRecords({{1, 0x0102030405060708, -1}, {2, 3, 4}});
    EXPECT_EQ(bytes, Le(1, 8) + Le(0x0102030405060708, 8) + Le(~0ull, 8) + Le(2, 8) + Le(3, 8) + Le(4, 8) +
                         Le(2, 4));
    EXPECT_EQ(ResumeFileSize(1000, 6), 1000 + 6 * 24 + 4);
}

TEST(ResumeFileTest, CreatesAReservedFileAndNeverWritesThroughALink) {
    TempDir dir;
    const std::string path = dir / "setup.bin.~P2S";
    int error = -1;
    ASSERT_EQ(CreateNullFile(path, 1 << 20, error), kNullFileCreated);
    EXPECT_EQ(error, 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1 << 20);
    EXPECT_GE(info.st_blocks * 512, 1 << 20) << "the blocks are reserved, not a sparse file";

    // An old file is replaced; a link in its place is removed, and its target is left alone.
    WriteFileBytes(path, "old");
    ASSERT_EQ(CreateNullFile(path, 0, error), kNullFileCreated);
    EXPECT_EQ(ReadFileBytes(path), "");
    const std::string victim = dir / "victim";
    WriteFileBytes(victim, "keep");
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_EQ(CreateNullFile(path, 100, error), kNullFileCreated);
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));

    EXPECT_EQ(CreateNullFile("", 10, error), kNullFileNoPath);
    EXPECT_EQ(CreateNullFile(dir / "missing/folder/file", 10, error), kNullFileCreateFailed);
}

TEST(ResumeFileTest, RecordsWrittenAreReadBack) {
    TempDir dir;
    const std::string path = dir / "p.~P2S";
    const std::int64_t size = 1000;
    int error = 0;
    ASSERT_EQ(CreateNullFile(path, ResumeFileSize(size, 3), error), kNullFileCreated);
    const std::vector<SegmentRecord> written{{0, 400, 100}, {400, 300, 300}, {800, 200, 0}};
    ASSERT_TRUE(WriteSegmentRecords(path, size, written));
    std::vector<SegmentRecord> read;
    ASSERT_TRUE(ReadSegmentRecords(path, size, read));
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].start, written[i].start);
        EXPECT_EQ(read[i].length, written[i].length);
        EXPECT_EQ(read[i].downloaded, written[i].downloaded);
    }
    // A file of another size than the records need is never written into.
    EXPECT_FALSE(WriteSegmentRecords(path, size + 1, written));
    EXPECT_FALSE(WriteSegmentRecords(path, size, {{0, 1000, 0}}));
}

TEST(ResumeFileTest, RefusesDamagedRecords) {
    struct Case {
        const char* name;
        std::string tail;  // what lies behind the data
        std::int64_t extra = 0;
    };
    const std::int64_t size = 1000;
    const Case cases[] = {
        {"count 0", std::string(24, '\0') + Le(0, 4)},
        {"count 64", std::string(24, '\0') + Le(64, 4)},
        {"a count that the file was not sized for",
         EncodeSegmentRecords({{0, 500, 0}, {500, 500, 0}}).substr(24)},
        {"a record past the end", EncodeSegmentRecords({{0, 500, 0}, {500, 600, 0}})},
        {"overlapping records", EncodeSegmentRecords({{0, 600, 0}, {500, 500, 0}})},
        {"downloaded beyond the length", EncodeSegmentRecords({{0, 500, 900}, {500, 500, 0}})},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        TempDir dir;
        const std::string path = dir / "p.~P2S";
        WriteFileBytes(path, std::string(static_cast<std::size_t>(size), 'x') + item.tail);
        std::vector<SegmentRecord> read{{1, 2, 3}};
        EXPECT_FALSE(ReadSegmentRecords(path, size, read));
        EXPECT_TRUE(read.empty());
    }
    TempDir dir;
    std::vector<SegmentRecord> read;
    EXPECT_FALSE(ReadSegmentRecords(dir / "missing", size, read));
    WriteFileBytes(dir / "short", "abc");
    EXPECT_FALSE(ReadSegmentRecords(dir / "short", size, read));
}

TEST(FrontHasherTest, HashesTheFrontPieceByPiece) {
    TempDir dir;
    const std::string path = dir / "file";
    std::string bytes(3 * FrontHasher::kBlock + 12'345, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131 + i / 7);
    }
    WriteFileBytes(path, bytes);
    FrontHasher hasher;
    ASSERT_TRUE(hasher.Open(path));
    ASSERT_TRUE(hasher.Advance(1000, 10));
    EXPECT_EQ(hasher.Hashed(), 10);
    ASSERT_TRUE(hasher.Advance(1000, 1 << 30));
    EXPECT_EQ(hasher.Hashed(), 1000);
    ASSERT_TRUE(hasher.Advance(500, 1 << 30));  // a front behind what is hashed changes nothing
    EXPECT_EQ(hasher.Hashed(), 1000);
    const auto size = static_cast<std::int64_t>(bytes.size());
    ASSERT_TRUE(hasher.Advance(size, size));
    Md5Digest whole{};
    ASSERT_TRUE(MD5::OfFile(path, whole));
    EXPECT_EQ(hasher.FinishHex(), Md5Hex(whole));
    std::string hex;
    ASSERT_TRUE(FrontHasher::OfFile(path, hex));
    EXPECT_EQ(hex, Md5Hex(whole));
    EXPECT_FALSE(FrontHasher::OfFile(dir / "missing", hex));

    // A front beyond the file's end is a read failure, not a digest of fewer bytes.
    FrontHasher beyond;
    ASSERT_TRUE(beyond.Open(path));
    EXPECT_FALSE(beyond.Advance(size + 1, size + 1));
    EXPECT_FALSE(beyond.Valid());
    FrontHasher missing;
    EXPECT_FALSE(missing.Open(dir / "missing"));
}

// The hash thread reads only bytes below the front it is given: the file is filled while it runs, and a
// byte read too early (still a zero of the reservation) would change the digest. Stopped half-way, it
// leaves a hasher that goes on where it stood.
TEST(FrontHashWorkerTest, HashesOnlyWhatIsInPlaceUpToTheEnd) {
    TempDir dir;
    const std::string path = dir / "file";
    std::string bytes(40 * FrontHasher::kBlock + 777, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131 + i / 7 + 1);
    }
    const auto size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t chunk = 3 * FrontHasher::kBlock + FrontHasher::kBlock / 3;
    Md5Digest whole{};
    {
        MD5 md5;
        md5.Update(bytes);
        whole = md5.Final();
    }
    for (const bool stopHalfWay : {false, true}) {
        SCOPED_TRACE(stopHalfWay ? "stopped half-way" : "finished at the end");
        WriteFileBytes(path, std::string(bytes.size(), '\0'));
        const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        FrontHasher hasher;
        ASSERT_TRUE(hasher.Open(path));
        std::atomic<std::int64_t> front{0};
        std::atomic<int> looks{0};
        FrontHashWorker worker;
        ASSERT_TRUE(worker.Start(hasher, [&] {
            ++looks;
            return front.load();
        }));
        bool running = true;
        for (std::int64_t at = 0; at < size; at += chunk) {
            const std::int64_t count = std::min(chunk, size - at);
            ASSERT_EQ(::pwrite(file, bytes.data() + at, static_cast<std::size_t>(count), at), count);
            front.store(at + count);
            // Two looks after the move: the thread has seen it and, hashing on, has reached it. (Bounded, so
            // that a thread that has ended early fails the digest below instead of hanging the test.)
            const int seen = looks.load();
            worker.Wake();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (running && looks.load() < seen + 2 && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            if (stopHalfWay && running && at + count >= size / 2) {
                worker.Stop();
                running = false;
                EXPECT_LE(hasher.Hashed(), front.load());
            }
        }
        ::close(file);
        if (running) {
            worker.FinishAt(size);
            worker.WaitForEnd();
        } else {
            ASSERT_TRUE(hasher.Valid());
            ASSERT_TRUE(hasher.Advance(size, size));
        }
        EXPECT_EQ(hasher.Hashed(), size);
        EXPECT_EQ(hasher.FinishHex(), Md5Hex(whole));
    }
}

// The identity beside the resume file reads back as written; a value that would forge a line is stored
// empty, and a file of another form is not taken for one.
TEST(ResumeIdentityTest, ReadsBackWhatWasWrittenAndNothingElse) {
    TempDir dir;
    const std::string path = ResumeIdentityPath(dir / "setup.bin.~P2S");
    EXPECT_EQ(path, dir / "setup.bin.~P2S.id");
    ResumeIdentity written;
    written.size = 5368709120;
    written.lastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
    written.entityTag = "\"6553f100-140000000\"";
    written.complete = true;
    ASSERT_TRUE(WriteResumeIdentity(path, written));
    ResumeIdentity read;
    ASSERT_TRUE(ReadResumeIdentity(path, read));
    EXPECT_TRUE(read.SameVersion(written));
    EXPECT_TRUE(read.complete);

    written.entityTag = "x\ncomplete=1";
    written.complete = false;
    ASSERT_TRUE(WriteResumeIdentity(path, written));
    ASSERT_TRUE(ReadResumeIdentity(path, read));
    EXPECT_EQ(read.entityTag, "");
    EXPECT_FALSE(read.complete);

    // The file's inode and the state marked complete read back; an identity of an older engine, without
    // them, still reads.
    written.entityTag = "\"6553f100-140000000\"";
    written.complete = true;
    written.fileInode = 18446744073709551615u;
    written.markedSize = 5368709124;
    written.markedMtimeNs = 1765000000123456789;
    ASSERT_TRUE(WriteResumeIdentity(path, written));
    ASSERT_TRUE(ReadResumeIdentity(path, read));
    EXPECT_EQ(read.fileInode, written.fileInode);
    EXPECT_EQ(read.markedSize, written.markedSize);
    EXPECT_EQ(read.markedMtimeNs, written.markedMtimeNs);
    WriteFileBytes(path, "size=12\nlast-modified=\netag=\ncomplete=1\n");
    ASSERT_TRUE(ReadResumeIdentity(path, read));
    EXPECT_TRUE(read.complete);
    EXPECT_FALSE(read.fileInode.has_value());
    EXPECT_EQ(read.markedMtimeNs, -1);

    for (const char* text : {"", "size=12\n", "size=-1\nlast-modified=\netag=\ncomplete=0\n",
                             "size=12\nlast-modified=\netag=\ncomplete=yes\n",
                             "size=12\nlast-modified=\netag=\ncomplete=0\nfile-inode=18446744073709551616\n",
                             "size=12\nlast-modified=\netag=\ncomplete=1\nmarked-mtime-ns=-5\n"}) {
        WriteFileBytes(path, text);
        EXPECT_FALSE(ReadResumeIdentity(path, read)) << text;
    }
    RemoveResumeIdentity(path);
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(ReadResumeIdentity(path, read));
}

// The lock of a package's files: one holder at a time (also within one process), the file gone once its
// holder lets go, and nothing but a regular file taken for it.
TEST(TargetLockTest, OneHolderAtATimeAndNothingLeftBehind) {
    TempDir dir;
    const std::string path = TargetLock::PathFor(dir / "setup.bin.~P2S");
    EXPECT_EQ(path, dir / "setup.bin.~P2S.lock");
    TargetLock first;
    TargetLock second;
    int error = 0;
    ASSERT_EQ(first.TryTake(path, error), TargetLock::Outcome::kHeld);
    EXPECT_TRUE(first.Holds(path));
    EXPECT_EQ(second.TryTake(path, error), TargetLock::Outcome::kBusy);
    first.Release();
    EXPECT_FALSE(FileExists(path));
    ASSERT_EQ(second.TryTake(path, error), TargetLock::Outcome::kHeld);
    second.Release();

    const std::string victim = dir / "victim";
    WriteFileBytes(victim, "keep");
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(first.TryTake(path, error), TargetLock::Outcome::kFailed);
    EXPECT_EQ(error, ELOOP);
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(first.TryTake(path, error), TargetLock::Outcome::kFailed);
    EXPECT_EQ(ReadFileBytes(victim), "keep");
}

}  // namespace
