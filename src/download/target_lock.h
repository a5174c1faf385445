// One download at a time per package file, across processes: a download holds an exclusive lock on
// "<target>.~P2S.lock" (flock on an open descriptor, so that the system drops it however the process ends)
// while it works on the target, its temporary file and their identity. The lock file is removed by its
// holder when it lets go; a process that took the lock on a name that was removed meanwhile takes the file
// now under the name instead.
#pragma once

#include <string>

#include "foundation/safe_file.h"

class TargetLock {
  public:
    enum class Outcome {
        kHeld,    // this object holds the lock now
        kBusy,    // another holder has it
        kFailed,  // no lock can be taken there (the error says why)
    };

    TargetLock() = default;
    ~TargetLock() { Release(); }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // "<tempPath>.lock"
    static std::string PathFor(const std::string& tempPath);

    // Takes the lock at path without waiting. Only a regular file is used as the lock (a link is never
    // followed, a pipe or a folder fails). error: the system's error number for kFailed.
    Outcome TryTake(const std::string& path, int& error);
    bool Holds(const std::string& path) const { return file_.valid() && path_ == path; }
    // Removes the lock file and lets go; nothing when nothing is held.
    void Release();

  private:
    UniqueFd file_;
    std::string path_;
};
