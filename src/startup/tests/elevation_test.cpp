// A start without root: on a desktop the installer runs again through pkexec with what it needs to reach
// the display, and ends as that run ended; a dismissed prompt, a missing pkexec and a terminal each end
// in the administrator failure. The test runs the real logic as an unprivileged user against a pkexec
// stand-in on PATH that records how it was called.
#include "startup/elevation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "testing/temp_dir.h"

namespace {

using Kind = ElevationOutcome::Kind;

// The uid and gid the child switches to in RunAsNobody.
constexpr uid_t kNobody = 65534;

struct Case {
    const char* name;
    std::map<std::string, std::string> environment;  // an empty value unsets the variable
    bool pkexecInstalled;
    int pkexecAnswer;
    Kind kind;
    int exitCode;
    const char* recorded;  // pkexec's arguments, one per line; null when it must not run
};

// Runs ElevateIfNeeded as nobody in a child process with the case's environment.
ElevationOutcome RunAsNobody(const Case& c, const std::string& bin, const std::string& record) {
    // The child's setuid cannot be undone, so the outcome travels back to the test process through
    // this pipe.
    int answer[2];
    EXPECT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        // These variables are removed first so that only the case's own environment reaches
        // ElevateIfNeeded.
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES",
              "DBUS_SESSION_BUS_ADDRESS", "HOME", "KIV_SYSTEM_ROOT", "TMPDIR"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : c.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("RECORD", record.c_str(), 1);
        ::setenv("ANSWER", std::to_string(c.pkexecAnswer).c_str(), 1);
        // The group is changed before the user, because after setuid the process may no longer
        // change its group. On failure the child exits without writing to the pipe.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        const ElevationOutcome outcome = ElevateIfNeeded({"Lingua=it", "a b"});
        const int bytes[2] = {static_cast<int>(outcome.kind), outcome.exitCode};
        [[maybe_unused]] const ssize_t written = ::write(answer[1], bytes, sizeof(bytes));
        ::_exit(0);
    }
    ::close(answer[1]);
    // If the child exits before writing, these -1 values stay and the read check above fails.
    int bytes[2] = {-1, -1};
    EXPECT_EQ(::read(answer[0], bytes, sizeof(bytes)), static_cast<ssize_t>(sizeof(bytes)));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return ElevationOutcome{static_cast<Kind>(bytes[0]), bytes[1]};
}

