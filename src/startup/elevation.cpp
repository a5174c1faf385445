#include "startup/elevation.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "foundation/log.h"
#include "install/program_start.h"
#include "platform/folders.h"
#include "platform/process_runner.h"

namespace {

// pkexec's own answers: the prompt was dismissed, or the user may not run the program as root.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// The elevated run is the whole installation: it may take as long as the user lets it.
constexpr std::chrono::hours kElevatedRunBound{24 * 365};

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

// A word the shell reads back as it is.
std::string ShellWord(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_-./=:,+@%") == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::vector<std::string> ElevatedEnvironment() {
    std::vector<std::string> environment;
    for (const char* name :
         {"DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (const auto value = Variable(name)) {
            environment.push_back(std::string(name) + "=" + *value);
        } else if (std::string(name) == "XAUTHORITY" && Variable("DISPLAY")) {
            // Without it, root would look for its own cookie and the X server would turn it away.
            if (const auto home = Variable("HOME")) {
                environment.push_back("XAUTHORITY=" + *home + "/.Xauthority");
            }
        }
    }
    if (Variable("WAYLAND_DISPLAY")) {
        environment.push_back("GDK_BACKEND=x11");
    }
    return environment;
}

void ForgetCallerFolders() {
    if (::geteuid() != 0 || !Variable("PKEXEC_UID")) {
        return;
    }
    for (const char* name : {"KIV_SYSTEM_ROOT", "TMPDIR"}) {
        ::unsetenv(name);
    }
}

std::vector<std::string> ElevationCommand(const std::string& pkexec, const std::string& executable,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment) {
    std::vector<std::string> command{pkexec, "env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(executable);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

ElevationOutcome ElevateIfNeeded(const std::vector<std::string>& arguments) {
    ElevationOutcome outcome;
    if (::geteuid() == 0) {
        return outcome;
    }
    if (!Variable("DISPLAY") && !Variable("WAYLAND_DISPLAY")) {
        outcome.kind = ElevationOutcome::Kind::kNoSession;
        return outcome;
    }
    const std::string pkexec = FindExecutable("pkexec");
    if (pkexec.empty()) {
        LogWarn("elevate, pkexec not found.");
        outcome.kind = ElevationOutcome::Kind::kNoPkexec;
        return outcome;
    }
    const std::string executable = OwnModulePathUtf8();
    LogInfo("elevate, start again through pkexec=[%s].", pkexec.c_str());
    const std::optional<int> code =
        RunAndWait(ElevationCommand(pkexec, executable, arguments, ElevatedEnvironment()), kElevatedRunBound);
    if (code && (*code == kPkexecDismissed || *code == kPkexecNotAuthorised)) {
        LogWarn("elevate, refused, code=[%d].", *code);
        outcome.kind = ElevationOutcome::Kind::kRefused;
        return outcome;
    }
    // A run that ended by a signal has reported its own failure (and its crash); this process only ends
    // the way an early exit does.
    LogInfo("elevate, the elevated run ended, code=[%d].", code.value_or(-1));
    outcome.kind = ElevationOutcome::Kind::kRanElevated;
    outcome.exitCode = code.value_or(255);
    return outcome;
}

std::string SudoAdvice(const std::string& executable) {
    return "Run it as root, for example: sudo " + ShellWord(executable);
}
