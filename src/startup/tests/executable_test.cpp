// The installer's executable as a process: which mode a command line selects, what each startup failure
// says and where, and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "installer_process.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ExecutableModeTest, OnlyTheValueOneSelectsTheForkInstanceAndOnlyItReadsTheHostKeys) {
    struct Case {
        std::vector<std::string> arguments;
        bool fork;
        std::vector<std::string> logged;     // lines the run writes
        std::vector<std::string> notLogged;  // lines it must not write
    };
    const std::vector<Case> cases = {
        {{"OnlyForkInstallDependent=1"}, true, {}, {"set select lang", "set host hwnd"}},
        {{"OnlyForkInstallDependent=true"}, false, {}, {}},
        {{"OnlyForkInstallDependent"}, false, {}, {}},
        {{"onlyforkinstalldependent=1"}, false, {}, {}},
        // Split at the first '=': the value is "1=2".
        {{"OnlyForkInstallDependent=1=2"}, false, {}, {}},
        // The later of two equal keys counts.
        {{"OnlyForkInstallDependent=0", "OnlyForkInstallDependent=1"}, true, {}, {}},
        {{"OnlyForkInstallDependent=1", "OnlyForkInstallDependent=0"}, false, {}, {}},
        {{"HostLang=English", "HostHwnd=4660"}, false, {}, {"set select lang", "set host hwnd"}},
        {{"OnlyForkInstallDependent=1", "HostLang=English", "HostVersion=5.2.0", "HostHwnd="},
         true,
         {"[INFO] ", "set select lang=[English]."},
         {"set host hwnd"}},
        {{"OnlyForkInstallDependent=1", "HostHwnd=305419896"}, true, {"set host hwnd=[12345678]."}, {}},
        {{"OnlyForkInstallDependent=1", "HostHwnd=0x10"}, true, {"HostHwnd=[0x10] names no window"}, {}},
        {{"OnlyForkInstallDependent=1", "HostHwnd=4294967296"}, true, {"names no window"}, {"set host hwnd"}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& argument : c.arguments) {
            trace += argument + " ";
        }
        SCOPED_TRACE(trace);
        InstallerMachine machine;
        const std::string logName = c.fork ? "vlForkKIV.log" : "vlKIV.log";
        InstallerProcess run(machine, KIV_EXECUTABLE, c.arguments, {.environment = machine.Environment()});
        // The catalogue is loaded after every line that the command line decides.
        ASSERT_TRUE(run.WaitUntil([&] { return Contains(machine.LogText(logName), "loadLangXML"); }, 30))
            << machine.LogText(logName) << run.Errors();
        run.Kill();
        const std::string log = machine.LogText(logName);
        EXPECT_TRUE(Contains(log, std::string("start, fork=[") + (c.fork ? "1" : "0") + "]."));
        EXPECT_EQ(machine.LogText(c.fork ? "vlKIV.log" : "vlForkKIV.log"), "");
        for (const auto& line : c.logged) {
            EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
        }
        for (const auto& line : c.notLogged) {
            EXPECT_FALSE(Contains(log, line)) << line << "\n" << log;
        }
    }
}

