// A machine of the test's own: KIV_SYSTEM_ROOT, HOME and TMPDIR point into a fresh folder, and nothing of
// the real session (XDG folders, sudo or pkexec callers) leaks in.
#pragma once

#include <memory>
#include <string>

#include "testing/temp_dir.h"

class PrivateMachine {
  public:
    static constexpr const char* kHome = "/home/tester";

    PrivateMachine()
        : root_(dir_.path()),
          systemRoot_("KIV_SYSTEM_ROOT", dir_.path()),
          home_("HOME", kHome),
          tmp_("TMPDIR", dir_.path()),
          dataHome_("XDG_DATA_HOME", ""),
          configHome_("XDG_CONFIG_HOME", ""),
          sudoUser_("SUDO_USER", ""),
          sudoUid_("SUDO_UID", ""),
          pkexecUid_("PKEXEC_UID", "") {}

    // The machine's root folder; real paths below it.
    const std::string& root() const { return root_; }
    std::string operator/(const std::string& absolutePath) const { return root_ + absolutePath; }
    // The test user's home as seen from this process.
    std::string home() const { return root_ + kHome; }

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
