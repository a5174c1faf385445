#include "install/run_exe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "platform/process_runner.h"

extern char** environ;

namespace {

// The arguments after the program, split the way the installer's own command line is split.
std::vector<std::string> ProgramArguments(const std::u16string& path, const std::u16string& params) {
    // A stand-in program name in front: the splitter reads the first word as the program, with other rules.
    auto pieces = SplitProcessCommandLine(u"program " + params);
    std::vector<std::string> arguments{WideToUtf8(path)};
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        arguments.push_back(WideToUtf8(pieces[i]));
    }
    return arguments;
}

// 0 when fd is an open regular file owned by this user or root and not writable by everyone; the error
// to report otherwise. A folder or a device is no program, and a file that any user may write could have
// been changed after its checksum was taken.
int OpenError(int fd) {
    if (fd < 0) {
        return errno;
    }
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) {
        return errno;
    }
    if (!S_ISREG(facts.st_mode)) {
        return EACCES;
    }
    const bool trustedOwner = facts.st_uid == ::geteuid() || facts.st_uid == 0;
    return trustedOwner && (facts.st_mode & S_IWOTH) == 0 ? 0 : EPERM;
}

// A script starts through its interpreter, which reads the script again through /proc/self/fd: its
// descriptor must then survive the exec. A native program needs nothing of it after the exec.
bool IsScript(int fd) {
    char start[2] = {};
    return ::pread(fd, start, sizeof(start), 0) == 2 && start[0] == '#' && start[1] == '!';
}

// Runs in the child between fork and exec: only async-signal-safe calls. Reports a failed exec through
// the pipe (its write end closes by itself when the exec succeeds).
[[noreturn]] void StartInChild(int programFd, bool keepProgramFd, int reportFd, char* const argv[]) {
    ResetSignalsForExec();
    if (keepProgramFd) {
        ::fcntl(programFd, F_SETFD, 0);
    }
    ::fexecve(programFd, argv, environ);
    const int error = errno;
    while (::write(reportFd, &error, sizeof(error)) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

std::int32_t WaitForExitCode(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            LogError("RunExe wait failed! err=[%d]", errno);
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    LogWarn("RunExe, ended by signal=[%d].", signal);
    return kRunExeSignalBase + signal;
}

}  // namespace

std::int32_t RunExe(const std::u16string& path, const std::u16string& params) {
    const std::string pathText = WideToAnsi(path);
    LogInfo("RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].", pathText.c_str(),
            WideToAnsi(params).c_str(), 0, 1);

    // O_NONBLOCK: opening a FIFO put in the package's place must not hang the installer.
    const UniqueFd program(::open(pathText.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const int openError = OpenError(program.get());
    if (openError != 0) {
        LogError("RunExe failed! err=[%d]", openError);
        return -1;
    }

    const auto arguments = ProgramArguments(path, params);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const bool script = IsScript(program.get());

    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        LogError("RunExe failed! err=[%d]", errno);
        return -1;
    }
    const UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);

    const pid_t pid = ::fork();
    if (pid == 0) {
        StartInChild(program.get(), script, report[1], argv.data());
    }
    if (pid < 0) {
        LogError("RunExe failed! err=[%d]", errno);
        return -1;
    }
    reportWrite.reset();

    int startError = 0;
    ssize_t got = 0;
    while ((got = ::read(reportRead.get(), &startError, sizeof(startError))) < 0 && errno == EINTR) {
    }
    const std::int32_t exitCode = WaitForExitCode(pid);
    if (got == static_cast<ssize_t>(sizeof(startError))) {
        LogError("RunExe failed! err=[%d]", startError);
        return -1;
    }
    LogInfo("RunExe ret=[%d].", exitCode);
    return exitCode;
}
