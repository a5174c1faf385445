#include "platform/session_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::string_view Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

std::optional<uid_t> ParseUid(std::string_view text) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return static_cast<uid_t>(value);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Looks the user up by name (when given) or by id in the password database.
std::optional<SessionUser> LookUp(const std::string* name, uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = name != nullptr
                          ? ::getpwnam_r(name->c_str(), &entry, buffer.data(), buffer.size(), &found)
                          : ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    SessionUser user;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    user.home = WithoutTrailingSlashes(found->pw_dir);
    return user;
}

// The user that sudo or pkexec ran us for, when it is not root itself.
std::optional<SessionUser> InvokingUser() {
    std::optional<SessionUser> user;
    const std::string sudoUser(Env("SUDO_USER"));
    if (!sudoUser.empty()) {
        user = LookUp(&sudoUser, 0);
    }
    if (!user) {
        if (const auto uid = ParseUid(Env("SUDO_UID"))) {
            user = LookUp(nullptr, *uid);
        }
    }
    if (!user) {
        if (const auto uid = ParseUid(Env("PKEXEC_UID"))) {
            user = LookUp(nullptr, *uid);
        }
    }
    if (!user || user->uid == 0) {
        return std::nullopt;
    }
    user->invokedThroughElevation = true;
    return user;
}

}  // namespace

std::optional<SessionUser> DesktopSessionUser() {
    if (::geteuid() == 0) {
        if (auto invoking = InvokingUser()) {
            return invoking;
        }
    }
    const std::string_view home = Env("HOME");
    if (!home.empty() && home[0] == '/') {
        SessionUser self;
        self.uid = ::geteuid();
        self.gid = ::getegid();
        self.home = WithoutTrailingSlashes(std::string(home));
        return self;
    }
    return LookUp(nullptr, ::geteuid());
}
