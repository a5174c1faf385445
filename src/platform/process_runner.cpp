/*
 * Splits command-line text into arguments and runs a program through posix_spawn within a time
 * bound. RunAndWait builds a SpawnSetup: standard streams on /dev/null, a new process group, an
 * empty signal mask and default actions for kSignalsSetToDefault. It then spawns the program and
 * polls waitpid until the child ends or the deadline passes, killing the whole group at the
 * deadline. ResetSignalsForExec applies the same signal state for code that forks and execs on its
 * own, so both ways of starting a program hand it the same signals.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

// The current environment, passed unchanged to each started program.
extern char** environ;

namespace {

// The signals whose action this program may change, and that a started program gets back at default.
constexpr int kSignalsSetToDefault[] = {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
  public:
    // ready_ ends true only when every init and setter call returned 0. RunAndWait refuses to
    // spawn otherwise, so no program starts with a partial setup.
    SpawnSetup() {
        ready_ = ::posix_spawnattr_init(&attributes_) == 0;
        if (::posix_spawn_file_actions_init(&actions_) != 0) {
            ready_ = false;
        }
        if (!ready_) {
            return;
        }
        // Descriptors 0, 1 and 2 are reopened on /dev/null in the child, input read-only and both
        // outputs write-only. The program therefore neither reads this process's input nor writes
        // into its output.
        for (int fd = 0; fd <= 2; ++fd) {
            ready_ = ready_ && ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null",
                                                                  fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
        }
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : kSignalsSetToDefault) {
            sigaddset(&defaults, signal);
        }
        // Its own group, so that a program that runs too long is stopped together with its children.
        ready_ = ready_ && ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
                 ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
                 ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
                 ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                              POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Ready() const { return ready_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }

  private:
    bool ready_ = false;
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

// Example: the text run "a b" c\\\"d gives run, a b and c\"d. The quotes group "a b", and three
// backslashes before a quote give one backslash and a literal quote. Blank or empty text gives no
// arguments.
std::vector<std::u16string> SplitProcessCommandLine(std::u16string_view text) {
    std::vector<std::u16string> arguments;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    if (i >= n) {
        return arguments;
    }
    std::u16string program;
    // The program name ends at the closing quote with no escape handling; an unclosed quote takes
    // the rest of the text.
    if (text[i] == u'"') {
        ++i;
        while (i < n && text[i] != u'"') {
            program += text[i++];
        }
        if (i < n) {
            ++i;
        }
    } else {
        while (i < n && !IsBlank(text[i])) {
            program += text[i++];
        }
    }
    arguments.push_back(std::move(program));

    while (true) {
        while (i < n && IsBlank(text[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::u16string argument;
        bool quoted = false;
        // A blank ends the argument only outside quotes, and quotes may open and close several
        // times within one argument.
        while (i < n && (quoted || !IsBlank(text[i]))) {
            std::size_t backslashes = 0;
            while (i < n && text[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && text[i] == u'"') {
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument += u'"';
                    ++i;
                } else if (quoted && i + 1 < n && text[i + 1] == u'"') {
                    argument += u'"';
                    quoted = false;
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                // Backslashes not followed by a quote are kept as written, including those at the
                // very end of the text.
                argument.append(backslashes, u'\\');
                if (i < n && (quoted || !IsBlank(text[i]))) {
                    argument += text[i++];
                }
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::optional<int> RunAndWait(const std::vector<std::string>& arguments, std::chrono::milliseconds bound) {
    if (arguments.empty() || arguments[0].empty()) {
        return std::nullopt;
    }
    SpawnSetup setup;
    if (!setup.Ready()) {
        return std::nullopt;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH. A name containing a '/' is used as given, relative to the
    // current folder when it does not start with '/'.
    const bool searchPath = arguments[0].find('/') == std::string::npos;
    const int error =
        searchPath ? ::posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attributes(), argv.data(), environ)
                   : ::posix_spawn(&pid, argv[0], setup.Actions(), setup.Attributes(), argv.data(), environ);
    if (error != 0) {
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (true) {
        // With WNOHANG, waitpid returns 0 while the child still runs. Only a negative result other
        // than EINTR gives up.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        // At the deadline, the group and the child itself get SIGKILL. The blocking waitpid then
        // reaps the child so that it does not stay a zombie.
        if (now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        // Sleeps at most 10 ms per turn and never past the deadline, so the bound is kept to
        // within one short sleep.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(10)));
    }
    // A child that was ended by a signal counts as a failure, whatever its status bits hold.
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

// Uses only sigprocmask and sigaction, both async-signal-safe, so it may run between fork and
// exec. The mask is cleared first, then each listed signal gets SIG_DFL.
void ResetSignalsForExec() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (const int signal : kSignalsSetToDefault) {
        ::sigaction(signal, &defaults, nullptr);
    }
}
