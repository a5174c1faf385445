#include "crash_dump_reader/symbolizer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/safe_file.h"

extern char** environ;

namespace {

// The output of the program, run with the arguments and its standard error on /dev/null; empty when it
// could not be run or failed.
std::string OutputOf(const std::vector<std::string>& arguments) {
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
    const std::string output = OutputOf({"addr2line", "-f", "-C", "-e", path, hex});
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
