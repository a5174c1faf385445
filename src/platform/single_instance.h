// One running instance per name: a lock that the system releases when the holding process ends, however
// it ends (an flock on a file in the machine's run-time folder: for root <root>/run/kiv/, for another user
// <root>/run/user/<uid>/kiv/, else <root>/tmp/kiv-instance-<uid>/; never a folder that the caller's
// environment names, such as $TMPDIR). The holder can publish the handle of its
// main window beside the lock, so that a later start can ask that window to come forward.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/safe_file.h"

class SingleInstance {
  public:
    enum class Outcome {
        kAcquired,       // this process holds the lock now
        kHeldElsewhere,  // another process holds it
        kUnavailable,  // no lock could be made (no private lock folder, ...); the caller goes on without one
    };

    // Takes the lock of name. Only kAcquired gives an object; it holds the lock until it is destroyed.
    static std::unique_ptr<SingleInstance> Acquire(std::u16string_view name, Outcome& outcome);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Records the main window's handle for later starts; false when it cannot be written.
    bool PublishWindow(std::uint32_t handle);
    // The window handle published by the holder of name's lock; 0 when none is published or nobody holds
    // the lock (a handle left behind by a process that has ended is never answered).
    static std::uint32_t PublishedWindow(std::u16string_view name);
    // Where the lock of name lies; empty when its folder cannot be made or is not private (a link,
    // another user's folder or one open to others).
    static std::string LockPath(std::u16string_view name);

  private:
    explicit SingleInstance(UniqueFd lock) : lock_(std::move(lock)) {}
    UniqueFd lock_;
};