TEST(ElevationTest, AStartWithoutRootGoesThroughPkexecOnlyOnADesktop) {
    // Only root can switch the child to nobody.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become an unprivileged user";
    }
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string bin = dir / "bin";
    const std::string records = dir / "records";
    ::mkdir(bin.c_str(), 0755);
    ::mkdir(records.c_str(), 0777);
    ::chmod(records.c_str(), 0777);
    // The test binary's own path, read from /proc/self/exe, is the program that pkexec is expected
    // to be asked to run.
    const std::string self = [] {
        char path[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
        return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    }();
    const std::string withEnvironment = std::string("env\nDISPLAY=:5\nXAUTHORITY=/home/u/.Xauthority\n") +
                                        "LANG=it_IT.UTF-8\nGDK_BACKEND=x11\n" + self + "\nLingua=it\na b\n";
    // KIV_SYSTEM_ROOT and TMPDIR are set in this case but must not reach the elevated run's
    // environment.
    const std::string withoutCallerFolders = "env\nDISPLAY=:5\nXAUTHORITY=/run/a\n" + self + "\n";
    const Case cases[] = {
        {"a terminal: sudo is the only way",
         {{"LANG", "it_IT.UTF-8"}},
         true,
         0,
         Kind::kNoSession,
         0,
         nullptr},
        {"no pkexec", {{"DISPLAY", ":5"}}, false, 0, Kind::kNoPkexec, 0, nullptr},
        {"prompt dismissed", {{"DISPLAY", ":5"}}, true, 126, Kind::kRefused, 0, "env\nDISPLAY=:5\n"},
        {"not allowed", {{"DISPLAY", ":5"}}, true, 127, Kind::kRefused, 0, "env\nDISPLAY=:5\n"},
        {"elevated run ends well, Wayland session, no cookie variable",
         {{"DISPLAY", ":5"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"LANG", "it_IT.UTF-8"}, {"HOME", "/home/u"}},
         true,
         0,
         Kind::kRanElevated,
         0,
         withEnvironment.c_str()},
        {"the caller's folders stay behind: root chooses its own",
         {{"DISPLAY", ":5"},
          {"XAUTHORITY", "/run/a"},
          {"KIV_SYSTEM_ROOT", "/srv/demo/root"},
          {"TMPDIR", "/srv/demo/tmp"}},
         true,
         0,
         Kind::kRanElevated,
         0,
         withoutCallerFolders.c_str()},
        {"elevated run fails",
         {{"DISPLAY", ":5"}, {"XAUTHORITY", "/run/a"}},
         true,
         255,
         Kind::kRanElevated,
         255,
         "env\nDISPLAY=:5\nXAUTHORITY=/run/a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((bin + "/pkexec").c_str());
        if (c.pkexecInstalled) {
            // The script prints each argument on its own line into $RECORD and exits with $ANSWER.
            WriteFileBytes(bin + "/pkexec",
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD\"\nexit \"$ANSWER\"\n");
            ::chmod((bin + "/pkexec").c_str(), 0755);
        }
        // Any earlier record is removed so that a file left by a previous case cannot satisfy the
        // checks below.
        const std::string record = records + "/called";
        ::unlink(record.c_str());
        const ElevationOutcome outcome = RunAsNobody(c, bin, record);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        if (c.recorded == nullptr) {
            EXPECT_FALSE(FileExists(record));
        } else {
            // Only the leading lines are compared, so anything after the expected prefix is
            // ignored.
            EXPECT_EQ(ReadFileBytes(record).substr(0, std::string(c.recorded).size()), c.recorded);
        }
    }
}

TEST(ElevationTest, TheSudoAdviceNamesTheProgramSoTheShellReadsItBack) {
    EXPECT_EQ(SudoAdvice("/opt/kiv/kiv"), "Run it as root, for example: sudo /opt/kiv/kiv");
    // In the quoted path, the single quote is written as '\'' so the shell reads the path back
    // unchanged.
    EXPECT_EQ(SudoAdvice("/home/u/Scaricati/Il mio installer's"),
              "Run it as root, for example: sudo '/home/u/Scaricati/Il mio installer'\\''s'");
}

// A run as root that pkexec started never works where its caller pointed; one through sudo (the demo, the
// tests) keeps its private machine.
TEST(ElevationTest, ARunThatPkexecStartedForgetsTheCallersFolders) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only a run as root forgets them";
    }
    struct Starter {
        const char* variable;
        const char* value;
        bool kept;
    };
    // A run started by pkexec drops KIV_SYSTEM_ROOT and TMPDIR, while one started through sudo
    // keeps them.
    for (const Starter& c : {Starter{"PKEXEC_UID", "65534", false}, Starter{"SUDO_UID", "65534", true}}) {
        // Both starter variables are reset first, so only the row's own variable marks who started
        // the run.
        const ScopedEnv pkexec("PKEXEC_UID", "");
        const ScopedEnv sudo("SUDO_UID", "");
        const ScopedEnv starter(c.variable, c.value);
        const ScopedEnv root("KIV_SYSTEM_ROOT", "/home/u/fake-root");
        const ScopedEnv temp("TMPDIR", "/home/u/tmp");
        // ForgetCallerFolders acts on the process environment set by the ScopedEnv objects above,
        // which restore it when each round ends.
        ForgetCallerFolders();
        EXPECT_EQ(std::getenv("KIV_SYSTEM_ROOT") != nullptr, c.kept) << c.variable;
        EXPECT_EQ(std::getenv("TMPDIR") != nullptr, c.kept) << c.variable;
    }
}

}  // namespace
