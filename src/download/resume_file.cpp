/*
 * Implements the resume file on disk: it creates the empty temporary file with its disk space
 * reserved, encodes the segment records and their count, and reads and writes them behind the
 * data. Records are written at offset targetSize, after the file's data has been flushed. They are
 * read back only when the file's size matches the count in its last 4 bytes and the records pass
 * SegmentsFitFile. Opening uses O_NOFOLLOW, and the file must be a regular one. Read failures are
 * logged and leave segments empty.
 */
#include "download/resume_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/threads.h"

namespace {

// Writes the 8 bytes lowest first, so 0x0102 becomes 02 01 00 00 00 00 00 00. A negative value
// goes out as its two's-complement bits and reads back unchanged once GetLe's result is cast to a
// signed type.
void PutLe64(std::string& out, std::int64_t value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(bits & 0xFF));
        bits >>= 8;
    }
}

// Walks from the highest byte down, shifting left each time. For at = {02, 01} and bytes 2, the
// value is 0x0102.
std::uint64_t GetLe(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Loops because pread may return fewer bytes than asked, and retries on EINTR. It returns true
// with got < count when the end of the file comes early (n == 0), so callers must also compare got
// with count. False means a read error.
bool ReadAll(int fd, void* buffer, std::size_t count, off_t offset, std::size_t& got) {
    got = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Reserves the blocks for real. A filesystem without fallocate gets the size set and its free space
// compared instead: the best that can be learned there before the download.
int Reserve(int fd, std::int64_t size, int& error) {
    // fallocate with mode 0 reserves the blocks and also extends the file to size.
    if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) {
        return kNullFileCreated;
    }
    error = errno;
    // These errors mean the space cannot be had, so they are reported as no space rather than as a
    // general failure.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        return kNullFileNoSpace;
    }
    if (error != EOPNOTSUPP) {
        return kNullFileCreateFailed;
    }
    // Only EOPNOTSUPP reaches this point. Free space is available blocks times fragment size. If
    // fstatvfs itself fails, the comparison is skipped and the size is set anyway.
    struct statvfs volume {};
    if (::fstatvfs(fd, &volume) == 0 && static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize <
                                            static_cast<unsigned long long>(size)) {
        error = ENOSPC;
        return kNullFileNoSpace;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = errno;
        return kNullFileNoSpace;
    }
    // error still held EOPNOTSUPP, so it is reset to report success.
    error = 0;
    return kNullFileCreated;
}

}  // namespace

std::string EncodeSegmentRecords(const std::vector<SegmentRecord>& segments) {
    std::string out;
    // 24 bytes per record plus the 4-byte count, reserved once so the string does not grow step by
    // step.
    out.reserve(segments.size() * kSegmentRecordBytes + 4);
    for (const auto& segment : segments) {
        PutLe64(out, segment.start);
        PutLe64(out, segment.length);
        PutLe64(out, segment.downloaded);
    }
    // The count goes last, as 32-bit little-endian. For example, 3 segments give 72 record bytes
    // followed by 03 00 00 00, 76 bytes in all.
    auto count = static_cast<std::uint32_t>(segments.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(count & 0xFF));
        count >>= 8;
    }
    return out;
}

int CreateNullFile(const std::string& path, std::int64_t size, int& error) {
    error = 0;
    if (path.empty()) {
        return kNullFileNoPath;
    }
    // The old file is deleted so that the exclusive create can succeed. A missing file (ENOENT) is
    // the normal case and is not logged.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        LogWarn("before create, delete file=[%s], error=[%d].", path.c_str(), errno);
    }
    // O_EXCL: a name that someone else put there meanwhile (a link to another file included) is never
    // opened and written through.
    UniqueFd file = CreateExclusive(path, 0644, O_RDWR);
    // errno is taken right after the create, before logging can change it.
    error = file.valid() ? 0 : errno;
    LogInfo("create file=[%s], hFile=[%d], error=[%d].", path.c_str(), file.get(), error);
    if (!file.valid()) {
        return kNullFileCreateFailed;
    }
    int result = kNullFileCreated;
    // With a size of 0 or less nothing is reserved and the file stays empty.
    if (size > 0) {
        result = Reserve(file.get(), size, error);
    }
    // The descriptor is closed before the name is removed, so a failed reservation leaves no file
    // behind.
    if (result != kNullFileCreated) {
        file.reset();
        ::unlink(path.c_str());
    }
    return result;
}

bool ReadSegmentRecords(const std::string& path, std::int64_t targetSize,
                        std::vector<SegmentRecord>& segments) {
    segments.clear();
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        LogError("read download info, open file failed!");
        return false;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        LogError("read download info, get file size failed!");
        return false;
    }
    const std::int64_t fileSize = info.st_size;
    // Fewer than 4 bytes cannot hold even the count.
    if (fileSize < 4) {
        LogError("read download info, set base down info pointer failed!");
        return false;
    }
    unsigned char countBytes[4] = {};
    std::size_t got = 0;
    if (!ReadAll(file.get(), countBytes, 4, static_cast<off_t>(fileSize - 4), got) || got != 4) {
        LogError("read download info, read base down info failed!");
        return false;
    }
    const auto count = static_cast<std::uint32_t>(GetLe(countBytes, 4));
    // A count of 0 or above kMaxStoredSegments is refused without a log.
    if (count == 0 || count > kMaxStoredSegments) {
        return false;
    }
    // The count must also be the one the file was sized for: otherwise the records would be read from
    // the package's data.
    if (fileSize != ResumeFileSize(targetSize, static_cast<int>(count))) {
        LogError("read download info, set info pointer failed!");
        return false;
    }
    // The records start at targetSize, the end of the data. With targetSize 1000 and count 2, the
    // file is 1052 bytes, the records lie at 1000..1047 and the count at 1048..1051.
    std::vector<unsigned char> bytes(count * kSegmentRecordBytes);
    if (!ReadAll(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(targetSize), got) ||
        got != bytes.size()) {
        LogError("read download info, read info failed! read_size=[%d]", static_cast<int>(got));
        return false;
    }
    // Records are decoded into a local vector, so the caller's segments stay empty if
    // SegmentsFitFile refuses them.
    std::vector<SegmentRecord> read(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* at = bytes.data() + i * kSegmentRecordBytes;
        read[i].start = static_cast<std::int64_t>(GetLe(at, 8));
        read[i].length = static_cast<std::int64_t>(GetLe(at + 8, 8));
        read[i].downloaded = static_cast<std::int64_t>(GetLe(at + 16, 8));
    }
    if (!SegmentsFitFile(read, targetSize)) {
        LogError("read download info, records do not fit the file, start over.");
        return false;
    }
    segments = std::move(read);
    return true;
}

bool WriteSegmentRecords(const std::string& path, std::int64_t targetSize,
                         const std::vector<SegmentRecord>& segments) {
    // Refuses up front a set that ReadSegmentRecords would reject on reading.
    if (segments.empty() || segments.size() > kMaxStoredSegments || targetSize <= 0) {
        return false;
    }
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The file must already have exactly the size for this number of segments. A different count
    // is never written into a file sized for another one.
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != ResumeFileSize(targetSize, static_cast<int>(segments.size()))) {
        return false;
    }
    // fdatasync works on the file, not the descriptor, so it also flushes data written through
    // other descriptors of the same file.
    if (::fdatasync(file.get()) != 0) {
        return false;
    }
    // The encoded records and count are overwritten in place at offset targetSize.
    return WriteAllAt(file.get(), EncodeSegmentRecords(segments), static_cast<off_t>(targetSize));
}
