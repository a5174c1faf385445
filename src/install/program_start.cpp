/*
 * Finds executables the way a shell searches PATH, and starts programs fully detached through a
 * double fork, optionally as a session account with that account's environment. StartDetached
 * builds a Launch holding every string and pointer array before forking. The intermediate child
 * forks the program and exits at once, and the parent reaps it. The program's process runs
 * BecomeProgram, which reports a failing step's errno through a close-on-exec pipe, so end-of-file
 * on the pipe means the exec succeeded.
 */
#include "install/program_start.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/threads.h"
#include "platform/process_runner.h"

extern char** environ;

namespace {

// access checks with the real user and group ids, so a file counts only if this process's real
// identity may run it.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Everything the started program needs, made before the fork: after it only async-signal-safe calls run.
struct Launch {
    std::string program;
    std::vector<char*> argv;
    std::vector<char*> envp;  // empty: this process's environment
    std::string workFolder;
    const SessionAccount* account = nullptr;
};

// The error is sent as a raw int, the write is retried on EINTR, and exit code 127 follows either
// way.
[[noreturn]] void ReportAndExit(int reportFd, int error) {
    while (::write(reportFd, &error, sizeof(error)) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Runs in the program's own process, between fork and exec. Reports a failed step through the pipe (its
// write end closes by itself when the exec succeeds).
[[noreturn]] void BecomeProgram(const Launch& launch, int reportFd) {
    ResetSignalsForExec();
    ::setsid();
    // The program gets a new session without a controlling terminal and /dev/null as standard
    // input, output and error. A /dev/null descriptor that landed on 0 to 2 is not closed, because
    // it is one of them.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
        ReportAndExit(reportFd, errno);
    }
    for (int fd = 0; fd <= 2; ++fd) {
        ::dup2(null, fd);
    }
    if (null > 2) {
        ::close(null);
    }
    const SessionAccount* account = launch.account;
    // Groups and group first: once the user id changes, neither may change any more.
    if (account != nullptr && (::setgroups(account->groups.size(), account->groups.data()) != 0 ||
                               ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0)) {
        ReportAndExit(reportFd, errno);
    }
    if (!launch.workFolder.empty()) {
        if (::chdir(launch.workFolder.c_str()) != 0) {
            ReportAndExit(reportFd, errno);
        }
    } else if (account != nullptr && ::chdir(account->home.c_str()) != 0 && ::chdir("/") != 0) {
        ReportAndExit(reportFd, errno);
    }
    ::execve(launch.program.c_str(), launch.argv.data(), launch.envp.empty() ? environ : launch.envp.data());
    ReportAndExit(reportFd, errno);
}

}  // namespace

std::string FindExecutable(std::string_view name) {
    if (name.empty()) {
        return {};
    }
    if (name.find('/') != std::string_view::npos) {
        // A name containing a slash is taken as a path and is never searched for.
        return IsExecutableFile(std::string(name)) ? std::string(name) : std::string();
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        // An empty PATH entry means the current folder. The loop also runs when start equals the
        // length, so a trailing colon counts: "/bin:" tries /bin and then ".".
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + std::string(name);
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& workFolder,
                   const SessionAccount* account, const std::vector<std::string>* environment) {
    if (argv.empty()) {
        return false;
    }
    Launch launch;
    launch.program = FindExecutable(argv[0]);
    if (launch.program.empty()) {
        LogWarn("start program, not found=[%s].", argv[0].c_str());
        return false;
    }
    // arguments and entries own the strings that launch.argv and launch.envp point into, and both
    // stay alive until the parent has its answer.
    std::vector<std::string> arguments = argv;
    arguments[0] = launch.program;
    for (auto& argument : arguments) {
        launch.argv.push_back(argument.data());
    }
    launch.argv.push_back(nullptr);
    std::vector<std::string> entries;
    if (account != nullptr || environment != nullptr) {
        // An account's environment takes precedence over the one passed in. With neither, envp
        // stays empty and the program inherits environ.
        entries = account != nullptr ? account->environment : *environment;
        for (auto& entry : entries) {
            launch.envp.push_back(entry.data());
        }
        launch.envp.push_back(nullptr);
    }
    launch.workFolder = workFolder;
    launch.account = account;

    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        LogWarn("start program failed! err=[%d]", errno);
        return false;
    }
    const UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The intermediate process only starts the program and ends, so that the program is nobody's
        // child to reap.
        const pid_t program = ::fork();
        if (program == 0) {
            BecomeProgram(launch, report[1]);
        }
        if (program < 0) {
            ReportAndExit(report[1], errno);
        }
        ::_exit(0);
    }
    if (middle < 0) {
        LogWarn("start program failed! err=[%d]", errno);
        return false;
    }
    // The parent drops its write end so that read returns end-of-file once both children have
    // exited or exec'd; if the parent kept it open, read would block.
    reportWrite.reset();
    int startError = 0;
    ssize_t got = 0;
    while ((got = ::read(reportRead.get(), &startError, sizeof(startError))) < 0 && errno == EINTR) {
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // Exactly sizeof(int) bytes means a reported failure, and 0 bytes (end-of-file) means the exec
    // succeeded.
    if (got == static_cast<ssize_t>(sizeof(startError))) {
        LogWarn("start program failed, program=[%s], err=[%d].", launch.program.c_str(), startError);
        return false;
    }
    return true;
}

// The list order is the search order used by FindPreferredBrowser.
const std::vector<std::string>& PreferredBrowsers() {
    // In the roles of Chrome, Firefox, Safari and Opera.
    static const std::vector<std::string> browsers = {
        "google-chrome", "google-chrome-stable",
        "chromium",      "chromium-browser",
        "firefox",       "firefox-esr",
        "epiphany",      "epiphany-browser",
        "gnome-web",     "opera",
    };
    return browsers;
}

std::string FindPreferredBrowser() {
    for (const auto& name : PreferredBrowsers()) {
        std::string path = FindExecutable(name);
        if (!path.empty()) {
            return path;
        }
    }
    return {};
}
