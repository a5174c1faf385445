#include "platform/session_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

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
    user.name = found->pw_name != nullptr ? found->pw_name : "";
    user.shell = found->pw_shell != nullptr && found->pw_shell[0] == '/' ? found->pw_shell : "/bin/sh";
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

std::vector<gid_t> SupplementaryGroups(const SessionUser& user) {
    std::vector<gid_t> groups(64);
    if (user.name.empty()) {
        return {user.gid};
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                      : groups.size() * 2);
    }
    return {user.gid};
}

bool IsFolderOf(const std::string& path, uid_t uid) {
    struct stat info {};
    return !path.empty() && path[0] == '/' && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == uid;
}

bool IsSocket(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The session's variables that this process may pass on as they are: they name the desktop, not root.
bool IsSessionVariable(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "DISPLAY",          "WAYLAND_DISPLAY",
        "XAUTHORITY",       "XDG_CURRENT_DESKTOP",
        "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP",
        "DESKTOP_SESSION",  "XDG_DATA_DIRS",
        "XDG_CONFIG_DIRS",  "LANG",
        "LANGUAGE",
    };
    for (const auto known : kNames) {
        if (name == known) {
            return true;
        }
    }
    return name.substr(0, 3) == "LC_";
}

std::vector<std::string> SessionEnvironment(const SessionUser& user) {
    std::vector<std::string> entries = {"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name,
                                        "SHELL=" + user.shell};
    const std::string_view path = Env("PATH");
    entries.push_back("PATH=" + std::string(path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path));
    for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
        const char* equals = std::strchr(*each, '=');
        if (equals != nullptr && IsSessionVariable(std::string_view(*each, equals - *each))) {
            entries.emplace_back(*each);
        }
    }
    // Root's own runtime folder would be no use to the user, and another user's no business of theirs.
    std::string runtime(Env("XDG_RUNTIME_DIR"));
    if (!IsFolderOf(runtime, user.uid)) {
        runtime = "/run/user/" + std::to_string(user.uid);
        if (!IsFolderOf(runtime, user.uid)) {
            runtime.clear();
        }
    }
    if (!runtime.empty()) {
        entries.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    const std::string_view bus = Env("DBUS_SESSION_BUS_ADDRESS");
    if (!bus.empty()) {
        entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + std::string(bus));
    } else if (!runtime.empty() && IsSocket(runtime + "/bus")) {
        entries.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    return entries;
}

}  // namespace

std::optional<SessionAccount> ElevatedSessionAccount() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    const auto user = InvokingUser();
    if (!user) {
        return std::nullopt;
    }
    SessionAccount account;
    account.uid = user->uid;
    account.gid = user->gid;
    account.groups = SupplementaryGroups(*user);
    account.home = user->home;
    account.environment = SessionEnvironment(*user);
    return account;
}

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
