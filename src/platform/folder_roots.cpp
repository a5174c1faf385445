#include "platform/folder_roots.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/folders.h"
#include "platform/session_user.h"

namespace {

std::string TrimTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// A folder named by the user's environment: only honoured for the process's own user, and only when
// absolute, as the XDG base directory rules ask.
std::string OwnXdgFolder(const SessionUser& user, const char* variable, const char* fallback) {
    if (!user.invokedThroughElevation) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] == '/') {
            return TrimTrailingSlashes(value);
        }
    }
    return user.home + fallback;
}

// XDG_DESKTOP_DIR from a user-dirs.dirs text, resolved as xdg-user-dir does: "$HOME/..." or an
// absolute path in double quotes; empty when the line is missing or malformed.
std::string DesktopFromUserDirs(const std::string& userDirsPath, const std::string& home) {
    std::ifstream in(userDirsPath);
    std::string line;
    std::string result;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 17, "XDG_DESKTOP_DIR=\"") != 0) {
            continue;
        }
        std::string value;
        std::size_t i = start + 17;
        bool closed = false;
        for (; i < line.size(); ++i) {
            if (line[i] == '"') {
                closed = true;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
            }
            value += line[i];
        }
        if (!closed) {
            continue;
        }
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            result = home + value.substr(5);
        } else if (!value.empty() && value[0] == '/') {
            result = value;
        }
        // A later line overrides an earlier one, as when the file is sourced by a shell.
    }
    return TrimTrailingSlashes(result);
}

}  // namespace

std::string SystemRoot() {
    const char* value = std::getenv("KIV_SYSTEM_ROOT");
    if (value == nullptr || value[0] == '\0') {
        return {};
    }
    std::string root = value;
    if (root[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
            // Better no location at all than the real machine's one.
            return "/nonexistent-kiv-system-root";
        }
        root = std::string(cwd) + "/" + root;
    }
    root = TrimTrailingSlashes(root);
    return root == "/" ? std::string() : root;
}

std::string UnderSystemRoot(std::string_view absolutePath) {
    return SystemRoot() + std::string(absolutePath);
}

std::string ProgramFilesRoot() {
    return UnderSystemRoot("/opt/");
}

std::string MachineDataRoot() {
    return UnderSystemRoot("/var/lib/");
}

std::string DesktopUserDataFolder() {
    const auto user = DesktopSessionUser();
    if (!user) {
        return {};
    }
    return UnderSystemRoot(OwnXdgFolder(*user, "XDG_DATA_HOME", "/.local/share"));
}

std::string DesktopUserDesktopFolder() {
    const auto user = DesktopSessionUser();
    if (!user) {
        return {};
    }
    const std::string configFolder = OwnXdgFolder(*user, "XDG_CONFIG_HOME", "/.config");
    std::string desktop = DesktopFromUserDirs(UnderSystemRoot(configFolder + "/user-dirs.dirs"), user->home);
    if (desktop.empty()) {
        desktop = user->home + "/Desktop";
    }
    return UnderSystemRoot(desktop);
}

std::string ExecutableFolder() {
    const std::string path = OwnModulePathUtf8();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash);
}