TEST(ExecutableFailureTest, EachStartupFailureEndsWith255AndOnlyTheNormalInstanceTellsTheUser) {
    struct Case {
        const char* name;
        const char* executable;
        bool fork;
        bool asNobody;
        const char* logged;
        const char* told;  // on standard error; null: nothing
    };
    const Case cases[] = {
        {"no product configuration", KIV_WITHOUT_PRODUCT, false, false, "LoadLocalXml failed!",
         "Load product xml error."},
        {"no product configuration, fork", KIV_WITHOUT_PRODUCT, true, false, "LoadLocalXml failed!", nullptr},
        {"no catalogue", KIV_WITHOUT_CATALOGUE, false, false, "loadLangXML failed!", "Load lang xml error."},
        {"no catalogue, fork", KIV_WITHOUT_CATALOGUE, true, false, "loadLangXML failed!", nullptr},
        {"not root, no desktop", KIV_EXECUTABLE, false, true,
         "You must be logged in as administrator when installing this program.",
         "You must be logged in as administrator when installing this program.\nRun it as root, for example: "
         "sudo "},
        {"not root, fork", KIV_EXECUTABLE, true, true,
         "You must be logged in as administrator when installing this program.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && ::geteuid() != 0) {
            GTEST_SKIP() << "needs root to become an unprivileged user";
        }
        InstallerMachine machine;
        std::vector<std::string> arguments;
        if (c.fork) {
            arguments.push_back("OnlyForkInstallDependent=1");
        }
        InstallerProcess run(machine, c.executable, arguments,
                             {.environment = machine.Environment(), .asNobody = c.asNobody});
        const auto status = run.Wait(30);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(ExitCodeOf(*status), 255);
        const std::string log =
            machine.LogText(c.fork ? "vlForkKIV.log" : "vlKIV.log", c.asNobody ? 65534 : 0);
        EXPECT_TRUE(Contains(log, c.logged)) << log;
        EXPECT_FALSE(Contains(log, "MessageLoop")) << log;
        if (c.told == nullptr) {
            EXPECT_EQ(run.Errors(), "");
        } else {
            EXPECT_TRUE(Contains(run.Errors(), c.told)) << run.Errors();
        }
        EXPECT_EQ(run.Output(), "");
    }
}

// Another user has taken the private temporary folder's name first: the run keeps its log (and so the
// failure line here) in a fresh folder of its own, and nothing goes under the taken name. Where no private
// folder can be had at all, the run does not start.
TEST(ExecutableFailureTest, ATakenTemporaryFolderNeverLeavesTheRunWithoutItsLog) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the taken name is another user's";
    }
    enum class Squat { kFolder, kLink, kFile, kNoFolderAtAll };
    for (const Squat squat : {Squat::kFolder, Squat::kLink, Squat::kFile, Squat::kNoFolderAtAll}) {
        SCOPED_TRACE(static_cast<int>(squat));
        InstallerMachine machine;
        const std::string taken = machine.Temp() + "/kiv-0";
        const std::string elsewhere = machine.Folder() + "/squatter";
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
        std::vector<std::string> environment = machine.Environment();
        switch (squat) {
            case Squat::kFolder:
                ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
                ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
                break;
            case Squat::kLink:
                ASSERT_EQ(::symlink(elsewhere.c_str(), taken.c_str()), 0);
                break;
            case Squat::kFile:
                WriteFileBytes(taken, "");
                ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
                break;
            case Squat::kNoFolderAtAll:
                // A temporary folder where nothing can be made.
                WriteFileBytes(machine.Folder() + "/not-a-folder", "");
                std::erase_if(environment,
                              [](const std::string& entry) { return entry.rfind("TMPDIR=", 0) == 0; });
                environment.push_back("TMPDIR=" + machine.Folder() + "/not-a-folder");
                break;
        }
        InstallerProcess run(machine, KIV_WITHOUT_CATALOGUE, {}, {.environment = environment});
        const auto status = run.Wait(30);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(ExitCodeOf(*status), 255);
        if (squat == Squat::kNoFolderAtAll) {
            EXPECT_TRUE(Contains(run.Output(), "no private temporary folder")) << run.Output();
            EXPECT_FALSE(Contains(run.Errors(), "Load lang xml error.")) << "the run went on";
            continue;
        }
        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(machine.Temp())) {
            const std::string name = entry.path().filename().string();
            struct stat info {};
            if (name.rfind("kiv-0-", 0) == 0 && ::lstat(entry.path().c_str(), &info) == 0 &&
                S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & 077) == 0) {
                // The live file and its backups (the exit backs the live file up).
                for (const auto& file : std::filesystem::directory_iterator(entry.path() / "Velmora/KIV")) {
                    if (file.path().filename().string().rfind("vlKIV.log", 0) == 0) {
                        log += ReadFileBytes(file.path().string());
                    }
                }
            }
        }
        EXPECT_TRUE(Contains(log, "loadLangXML failed!")) << log;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        if (squat == Squat::kFolder) {
            EXPECT_TRUE(std::filesystem::is_empty(taken));
        }
    }
}

