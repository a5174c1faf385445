#include "crash_dump_reader/symbolizer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/safe_file.h"

extern char** environ;

namespace {

// The descriptor that the program finds the module file on.
constexpr int kModuleDescriptor = 3;

// The module file opened for reading, when it is a regular file: a FIFO or a device under the name a
// dump gives would hold whoever opens it.
UniqueFd OpenModuleFile(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return UniqueFd();
    }
    return file;
}

// The output of the program, run with the arguments, the module file as descriptor 3 and its standard
// error on /dev/null; empty when it could not be run or failed.
std::string OutputOf(const std::vector<std::string>& arguments, int module) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, module, kModuleDescriptor);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (started != 0) {
        return {};
    }
    std::string output;
    const bool read = ReadToEnd(readEnd.get(), 1 << 20, output);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

}  // namespace

std::string SymbolOf(const std::string& path, std::uint64_t address) {
    char hex[24];
    std::snprintf(hex, sizeof(hex), "0x%llx", static_cast<unsigned long long>(address));
    const UniqueFd module = OpenModuleFile(path);
    if (!module.valid()) {
        return {};
    }
    // The file opened here, never the name again: what addr2line reads is what was checked.
    const std::string output = OutputOf(
        {"addr2line", "-f", "-C", "-e", "/dev/fd/" + std::to_string(kModuleDescriptor), hex}, module.get());
    // Two lines: the function, then "file:line"; "??" where it knows nothing.
    const auto lineEnd = output.find('\n');
    if (lineEnd == std::string::npos) {
        return {};
    }
    const std::string function = output.substr(0, lineEnd);
    std::string place = output.substr(lineEnd + 1);
    place = place.substr(0, place.find_first_of(" \n"));
    if (function == "??") {
        return {};
    }
    if (place.empty() || place.rfind("??", 0) == 0) {
        return function;
    }
    const auto slash = place.rfind('/');
    return function + " at " + (slash == std::string::npos ? place : place.substr(slash + 1));
}
