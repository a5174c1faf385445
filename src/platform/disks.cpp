#include "platform/disks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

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
};

std::vector<MountEntry> ParseMounts(std::string_view text) {
    std::vector<MountEntry> entries;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string mountPoint;
        if (fields >> device >> mountPoint) {
            entries.push_back({Unescape(device), Unescape(mountPoint)});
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

std::vector<std::string> ParseLocalMountPoints(std::string_view mounts) {
    std::vector<std::string> points;
    for (const auto& entry : ParseMounts(mounts)) {
        if (entry.device.rfind("/dev/", 0) != 0 || entry.device.rfind("/dev/loop", 0) == 0 ||
            entry.mountPoint.empty() || entry.mountPoint[0] != '/') {
            continue;
        }
        std::string point = WithTrailingSlash(entry.mountPoint);
        if (std::find(points.begin(), points.end(), point) == points.end()) {
            points.push_back(std::move(point));
        }
    }
    return points;
}

std::vector<std::string> LocalDiskMountPoints() {
    std::vector<std::string> points = ParseLocalMountPoints(ReadMounts());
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
