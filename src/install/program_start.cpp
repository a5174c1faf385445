#include "install/program_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "platform/process_runner.h"
#include "platform/threads.h"
#include "startup/simple_log.h"

namespace {

// The shell only puts the program in the background and ends.
constexpr std::chrono::seconds kShellBound{10};

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindExecutable(std::string_view name) {
    if (name.empty()) {
        return {};
    }
    if (name.find('/') != std::string_view::npos) {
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
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + std::string(name);
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& workFolder) {
    if (argv.empty()) {
        return false;
    }
    const std::string program = FindExecutable(argv[0]);
    if (program.empty()) {
        simpleLog::Log(LOG_WARN, "[WARN] %d - start program, not found=[%s].", CurrentThreadId(),
                       argv[0].c_str());
        return false;
    }
    // The program, its folder and its arguments reach the shell as positional parameters, never as text.
    std::vector<std::string> shell = {
        "/bin/sh", "-c", "cd -- \"$1\" || exit 1; shift; \"$0\" \"$@\" </dev/null >/dev/null 2>&1 &", program,
        workFolder.empty() ? std::string(".") : workFolder};
    shell.insert(shell.end(), argv.begin() + 1, argv.end());
    const std::optional<int> exitCode = RunAndWait(shell, kShellBound);
    return exitCode && *exitCode == 0;
}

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
