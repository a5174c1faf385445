/*
 * File helpers built on POSIX calls. UniqueFd owns one descriptor, and the write and read loops
 * retry interrupted and partial calls. ReadSmallRegularFile reads a bounded regular file whole.
 * ReplacementFile writes new contents to an exclusively created hidden sibling, then renames it
 * over the target only once the data is synced and closed. Readers therefore see either the old
 * file or the whole new one.
 */
#include "foundation/safe_file.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool UniqueFd::close() {
    // fd_ is cleared before closing, so a failed close never leaves the number behind to be closed
    // twice.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes after what it did take.
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;  // no progress and no reason: retrying would spin
            }
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite leaves the descriptor's file offset alone; each retry writes at offset plus the
        // bytes already done.
        const ssize_t put =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool ReadToEnd(int fd, std::size_t maxBytes, std::string& bytes) {
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        const auto count = static_cast<std::size_t>(got);
        // count is checked against maxBytes first, so the subtraction cannot wrap. With maxBytes
        // 100, 90 bytes held and 20 read, 90 > 80 refuses the read.
        if (count > maxBytes || bytes.size() > maxBytes - count) {
            errno = EFBIG;
            return false;
        }
        bytes.append(buffer, count);
    }
}

bool ReadSmallRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
    // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps the open from
    // waiting on a FIFO before fstat can refuse it.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        return false;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maxBytes) {
        errno = EFBIG;
        return false;
    }
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    // Read to the end rather than st_size bytes: a file that grew meanwhile is refused, not cut.
    return ReadToEnd(file.get(), maxBytes, bytes);
}

UniqueFd CreateExclusive(const std::string& path, mode_t mode, int access) {
    return UniqueFd(::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

namespace {

// A hidden name beside target that nothing else uses now; created exclusively, so that nothing planted
// under a guessable name is followed or overwritten.
UniqueFd CreateSibling(const std::string& target, mode_t mode, std::string& created) {
    static std::atomic<unsigned> counter{0};
    const auto slash = target.rfind('/');
    // For "/a/b.conf" the sibling is "/a/.b.conf.<pid>.<counter>.<nanoseconds>.tmp"; the counter
    // keeps threads of one process apart.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        created = folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) +
                  "." + std::to_string(now.tv_nsec) + ".tmp";
        UniqueFd file = CreateExclusive(created, mode);
        // Only a name clash is retried; any other error is returned at once, with errno from open.
        if (file.valid() || errno != EEXIST) {
            return file;
        }
    }
    errno = EEXIST;
    return UniqueFd();
}

// The rename is durable only once the folder's entry is on the disk. Some filesystems cannot sync a
// folder; the file is in place by then, so that is no failure of the replacement.
void SyncFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // A bare name syncs ".", "/x" syncs "/", and "/a/b" syncs "/a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const UniqueFd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.valid()) {
        ::fsync(handle.get());
    }
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, mode_t mode)
    : target_(target), file_(CreateSibling(target, mode, temporary_)), created_(file_.valid()) {}

ReplacementFile::~ReplacementFile() {
    if (created_ && !committed_) {
        const int saved = errno;  // callers read the cause of their failure after this runs
        file_.reset();
        ::unlink(temporary_.c_str());
        errno = saved;
    }
}

bool ReplacementFile::Finish() {
    if (!file_.valid()) {
        // After a Finish the descriptor is gone, so later calls return the stored result.
        return finished_;
    }
    if (::fsync(file_.get()) != 0) {
        const int error = errno;
        file_.reset();
        errno = error;
        return false;
    }
    finished_ = file_.close();
    return finished_;
}

bool ReplacementFile::Commit() {
    // A second Commit, or one after a failed sync or close, returns false and does not rename.
    if (!created_ || committed_ || !Finish()) {
        return false;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return false;
    }
    committed_ = true;
    SyncFolderOf(target_);
    return true;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
    ReplacementFile file(path, mode);
    return file.valid() && WriteAll(file.fd(), bytes) && file.Commit();
}
