#include "testing/stop_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace {

// Whether every thread of this process but the calling one has run and now sleeps: a thread that has not
// run yet still holds the mask that thread creation gives it for a moment, with everything blocked.
bool OtherThreadsSleep() {
    const std::string self = std::to_string(::gettid());
    int others = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (entry.path().filename() == self) {
            continue;
        }
        const std::string stat = ReadFileBytes(entry.path() / "stat");
        const auto end = stat.rfind(')');
        if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'S') {
            return false;
        }
        ++others;
    }
    return others > 0;
}

}  // namespace

std::string StopSignalTakenByOtherThread(int signal, const std::function<void()>& startThreads) {
    const pid_t child = ::fork();
    if (child < 0) {
        return "fork failed";
    }
    if (child == 0) {
        startThreads();
        for (int i = 0; i < 3000 && !OtherThreadsSleep(); ++i) {
            ::usleep(10'000);
        }
        if (!OtherThreadsSleep()) {
            ::_exit(2);
        }
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, signal);
        ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        ::kill(::getpid(), signal);
        const timespec now{0, 0};
        ::_exit(::sigtimedwait(&stop, nullptr, &now) == signal ? 0 : 3);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return "waitpid failed";
        }
    }
    if (WIFSIGNALED(status)) {
        return "the process ended by signal " + std::to_string(WTERMSIG(status));
    }
    switch (WEXITSTATUS(status)) {
        case 0:
            return {};
        case 2:
            return "no other thread ran";
        default:
            return "the signal was not pending for the waiting thread";
    }
}