TEST(ExecutableOptionsTest, HelpAndRefusedOptionsEndBeforeAnythingStarts) {
    InstallerMachine machine;
    {
        InstallerProcess help(machine, KIV_EXECUTABLE, {"--help"}, {.environment = machine.Environment()});
        const auto status = help.Wait(30);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(ExitCodeOf(*status), 0);
        EXPECT_TRUE(Contains(help.Output(), "--unattended")) << help.Output();
    }
    {
        InstallerProcess refused(machine, KIV_EXECUTABLE, {"--unattended"},
                                 {.environment = machine.Environment()});
        const auto status = refused.Wait(30);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(ExitCodeOf(*status), 2);
        EXPECT_TRUE(Contains(refused.Errors(), "--accept-terms")) << refused.Errors();
    }
    // Neither started a run: no log was written.
    EXPECT_EQ(machine.LogText("vlKIV.log"), "");
}

// A script that spells an option as another installer does gets a refusal it can see, never a run that
// waits for a user (here it would wait on the terminal; on a desktop the window would open).
TEST(ExecutableOptionsTest, EveryArgumentThatLooksLikeAnOptionAndIsNotOneOfOursIsRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"-unattended", "--accept-terms"},
        {"/VERYSILENT"},
        {"-h"},
        {"/SUPPRESSMSGBOXES", "--console"},
        {"/DIR=/opt/x", "--unattended", "--accept-terms"},
        {"-"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        InstallerMachine machine;
        InstallerProcess run(machine, KIV_EXECUTABLE, arguments,
                             {.environment = machine.Environment({"DISPLAY=:97"})});
        const auto status = run.Wait(30);
        ASSERT_TRUE(status.has_value()) << machine.LogText("vlKIV.log");
        EXPECT_EQ(ExitCodeOf(*status), 2) << run.Output() << run.Errors();
        const std::string name = arguments.front().substr(0, arguments.front().find('='));
        EXPECT_EQ(run.Errors(), "unknown option " + name + " (see --help)\n");
        EXPECT_EQ(machine.LogText("vlKIV.log"), "") << "a run started";
    }
}

// An administrator's copy of the log: made for the user who started the run through sudo, named in the
// last line of a failed run; and never written through a name that someone else could have prepared.
TEST(ExecutableOptionsTest, TheLogCopyIsMadeForTheInvokingUserAndNamedWhenTheRunFails) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the copy is made for another user";
    }
    InstallerMachine machine;
    const std::string logFile = machine.Folder() + "/admin.log";
    // A folder that cannot be written: the install does not start (exit code 4).
    InstallerProcess run(
        machine, KIV_EXECUTABLE,
        {"--unattended", "--accept-terms", "--install-dir=/proc/kiv-log-test", "--log=" + logFile},
        {.environment = machine.Environment({"SUDO_USER=nobody", "SUDO_UID=65534", "SUDO_GID=65534"})});
    const auto status = run.Wait(120);
    ASSERT_TRUE(status.has_value()) << machine.LogText("vlKIV.log");
    EXPECT_EQ(ExitCodeOf(*status), 4) << run.Output() << run.Errors();
    struct stat info {};
    ASSERT_EQ(::lstat(logFile.c_str(), &info), 0) << run.Errors();
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string copy = ReadFileBytes(logFile);
    EXPECT_TRUE(Contains(copy, "start, fork=[0].")) << copy;
    EXPECT_TRUE(Contains(copy, "console: run ended, exit=[4]")) << copy;
    const std::string errors = run.Errors();
    const std::string lastLine = "The run's log: " + logFile + "\n";
    EXPECT_TRUE(errors.size() >= lastLine.size() &&
                errors.compare(errors.size() - lastLine.size(), lastLine.size(), lastLine) == 0)
        << errors;

    enum class Name { kLink, kPipe, kOtherName, kOthersFile, kRelative };
    for (const Name name : {Name::kLink, Name::kPipe, Name::kOtherName, Name::kOthersFile, Name::kRelative}) {
        SCOPED_TRACE(static_cast<int>(name));
        const std::string target = machine.Folder() + "/target";
        const std::string path = machine.Folder() + "/prepared.log";
        WriteFileBytes(target, "untouched");
        std::string argument = "--log=" + path;
        switch (name) {
            case Name::kLink:
                ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
                break;
            case Name::kPipe:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case Name::kOtherName:
                ASSERT_EQ(::link(target.c_str(), path.c_str()), 0);
                break;
            case Name::kOthersFile:
                WriteFileBytes(path, "");
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                break;
            case Name::kRelative:
                argument = "--log=prepared.log";
                break;
        }
        InstallerProcess refused(machine, KIV_EXECUTABLE, {"--unattended", "--accept-terms", argument},
                                 {.environment = machine.Environment()});
        const auto ended = refused.Wait(30);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ExitCodeOf(*ended), 2) << refused.Errors();
        EXPECT_TRUE(Contains(refused.Errors(), "--log")) << refused.Errors();
        EXPECT_EQ(ReadFileBytes(target), "untouched");
        if (name == Name::kOthersFile) {
            EXPECT_EQ(ReadFileBytes(path), "");
        }
        ::unlink(path.c_str());
        ::unlink(target.c_str());
    }
}

