// The project's file policy in one place: a file descriptor has one owner; files are created exclusively
// or written under a temporary name and renamed into place, and a symlink at a name is never followed;
// reads and writes go on after an interruption and a short count. Failures are results with errno set to
// the cause; nothing here throws or logs.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// Sole owner of a file descriptor: closed when replaced or destroyed.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Gives the descriptor up without closing it (to fdopen, say).
    int release() { return std::exchange(fd_, -1); }
    // Closes now and tells whether the close worked: the last chance to hear that a write failed.
    bool close();

  private:
    int fd_ = -1;
};

// Writes all of bytes; false when a write fails (errno: the cause, EIO when nothing could be written).
bool WriteAll(int fd, std::string_view bytes);

// Writes all of bytes at offset with pwrite, leaving the file position alone; false as WriteAll.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);

// Appends what is left to read of fd to bytes; false on a read error or when bytes would grow past
// maxBytes (errno EFBIG).
bool ReadToEnd(int fd, std::size_t maxBytes, std::string& bytes);

// The bytes of the regular file at path, when it holds at most maxBytes. The file is opened without
// following a symlink and without blocking, so a pipe or a device planted under the name can neither
// hang nor feed the caller.
bool ReadSmallRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

// Creates path, failing when anything (a symlink included) has the name already. access: O_WRONLY or
// O_RDWR; mode is subject to the umask.
UniqueFd CreateExclusive(const std::string& path, mode_t mode, int access = O_WRONLY);

// A new file under a temporary name beside a target, which Commit puts in the target's place. Until then
// the target is untouched; a file never committed is removed, so a failure leaves nothing behind.
class ReplacementFile {
  public:
    // mode is subject to the umask.
    ReplacementFile(const std::string& target, mode_t mode);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when the temporary file could not be created (errno: the cause).
    bool valid() const { return file_.valid(); }
    int fd() const { return file_.get(); }
    // Flushes the content to the disk and closes the file; false when either fails.
    bool Finish();
    // Finishes, renames over the target and flushes the folder, so that the new name survives a crash.
    // The rename replaces a symlink at the target rather than following it.
    bool Commit();

  private:
    std::string target_;
    std::string temporary_;
    UniqueFd file_;
    bool created_ = false;
    bool finished_ = false;
    bool committed_ = false;
};

// Puts a file of bytes in place of path through a ReplacementFile: a reader sees the old content or the
// new, never part of it.
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode);
