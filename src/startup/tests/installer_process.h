// The installer's executable started as a user starts it, on a private machine of the test's own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/harness.h"
#include "testing/temp_dir.h"

// A machine for one test: its root (KIV_SYSTEM_ROOT), temporary folder and home, readable by every user
// so that an unprivileged run can use them too.
class InstallerMachine {
  public:
    InstallerMachine();
    const std::string& Folder() const { return dir_.path(); }
    std::string Root() const { return dir_ / "root"; }
    std::string Temp() const { return dir_ / "tmp"; }
    // The environment of a run: the machine's folders, PATH, a plain locale; no display unless given.
    std::vector<std::string> Environment(const std::vector<std::string>& more = {}) const;
    // Every line of the log files with that name (the live one and its backups) of the user's runs.
    std::string LogText(const std::string& fileName, uid_t uid = 0) const;
    // What the desktop was asked to open, a line each: the asking user's id and the arguments.
    std::string OpenedByDesktop() const;

  private:
    TempDir dir_;
};

struct ProcessOptions {
    std::vector<std::string> environment;
    bool asNobody = false;
    // The child's standard input (a descriptor of the test's; -1: /dev/null). Its standard output and
    // error go to files of the machine.
    int input = -1;
};

class InstallerProcess {
  public:
    InstallerProcess(const InstallerMachine& machine, const std::string& executable,
                     const std::vector<std::string>& arguments, const ProcessOptions& options = {});
    // Kills the process when it still runs.
    ~InstallerProcess();
    InstallerProcess(const InstallerProcess&) = delete;
    InstallerProcess& operator=(const InstallerProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // The wait status once the process has ended within the bound; nothing while it runs.
    std::optional<int> Wait(int seconds);
    // Polls done every 50 ms until it holds or the process ends or the bound passes; true when it holds.
    bool WaitUntil(const std::function<bool()>& done, int seconds);
    void Kill();
    std::string Output() const;
    std::string Errors() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string outputPath_;
    std::string errorPath_;
};

// Polls done every 50 ms until it holds or the bound passes (for what processes do on their own, like
// the programs an installer starts and does not wait for).
bool Eventually(const std::function<bool()>& done, int seconds);

// The exit code of a wait status that ended normally; -1 otherwise.
int ExitCodeOf(int status);

// The demo's services on the loopback ports that the embedded product configuration names (so one run at
// a time: the tests that use them share a lock), with the demo package installer as every package.
struct DemoServicesOptions {
    // Bytes appended to the product's package (the demo installer ignores what follows it): a larger
    // download.
    std::size_t productPadding = 0;
    // More members of the CDN's section, each followed by a comma (e.g. a rate limit).
    std::string cdnOptions;
};

class DemoServices {
  public:
    explicit DemoServices(const InstallerMachine& machine, const DemoServicesOptions& options = {});
    // Null when the emulator did not start (the reason is a test failure already).
    ServicesEmulator* Emulator() const { return emulator_.get(); }
    // The size of the product's package as the CDN serves it.
    std::int64_t ProductPackageSize() const { return productPackageSize_; }

  private:
    std::unique_ptr<ServicesEmulator> emulator_;
    std::int64_t productPackageSize_ = 0;
};