TEST(ExecutableForkTest, TheForkInstanceInstallsTheCompanionHiddenAndLeavesTheRunConfigurationAlone) {
    InstallerMachine machine;
    DemoServices services(machine);
    ASSERT_NE(services.Emulator(), nullptr);
    // As a normal run starts it once its downloads are done (its window is gone meanwhile).
    InstallerProcess fork(
        machine, KIV_EXECUTABLE,
        {"OnlyForkInstallDependent=1", "HostLang=English", "HostVersion=5.2.0", "HostHwnd=4660"},
        {.environment = machine.Environment()});
    const auto status = fork.Wait(120);
    ASSERT_TRUE(status.has_value()) << machine.LogText("vlForkKIV.log");
    EXPECT_EQ(ExitCodeOf(*status), 0);
    EXPECT_EQ(fork.Output(), "");
    EXPECT_EQ(fork.Errors(), "");
    const std::string log = machine.LogText("vlForkKIV.log");
    EXPECT_TRUE(Contains(log, "set select lang=[English]."));
    EXPECT_TRUE(Contains(log, "set host hwnd=[1234]."));
    EXPECT_TRUE(Contains(log, "MessageLoop end"));
    EXPECT_TRUE(Contains(log, "exit!"));
    EXPECT_EQ(machine.LogText("vlKIV.log"), "");
    EXPECT_TRUE(FileExists(machine.Root() + "/opt/Velmora/Velmora Orbisto/orbisto")) << log;
    EXPECT_FALSE(FileExists(machine.Root() + "/opt/Velmora/Velmora Lumio/lumio"));
    EXPECT_FALSE(FileExists(machine.Root() + "/var/lib/Velmora/KIV_DOWNTASK_10734.xml"));
    // The English code went to the companion's installer.
    EXPECT_TRUE(Contains(log, "/LANG=ENG")) << log;
    const auto reports = services.Emulator()->WaitForRequests("statistics", 1);
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports) {
        EXPECT_TRUE(Contains(report.body, "\"closetype\":\"0\"")) << report.body;
    }
}

TEST(ExecutableTerminalTest, AnUnattendedRunInstallsWithoutAQuestionAndEndsWithZero) {
    InstallerMachine machine;
    DemoServices services(machine);
    ASSERT_NE(services.Emulator(), nullptr);
    const std::string folder = machine.Folder() + "/apps/Lumio";
    // Started through sudo by a desktop user: still no page opens in an unattended run.
    InstallerProcess run(
        machine, KIV_EXECUTABLE,
        {"--unattended", "--accept-terms", "--install-dir=" + folder, "--lang=English", "--with-companion"},
        {.environment = machine.Environment({"SUDO_USER=nobody", "SUDO_UID=65534", "SUDO_GID=65534"})});
    const auto status = run.Wait(180);
    ASSERT_TRUE(status.has_value()) << machine.LogText("vlKIV.log");
    EXPECT_EQ(ExitCodeOf(*status), 0) << run.Output() << run.Errors();
    // The terminal reads the catalogue's words only, and what the libraries and the analytics client have
    // to say is in the log, not on the terminal's streams.
    EXPECT_TRUE(Contains(run.Output(), "] 100%")) << run.Output();
    EXPECT_FALSE(Contains(run.Output(), "Closing.")) << run.Output();
    EXPECT_EQ(run.Errors(), "");
    // The folder given is the window's folder field: the product goes into its maker's folder there.
    EXPECT_TRUE(FileExists(folder + "/Velmora/Velmora Lumio/lumio")) << machine.LogText("vlKIV.log");
    EXPECT_TRUE(Contains(machine.LogText("vlKIV.log"), "/LANG=ENG"));
    // The run's own report (the fork instance that installs the companion, asked for, sends its own as well).
    ASSERT_TRUE(Eventually([&] { return Contains(machine.LogText("vlForkKIV.log"), "exit!"); }, 60));
    std::string report;
    for (const auto& request : services.Emulator()->WaitForRequests("statistics", 2)) {
        if (Contains(request.body, "\"product_id\":\"10734\"")) {
            report = request.body;
        }
    }
    EXPECT_TRUE(Contains(report, "\"closetype\":\"4\"")) << report;
    EXPECT_EQ(machine.OpenedByDesktop(), "");
}

