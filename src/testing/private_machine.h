// A machine of the test's own: KIV_SYSTEM_ROOT, HOME and TMPDIR point into a fresh folder, and nothing of
// the real session (XDG folders, sudo or pkexec callers) leaks in. Every test that touches the machine's
// folders, the registry store or the temporary folder takes one, so that what it finds there is its own.
#pragma once

#include <string>

#include "testing/temp_dir.h"

class PrivateMachine {
  public:
    // The test user's home, a path on the machine (below its root).
    static constexpr const char* kHome = "/home/tester";

    // Makes the machine's root ("system" in dir()) and its temporary folder (the machine's /tmp).
    PrivateMachine();
    PrivateMachine(const PrivateMachine&) = delete;
    PrivateMachine& operator=(const PrivateMachine&) = delete;

    // The machine's root folder; real paths below it.
    const std::string& root() const { return root_; }
    std::string operator/(const std::string& absolutePath) const { return root_ + absolutePath; }
    // The test user's home as seen from this process.
    std::string home() const { return root_ + kHome; }
    // The fresh folder that holds the machine's root, with room beside it for the test's own files.
    const TempDir& dir() const { return dir_; }
    // A folder of the test's own, outside the machine's root, made when missing.
    std::string Folder(const std::string& name) const;

  private:
    TempDir dir_;
    std::string root_;
    ScopedEnv systemRoot_;
    ScopedEnv home_;
    ScopedEnv tmp_;
    ScopedEnv dataHome_;
    ScopedEnv configHome_;
    ScopedEnv sudoUser_;
    ScopedEnv sudoUid_;
    ScopedEnv pkexecUid_;
};
