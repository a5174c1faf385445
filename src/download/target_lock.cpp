#include "download/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A holder that lets go removes the name; a taker that meets a removed name tries the new file. More
// rounds than this mean others keep taking and letting go: the lock counts as busy.
constexpr int kTakeRounds = 16;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string TargetLock::PathFor(const std::string& tempPath) {
    return tempPath + ".lock";
}

TargetLock::Outcome TargetLock::TryTake(const std::string& path, int& error) {
    Release();
    error = 0;
    for (int round = 0; round < kTakeRounds; ++round) {
        // O_NONBLOCK: a pipe planted under the name must not hang the open.
        UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat opened {};
        if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
            error = errno;
            return Outcome::kFailed;
        }
        if (!S_ISREG(opened.st_mode)) {
            error = EEXIST;
            return Outcome::kFailed;
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            return error == EWOULDBLOCK ? Outcome::kBusy : Outcome::kFailed;
        }
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && SameFile(named, opened)) {
            file_ = std::move(file);
            path_ = path;
            return Outcome::kHeld;
        }
    }
    error = EWOULDBLOCK;
    return Outcome::kBusy;
}

void TargetLock::Release() {
    if (!file_.valid()) {
        return;
    }
    // Removed while still held: whoever opens the name next makes a new file, and whoever waits on
    // this one sees that it is no longer the one under the name.
    struct stat held {};
    struct stat named {};
    if (::fstat(file_.get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && SameFile(held, named)) {
        ::unlink(path_.c_str());
    }
    file_.reset();
    path_.clear();
}