// The bytes a resume file's records count as in place (every byte no record still has to fetch), when it
// belongs to a package of that size; 0 otherwise. The package's bytes come first, then one record of
// three little-endian 64-bit numbers per connection (start, length, bytes written), then their count.
std::int64_t RecordedBytes(const std::string& path, std::int64_t packageSize) {
    const std::string file = FileExists(path) ? ReadFileBytes(path) : std::string();
    const auto size = static_cast<std::int64_t>(file.size());
    if (size < packageSize + 4) {
        return 0;
    }
    std::uint32_t count = 0;
    std::memcpy(&count, file.data() + size - 4, 4);
    if (count == 0 || size != packageSize + 24 * static_cast<std::int64_t>(count) + 4) {
        return 0;
    }
    std::int64_t missing = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int64_t record[3] = {};
        std::memcpy(record, file.data() + packageSize + 24 * i, sizeof(record));
        missing += record[1] - record[2];
    }
    return packageSize - missing;
}

// The body bytes the CDN sent of the files whose path holds that text, once its log has stopped growing
// (a killed connection is recorded when the CDN notices that it is gone).
std::int64_t CdnBytesSent(const ServicesEmulator& emulator, const std::string& pathPart) {
    std::size_t seen = 0;
    std::vector<EmulatorRequest> requests;
    for (int i = 0; i < 100; ++i) {
        requests = emulator.Requests("cdn");
        if (i >= 3 && requests.size() == seen) {
            break;
        }
        seen = requests.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::int64_t sent = 0;
    for (const auto& request : requests) {
        if (request.method == "GET" && request.bytesSent > 0 && Contains(request.path, pathPart)) {
            sent += request.bytesSent;
        }
    }
    return sent;
}

// The installer itself killed (SIGKILL) in the middle of its product's download, and started again: the
// second run resumes the first run's file from its records, so the CDN sends only what was missing (and
// what arrived after the records were last saved), the package passes its MD5 test and is installed, and
// the run reports itself as a resumed one.
TEST(ExecutableResumeTest, AKilledUnattendedRunResumesItsDownloadWhenStartedAgain) {
    InstallerMachine machine;
    // Bytes per second on each of the CDN's connections, six of them as in the engine's own kill test.
    constexpr std::int64_t kRate = 300'000;
    const std::string productPackage = "/VelmoraLumio_10734_";
    const std::size_t padding = 24u << 20;
    DemoServices services(machine, {.productPadding = padding,
                                    .cdnOptions = "\"rate_limit\": " + std::to_string(kRate) + ", "});
    ASSERT_NE(services.Emulator(), nullptr);
    const std::int64_t packageSize = services.ProductPackageSize();
    // What a kill may cost: about a second of progress since the records were last saved (with room for a
    // loaded machine), what the connections held in their save buffers and what was still on its way.
    const std::int64_t refetchBound = 6 * kRate * 3 / 2 + 6 * 409'600 + (512 << 10);
    // Killed only once more is on disk than a kill may cost: a second run that started over would send
    // more than the missing bytes and that bound.
    const std::int64_t recordedBeforeKill = refetchBound + (4 << 20);
    const std::string folder = machine.Folder() + "/apps/Lumio";
    const std::vector<std::string> arguments = {"--unattended", "--accept-terms", "--install-dir=" + folder,
                                                "--lang=English"};
    const auto resumeFile = [&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.Root(), error)) {
            const std::string path = entry.path().string();
            if (path.ends_with("_10734_x64.run.~P2S") || path.ends_with("_10734_x86.run.~P2S")) {
                return path;
            }
        }
        return std::string();
    };

    std::int64_t recorded = 0;
    std::int64_t sentBeforeKill = 0;
    {
        InstallerProcess first(machine, KIV_EXECUTABLE, arguments, {.environment = machine.Environment()});
        ASSERT_TRUE(first.WaitUntil(
            [&] {
                const std::string path = resumeFile();
                return !path.empty() && RecordedBytes(path, packageSize) >= recordedBeforeKill;
            },
            120))
            << first.Output() << first.Errors() << machine.LogText("vlKIV.log");
        first.Kill();
        recorded = RecordedBytes(resumeFile(), packageSize);
        sentBeforeKill = CdnBytesSent(*services.Emulator(), productPackage);
    }
    ASSERT_GE(recorded, recordedBeforeKill);
    ASSERT_LT(recorded, packageSize) << "the first run was not killed in the middle of its download";

    InstallerProcess second(machine, KIV_EXECUTABLE, arguments, {.environment = machine.Environment()});
    const auto status = second.Wait(240);
    ASSERT_TRUE(status.has_value()) << machine.LogText("vlKIV.log");
    EXPECT_EQ(ExitCodeOf(*status), 0) << second.Output() << second.Errors();
    EXPECT_TRUE(FileExists(folder + "/Velmora/Velmora Lumio/lumio")) << machine.LogText("vlKIV.log");
    const std::int64_t sentAfterKill = CdnBytesSent(*services.Emulator(), productPackage) - sentBeforeKill;
    SCOPED_TRACE("recorded " + std::to_string(recorded) + " of " + std::to_string(packageSize) +
                 ", sent again " + std::to_string(sentAfterKill));
    EXPECT_LE(sentAfterKill, packageSize - recorded + refetchBound);
    EXPECT_GE(sentAfterKill, packageSize - recorded);

    std::string report;
    for (const auto& request : services.Emulator()->WaitForRequests("statistics", 1)) {
        if (Contains(request.body, "\"product_id\":\"10734\"")) {
            report = request.body;
        }
    }
    EXPECT_TRUE(Contains(report, "\"resumedown\":\"1\"")) << report;
    EXPECT_TRUE(Contains(report, "\"matchmd5_10734\":\"1\"")) << report;
    EXPECT_TRUE(Contains(report, "\"downstate\":\"1000\"")) << report;
}

