#include "installer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

#include "testing/test_log.h"

namespace {

constexpr uid_t kNobody = 65534;

// A copy of the executable that another user can start: the build may sit where only its owner can
// enter (a clone under /root, a private temporary folder). The copy goes into a folder of the machine's
// own, which every user can enter; empty when it could not be made.
std::string ReachableCopy(const InstallerMachine& machine, const std::string& executable) {
    const std::string folder = machine.Folder() + "/as-user";
    ::mkdir(folder.c_str(), 0755);
    const std::string copy = folder + "/" + executable.substr(executable.rfind('/') + 1);
    struct stat original {};
    struct stat made {};
    if (::stat(executable.c_str(), &original) != 0 || ::chmod(folder.c_str(), 0755) != 0) {
        return {};
    }
    // Made once for the machine: an earlier run may still be running it.
    if (::stat(copy.c_str(), &made) != 0) {
        std::error_code error;
        std::filesystem::copy_file(executable, copy, error);
    }
    if (::chmod(copy.c_str(), 0755) != 0 || ::stat(copy.c_str(), &made) != 0 ||
        made.st_size != original.st_size) {
        return {};
    }
    return copy;
}

}  // namespace

InstallerMachine::InstallerMachine() {
    ::chmod(dir_.path().c_str(), 0755);
    for (const char* name : {"root", "tmp", "home", "bin"}) {
        const std::string folder = dir_ / name;
        ::mkdir(folder.c_str(), 0777);
        ::chmod(folder.c_str(), 0777);
    }
    const std::string opener = dir_ / "bin/xdg-open";
    // It records who asked for what: the installer opens pages as the desktop's user, never as root.
    WriteFileBytes(opener, "#!/bin/sh\necho \"$(id -u) $*\" >> '" + (dir_ / "opened") + "'\n");
    ::chmod(opener.c_str(), 0755);
    WriteFileBytes(dir_ / "opened", "");
    ::chmod((dir_ / "opened").c_str(), 0666);
}

std::string InstallerMachine::OpenedByDesktop() const {
    return ReadFileBytes(dir_ / "opened");
}

std::vector<std::string> InstallerMachine::Environment(const std::vector<std::string>& more) const {
    std::vector<std::string> environment{
        "KIV_SYSTEM_ROOT=" + Root(),
        "TMPDIR=" + Temp(),
        "HOME=" + dir_ / "home",
        "PATH=" + dir_ / "bin" + ":/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "NO_AT_BRIDGE=1",
    };
    // The sanitizer builds' runtimes read their options from the environment. The executable's own
    // suppressions (the font libraries) are used quietly, so that its standard error holds only what it
    // says itself, or a real report.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    environment.push_back(std::string("LSAN_OPTIONS=") +
                          (leakOptions != nullptr ? std::string(leakOptions) + ":" : "") +
                          "print_suppressions=0");
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
}

std::string InstallerMachine::LogText(const std::string& fileName, uid_t uid) const {
    return LogWithItsBackups(Temp() + "/kiv-" + std::to_string(uid) + "/Velmora/KIV/" + fileName);
}

InstallerProcess::InstallerProcess(const InstallerMachine& machine, const std::string& executable,
                                   const std::vector<std::string>& arguments, const ProcessOptions& options) {
    static int serial = 0;
    ++serial;
    outputPath_ = machine.Folder() + "/out-" + std::to_string(serial);
    errorPath_ = machine.Folder() + "/err-" + std::to_string(serial);
    // Another user starts a copy it can reach; it reads its path as the executable's own.
    const std::string program = options.asNobody ? ReachableCopy(machine, executable) : executable;
    EXPECT_FALSE(program.empty()) << "no copy of " << executable << " that another user can start";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    for (std::string& argument : argv) {
        argvPointers.push_back(argument.data());
    }
    argvPointers.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    std::vector<char*> environmentPointers;
    for (std::string& variable : environment) {
        environmentPointers.push_back(variable.data());
    }
    environmentPointers.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        const int input = options.input >= 0 ? options.input : ::open("/dev/null", O_RDONLY);
        const int output = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int errors = ::open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (input < 0 || output < 0 || errors < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 ||
            ::dup2(errors, 2) < 0) {
            ::_exit(126);
        }
        ::setsid();
        if (options.asNobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(126);
        }
        ::execve(program.c_str(), argvPointers.data(), environmentPointers.data());
        ::_exit(127);
    }
}

InstallerProcess::~InstallerProcess() {
    Kill();
}

std::optional<int> InstallerProcess::Wait(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!status_ && pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

bool InstallerProcess::WaitUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Wait(0) || std::chrono::steady_clock::now() > end) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void InstallerProcess::Kill() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
    }
}

std::string InstallerProcess::Output() const {
    return FileExists(outputPath_) ? ReadFileBytes(outputPath_) : std::string();
}

std::string InstallerProcess::Errors() const {
    return FileExists(errorPath_) ? ReadFileBytes(errorPath_) : std::string();
}

bool Eventually(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DemoServices::DemoServices(const InstallerMachine& machine, const DemoServicesOptions& options) {
    const std::string cdn = machine.Folder() + "/cdn";
    const std::string package = ReadFileBytes(KIV_DEMO_PACKAGE);
    for (const char* folder : {"lumio", "codecs", "orbisto"}) {
        ::mkdir(cdn.c_str(), 0755);
        ::mkdir((cdn + "/packages").c_str(), 0755);
        ::mkdir((cdn + "/packages/" + folder).c_str(), 0755);
    }
    for (const char* name :
         {"lumio/VelmoraLumio_10734", "codecs/VelmoraCodecPack_10756", "orbisto/VelmoraOrbisto_10819"}) {
        const bool product = std::string_view(name).starts_with("lumio/");
        for (const char* arch : {"_x86.run", "_x64.run"}) {
            WriteFileBytes(cdn + "/packages/" + name + arch,
                           product ? package + std::string(options.productPadding, 'p') : package);
        }
    }
    productPackageSize_ = static_cast<std::int64_t>(package.size() + options.productPadding);
    std::string scenario = ReadFileBytes(KIV_DEMO_SCENARIO);
    const std::string section = "\"cdn\": {";
    const auto at = scenario.find(section);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the demo scenario has no CDN section";
        return;
    }
    scenario.insert(at + section.size(), "\"root\": \"" + cdn + "\", " + options.cdnOptions);
    std::string error;
    emulator_ = ServicesEmulator::Start(scenario, &error);
    if (!emulator_) {
        ADD_FAILURE() << "the demo services did not start: " << error;
    }
}
