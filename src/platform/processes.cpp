/*
 * Lists running processes by reading each numeric entry of /proc. The executable path comes from
 * the exe link; when that cannot be read, the name comes from cmdline or, failing that, comm.
 * ProcessSnapshot keeps only the entries that yield a name.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <memory>

namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutableOf(const std::string& procFolder) {
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so its returned length builds the string. An unreadable
    // link, as for another user's process, gives an empty path.
    const ssize_t length = ::readlink((procFolder + "/exe").c_str(), buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    // The kernel marks an executable replaced or removed since it was started.
    constexpr std::string_view kDeleted = " (deleted)";
    // Example: "/usr/bin/app (deleted)" gives "/usr/bin/app".
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

// The name the process was started with, for processes whose executable link we may not read.
std::string StartedNameOf(const std::string& procFolder) {
    std::ifstream cmdline(procFolder + "/cmdline", std::ios::binary);
    std::string first;
    // cmdline holds NUL-separated arguments; the first is taken and cut to its last path part.
    // When it is empty, comm gives the name instead.
    if (std::getline(cmdline, first, '\0') && !first.empty()) {
        return BaseName(first);
    }
    std::ifstream comm(procFolder + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::vector<ProcessEntry> ProcessSnapshot() {
    std::vector<ProcessEntry> processes;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        return processes;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string name = entry->d_name;
        // A limit of 9 digits means std::stoi cannot overflow an int. Every other name in /proc is
        // skipped.
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        ProcessEntry process;
        process.pid = std::stoi(name);
        const std::string folder = "/proc/" + name;
        process.path = ExecutableOf(folder);
        process.name = process.path.empty() ? StartedNameOf(folder) : BaseName(process.path);
        if (!process.name.empty()) {
            processes.push_back(std::move(process));
        }
    }
    return processes;
}
