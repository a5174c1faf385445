#include "platform/disks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/folder_roots.h"

namespace {

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// A field of the mounts table, where the kernel writes space, tab, newline and backslash as "\ooo".
std::string Unescape(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3])) {
            text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

struct MountEntry {
    std::string device;
    std::string mountPoint;
    std::string options;
};

std::vector<MountEntry> ParseMounts(std::string_view text) {
    std::vector<MountEntry> entries;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string mountPoint;
        std::string type;
        std::string options;
        if (fields >> device >> mountPoint) {
            fields >> type >> options;
            entries.push_back({Unescape(device), Unescape(mountPoint), options});
        }
    }
    return entries;
}

std::string ReadMounts() {
    std::ifstream in("/proc/self/mounts");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

// A disk the installer may save to: a block device (loop devices are images, not disks), mounted for
// writing at an absolute place.
bool IsLocalWritableDisk(const MountEntry& entry) {
    if (entry.device.rfind("/dev/", 0) != 0 || entry.device.rfind("/dev/loop", 0) == 0 ||
        entry.mountPoint.empty() || entry.mountPoint[0] != '/') {
        return false;
    }
    std::istringstream options(entry.options);
    std::string option;
    while (std::getline(options, option, ',')) {
        if (option == "ro") {
            return false;
        }
    }
    return true;
}

// The entry that is mounted at each point last (it hides the earlier ones there), in the order the
// points were first mounted.
std::vector<MountEntry> VisibleMounts(std::string_view mounts) {
    std::vector<MountEntry> visible;
    for (auto& entry : ParseMounts(mounts)) {
        entry.mountPoint = WithTrailingSlash(entry.mountPoint);
        auto same = std::find_if(visible.begin(), visible.end(), [&](const MountEntry& earlier) {
            return earlier.mountPoint == entry.mountPoint;
        });
        if (same != visible.end()) {
            *same = std::move(entry);
        } else {
            visible.push_back(std::move(entry));
        }
    }
    return visible;
}

}  // namespace

std::uint64_t FreeBytesAvailable(const std::string& path) {
    std::string probe = path;
    while (!probe.empty()) {
        struct statvfs info {};
        if (::statvfs(probe.c_str(), &info) == 0) {
            return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return 0;
        }
        while (probe.size() > 1 && probe.back() == '/') {
            probe.pop_back();
        }
        const auto slash = probe.rfind('/');
        if (slash == std::string::npos || probe == "/") {
            return 0;
        }
        probe.resize(slash == 0 ? 1 : slash);
    }
    return 0;
}

std::vector<std::string> ParseLocalMountPoints(std::string_view mounts, std::string_view machineRoot,
                                               std::string_view shownRoot) {
    const std::vector<MountEntry> visible = VisibleMounts(mounts);
    std::vector<std::string> points;
    if (machineRoot.empty()) {
        for (const auto& entry : visible) {
            if (IsLocalWritableDisk(entry)) {
                points.push_back(entry.mountPoint);
            }
        }
        return points;
    }
    const std::string root = WithTrailingSlash(std::string(machineRoot));
    const std::string shown = WithTrailingSlash(std::string(shownRoot.empty() ? machineRoot : shownRoot));
    // The machine's own "/" is its root folder, on whatever file system holds that folder.
    const MountEntry* holder = nullptr;
    for (const auto& entry : visible) {
        if (root.compare(0, entry.mountPoint.size(), entry.mountPoint) == 0 &&
            (holder == nullptr || entry.mountPoint.size() > holder->mountPoint.size())) {
            holder = &entry;
        }
    }
    if (holder != nullptr && IsLocalWritableDisk(*holder)) {
        points.push_back(shown);
    }
    for (const auto& entry : visible) {
        if (entry.mountPoint.size() > root.size() && entry.mountPoint.compare(0, root.size(), root) == 0 &&
            IsLocalWritableDisk(entry)) {
            points.push_back(shown + entry.mountPoint.substr(root.size()));
        }
    }
    return points;
}

std::vector<std::string> LocalDiskMountPoints() {
    // A private machine's disks are those inside its root; mount points are real paths, so the root is
    // compared as one too.
    const std::string root = SystemRoot();
    std::string realRoot = root;
    if (!root.empty()) {
        char resolved[PATH_MAX];
        if (::realpath(root.c_str(), resolved) != nullptr) {
            realRoot = resolved;
        }
    }
    std::vector<std::string> points = ParseLocalMountPoints(ReadMounts(), realRoot, root);
    // Files bind-mounted from a disk (as containers do with /etc/hosts) are no drive roots.
    std::erase_if(points, [](const std::string& point) {
        struct stat info {};
        return ::stat(point.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
    });
    return points;
}

std::string MountPointOf(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return {};
    }
    const std::string target = WithTrailingSlash(path);
    std::string best = "/";
    for (const auto& entry : ParseMounts(ReadMounts())) {
        const std::string point = WithTrailingSlash(entry.mountPoint);
        if (point.size() > best.size() && target.compare(0, point.size(), point) == 0) {
            best = point;
        }
    }
    return best;
}
