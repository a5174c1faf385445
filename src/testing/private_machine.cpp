#include "testing/private_machine.h"

#include <filesystem>
#include <stdexcept>

namespace {

// The folder, made with its parents when missing.
std::string Made(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw std::runtime_error("cannot make the test machine's folder " + folder);
    }
    return folder;
}

}  // namespace

PrivateMachine::PrivateMachine()
    : root_(Made(dir_ / "system")),
      systemRoot_("KIV_SYSTEM_ROOT", root_),
      home_("HOME", kHome),
      tmp_("TMPDIR", Made(root_ + "/tmp")),
      dataHome_("XDG_DATA_HOME", ""),
      configHome_("XDG_CONFIG_HOME", ""),
      sudoUser_("SUDO_USER", ""),
      sudoUid_("SUDO_UID", ""),
      pkexecUid_("PKEXEC_UID", "") {}

std::string PrivateMachine::Folder(const std::string& name) const {
    return Made(dir_ / name);
}
