#include "platform/session_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/session_user.h"

namespace {

bool Wanted(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

struct ProcessIds {
    pid_t parent = 0;
    bool realIdIs = false;
};

// The parent from "PPid:" and whether the real id (first on the "Uid:" line) is uid.
std::optional<ProcessIds> ReadIds(const std::string& procRoot, pid_t pid, uid_t uid) {
    const auto status = ReadWhole(procRoot + "/" + std::to_string(pid) + "/status");
    if (!status) {
        return std::nullopt;
    }
    ProcessIds ids;
    bool sawParent = false;
    bool sawUids = false;
    std::istringstream lines(*status);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "PPid:") {
            long parent = 0;
            sawParent = static_cast<bool>(fields >> parent);
            ids.parent = static_cast<pid_t>(parent);
        } else if (key == "Uid:") {
            unsigned long real = 0;
            sawUids = static_cast<bool>(fields >> real);
            ids.realIdIs = sawUids && real == uid;
        }
    }
    if (!sawParent || !sawUids) {
        return std::nullopt;
    }
    return ids;
}

}  // namespace

EnvironmentValues OwnEnvironmentValues(const std::vector<std::string>& names) {
    EnvironmentValues values;
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        if (value != nullptr && value[0] != '\0') {
            values[name] = value;
        }
    }
    return values;
}

EnvironmentValues AncestorEnvironmentValues(const std::string& procRoot, pid_t startPid, uid_t uid,
                                            const std::vector<std::string>& names) {
    EnvironmentValues values;
    pid_t child = startPid;
    auto childIds = ReadIds(procRoot, startPid, uid);
    for (int step = 0; step < kMaxAncestors && childIds && childIds->parent > 0; ++step) {
        const pid_t pid = childIds->parent;
        const auto ids = ReadIds(procRoot, pid, uid);
        if (!ids) {
            break;
        }
        if (!ids->realIdIs) {
            child = pid;
            childIds = ids;
            continue;
        }
        // The user's process found: what it handed to the program it started (sudo's environment is
        // the shell's, exported variables included) is the user's choice. When that program is this
        // process itself (pkexec starts the program in its own place, with a cleaned environment), the
        // user's process's own starting environment stands for it.
        const pid_t source = child == startPid ? pid : child;
        const auto variables = ReadWhole(procRoot + "/" + std::to_string(source) + "/environ");
        // A process that ended while it was read, its number going to another program, no longer has the
        // same parent: its values are not taken.
        const auto again = ReadIds(procRoot, source, uid);
        const pid_t expectedParent = source == pid ? ids->parent : pid;
        if (!variables || !again || again->parent != expectedParent || (source == pid && !again->realIdIs)) {
            break;
        }
        std::size_t at = 0;
        while (at < variables->size()) {
            std::size_t end = variables->find('\0', at);
            if (end == std::string::npos) {
                end = variables->size();
            }
            const std::string_view entry(variables->data() + at, end - at);
            const std::size_t equals = entry.find('=');
            if (equals != std::string_view::npos && equals + 1 < entry.size() &&
                Wanted(names, entry.substr(0, equals))) {
                values.emplace(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
            }
            at = end + 1;
        }
        break;
    }
    return values;
}

EnvironmentValues SessionEnvironmentValues(const std::vector<std::string>& names) {
    EnvironmentValues values = OwnEnvironmentValues(names);
    if (::geteuid() != 0) {
        return values;
    }
    const std::optional<SessionUser> user = DesktopSessionUser();
    if (!user || !user->invokedThroughElevation) {
        return values;
    }
    for (auto& [name, value] : AncestorEnvironmentValues("/proc", ::getpid(), user->uid, names)) {
        values.emplace(name, std::move(value));  // keeps the process's own value
    }
    return values;
}