TEST(ExecutableTerminalTest, ASecondStartAsksTheRunningTerminalInstanceForwardAndEnds) {
    InstallerMachine machine;
    int input[2];
    // Close-on-exec: only the test may hold the writing end, or the run would never see its input end.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    // The first run waits on its start page for an answer that the test holds back.
    InstallerProcess first(machine, KIV_EXECUTABLE, {"--console"},
                           {.environment = machine.Environment(), .input = input[0]});
    ::close(input[0]);
    ASSERT_TRUE(first.WaitUntil([&] { return Contains(first.Output(), "Scegli ["); }, 60))
        << first.Output() << first.Errors() << machine.LogText("vlKIV.log");
    {
        InstallerProcess second(machine, KIV_EXECUTABLE, {"--console"},
                                {.environment = machine.Environment()});
        const auto status = second.Wait(30);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(ExitCodeOf(*status), 8);
        EXPECT_EQ(second.Output(), "");
        EXPECT_EQ(second.Errors(),
                  "The installer is already running; its window was asked to come forward.\n");
    }
    EXPECT_TRUE(first.WaitUntil(
        [&] {
            return Contains(machine.LogText("vlKIV.log"), "KivWnd brought to the front by another start.");
        },
        10));
    // The end of its input closes the first run as closing the window would.
    ::close(input[1]);
    const auto status = first.Wait(60);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(ExitCodeOf(*status), 5);
}

}  // namespace
