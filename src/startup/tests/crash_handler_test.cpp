// The crash handler end to end: a test program set up as the installer's entry sets it up crashes in a
// given way against the services emulator, and the tests read what the emulator received, the dump file
// through the dump reader, the log, and how the process ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json_object.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "platform/folders.h"
#include "startup/crash_dump_format.h"
#include "testing/logged_machine.h"
#include "testing/telemetry_emulator.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

std::string JsonString(const CJsonObject& json, const std::string& key) {
    std::string value;
    return json.GetString(key, value) ? value : std::string("<missing>");
}

// A statistics report as posted: its body.
struct Report {
    std::string body;
};

std::string JsonString(const Report& report, const std::string& key) {
    CJsonObject json;
    return json.Parse(report.body) ? JsonString(json, key) : std::string("<not json>");
}

struct CrashEvent {
    bool found = false;
    std::string address;
    std::string offset;
    std::string moduleFile;
    std::string section;
    int errorCode = 0;
};

class CrashHandlerTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        emulator_ = ServicesEmulator::Start(R"({"statistics":{},"analytics":{}})", &error);
        ASSERT_TRUE(emulator_) << error;
        // The installer's own folder: the dump is written beside the executable.
        program_ = machine_.Folder("app") + "/kiv-installer";
        std::string bytes;
        ASSERT_TRUE(ReadSmallRegularFile(KIV_CRASH_TEST_PROGRAM, 1u << 30, bytes));
        ASSERT_TRUE(ReplaceFile(program_, bytes, 0755));
    }

    // Runs the program with the emulator's addresses; its wait status. What it writes on its standard
    // error must hold no sanitizer's report: the process ends by the signal whatever it holds.
    int Crash(const std::string& kind, std::vector<std::string> options = {}) {
        std::vector<std::string> arguments = {program_, kind, "--server=" + emulator_->ServerHost()};
        for (const EmulatorEndpoint& host : emulator_->AnalyticsHosts()) {
            arguments.push_back("--collector=" + host.url);
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        const std::string errors = machine_.Folder("errors") + "/" + kind + ".txt";
        const int status = Run(arguments, errors);
        const std::string written = ReadFileBytes(errors);
        EXPECT_EQ(written.find("Sanitizer"), std::string::npos) << written;
        EXPECT_EQ(written.find("runtime error"), std::string::npos) << written;
        return status;
    }

    static int Run(const std::vector<std::string>& arguments, const std::string& errors) {
        const pid_t child = Start(arguments, errors);
        return child > 0 ? Wait(child) : -1;
    }

    static pid_t Start(const std::vector<std::string>& arguments, const std::string& errors) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        const int started = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        return started == 0 ? child : -1;
    }

    static int Wait(pid_t child) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    // The child's wait status once it ended within the bound; it is killed (SIGKILL) when it did not.
    static int WaitWithin(pid_t child, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                return Wait(child);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status;
    }

    // Starts the program's "wait" kind and comes back once its handler is in place; the child's id, or
    // -1 when it never got ready.
    pid_t StartWaiting() {
        const std::string errors = machine_.Folder("errors") + "/wait.txt";
        std::vector<std::string> arguments = {program_, "wait", "--server=" + emulator_->ServerHost()};
        for (const EmulatorEndpoint& host : emulator_->AnalyticsHosts()) {
            arguments.push_back("--collector=" + host.url);
        }
        const pid_t child = Start(arguments, errors);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (child > 0 && ReadFileBytes(errors).find("ready") == std::string::npos) {
            int status = 0;
            if (std::chrono::steady_clock::now() > deadline || ::waitpid(child, &status, WNOHANG) != 0) {
                ::kill(child, SIGKILL);
                Wait(child);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return child;
    }

    std::string DumpPath() const { return program_ + ".dmp"; }

    // The reader's output for the dump (the program's by default); empty when it failed.
    std::string ReadDump(std::string path = {}) const {
        const std::string output = machine_.Folder("app") + "/dump.txt";
        const std::string command = std::string("'") + KIV_CRASH_DUMP_READER + "' '" +
                                    (path.empty() ? DumpPath() : path) + "' > '" + output + "' 2>&1";
        const int status = std::system(command.c_str());
        std::string text;
        ReadSmallRegularFile(output, 1 << 20, text);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
    }

    // The reports received: at least expected, or what came while waiting for them. A report that
    // should not come is given a second to turn up.
    std::vector<Report> Reports(std::size_t expected) const {
        std::vector<Report> reports;
        const auto bound = expected > 0 ? std::chrono::seconds(5) : std::chrono::seconds(1);
        for (const EmulatorRequest& request :
             emulator_->WaitForRequests("statistics", expected > 0 ? expected : 1, bound)) {
            reports.push_back({request.body});
        }
        return reports;
    }

    CrashEvent Event() const {
        CrashEvent event;
        for (const std::string& record : AnalyticsRecordsReceived(*emulator_, 1)) {
            CJsonObject json;
            CJsonObject properties;
            if (!json.Parse(record) || JsonString(json, "event") != "downloader_crash" ||
                !json.GetMemberObject("properties", properties)) {
                continue;
            }
            event.found = true;
            event.address = JsonString(properties, "crashaddr");
            event.offset = JsonString(properties, "crashoffset");
            event.moduleFile = JsonString(properties, "crashfilename");
            event.section = JsonString(properties, "crashsection");
            properties.GetInt("error_code", event.errorCode);
        }
        return event;
    }

    std::string LogText(const char* name) const {
        return LogWithItsBackups(WideToUtf8(TempFolder()) + "Velmora/KIV/" + name);
    }

    LoggedMachine machine_;
    std::unique_ptr<ServicesEmulator> emulator_;
    std::string program_;
};

bool EndedBy(int status, int signal) {
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST_F(CrashHandlerTest, AnAccessViolationInOwnCodeIsReportedDumpedAndEndsTheProcessBySignal) {
    const int status = Crash("access");
    EXPECT_TRUE(EndedBy(status, SIGSEGV)) << status;

    const std::vector<Report> reports = Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    const Report& report = reports[0];
    EXPECT_EQ(JsonString(report, "crash"), "1");
    EXPECT_EQ(JsonString(report, "crashcode"), "3221225477");
    EXPECT_EQ(JsonString(report, "closetype"), "5");
    EXPECT_EQ(JsonString(report, "crashfilename"), program_);
    EXPECT_EQ(JsonString(report, "crashsection"), ".text");
    EXPECT_TRUE(std::regex_match(JsonString(report, "crashattr"), std::regex("0x[0-9A-F]{8,16}")))
        << JsonString(report, "crashattr");
    EXPECT_EQ(JsonString(report, "downstate").substr(0, 2), "10");

    const CrashEvent event = Event();
    ASSERT_TRUE(event.found);
    EXPECT_EQ(event.address, JsonString(report, "crashattr"));
    EXPECT_EQ(event.offset, JsonString(report, "crashoffset"));
    EXPECT_EQ(event.moduleFile, program_);
    EXPECT_EQ(event.section, ".text");
    EXPECT_EQ(event.errorCode, -1073741819);

    struct stat info {};
    ASSERT_EQ(::stat(DumpPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string dump = ReadDump();
    char offset[32];
    std::snprintf(offset, sizeof(offset), "0x%lx", std::stoul(event.offset));
    EXPECT_NE(dump.find("exception    0xC0000005 access violation"), std::string::npos) << dump;
    EXPECT_NE(dump.find("signal       11 (SIGSEGV)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("place        " + program_ + " .text+" + offset), std::string::npos) << dump;
    EXPECT_NE(dump.find("WriteThroughBadPointer"), std::string::npos) << "symbolised frame\n" << dump;
    EXPECT_NE(dump.find("(crashed)"), std::string::npos) << dump;

    // A dump cut short is refused rather than read past its end.
    const std::string whole = ReadFileBytes(DumpPath());
    const std::string cut = machine_.Folder("app") + "/cut.dmp";
    WriteFileBytes(cut, whole.substr(0, whole.size() - 3));
    EXPECT_EQ(ReadDump(cut), "");
}

TEST_F(CrashHandlerTest, ACallThroughANullPointerLiesInNoModule) {
    EXPECT_TRUE(EndedBy(Crash("null-call"), SIGSEGV));
    const std::vector<Report> reports = Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(JsonString(reports[0], "crashattr"), "0x00000000");
    EXPECT_EQ(JsonString(reports[0], "crashoffset"), "0");
    EXPECT_EQ(JsonString(reports[0], "crashfilename"), "-");
    EXPECT_EQ(JsonString(reports[0], "crashsection"), "-");
    const CrashEvent event = Event();
    ASSERT_TRUE(event.found);
    EXPECT_EQ(event.address, "0x00000000");
    EXPECT_EQ(event.offset, "0");
    EXPECT_EQ(event.moduleFile, "-");
    EXPECT_EQ(event.section, "-");
    EXPECT_NE(ReadDump().find("place        -"), std::string::npos);
}

// Each fatal signal ends the process by itself, with its own exception code in the report and the dump.
TEST_F(CrashHandlerTest, EachFatalSignalKeepsItsCauseAndCode) {
    struct Case {
        const char* kind;
        int signal;
        const char* code;
        const char* codeText;
    };
    const Case cases[] = {
        {"divide", SIGFPE, "3221225620", "0xC0000094 integer divide by zero"},
        {"abort", SIGABRT, "3221226505", "0xC0000409 fail fast (abort)"},
        {"stack-overflow", SIGSEGV, "3221225725", "0xC00000FD stack overflow"},
    };
    for (const Case& c : cases) {
        emulator_->Reset();
        EXPECT_TRUE(EndedBy(Crash(c.kind), c.signal)) << c.kind;
        const std::vector<Report> reports = Reports(1);
        ASSERT_EQ(reports.size(), 1u) << c.kind;
        EXPECT_EQ(JsonString(reports[0], "crashcode"), c.code) << c.kind;
        EXPECT_NE(ReadDump().find(std::string("exception    ") + c.codeText), std::string::npos) << c.kind;
    }
}

// A thread that runs out of stack cannot run the handler on that stack: each thread the process starts has
// an alternate one of its own, and its overflow is reported, sent and dumped as the main thread's is.
TEST_F(CrashHandlerTest, AStackOverflowOnAnyThreadIsReportedAsOnTheMainThread) {
    for (const char* kind : {"worker-stack-overflow", "download-stack-overflow"}) {
        emulator_->Reset();
        ::unlink(DumpPath().c_str());
        EXPECT_TRUE(EndedBy(Crash(kind), SIGSEGV)) << kind;
        const std::vector<Report> reports = Reports(1);
        ASSERT_EQ(reports.size(), 1u) << kind;
        EXPECT_EQ(JsonString(reports[0], "crashcode"), "3221225725") << kind;
        EXPECT_EQ(JsonString(reports[0], "crashsection"), ".text") << kind;
        const CrashEvent event = Event();
        EXPECT_TRUE(event.found) << kind;
        EXPECT_EQ(event.errorCode, -1073741571) << kind;
        const std::string dump = ReadDump();
        EXPECT_NE(dump.find("exception    0xC00000FD stack overflow"), std::string::npos) << kind << "\n"
                                                                                          << dump;
        EXPECT_NE(dump.find("Recurse"), std::string::npos) << kind << "\n" << dump;
        // The crashing thread is not the main one.
        std::smatch ids;
        ASSERT_TRUE(std::regex_search(dump, ids, std::regex("process      ([0-9]+), thread ([0-9]+)")))
            << dump;
        EXPECT_NE(ids[1].str(), ids[2].str()) << kind;
    }
}

// Run as root for the desktop user, the installer leaves a dump that user can read and attach to a ticket;
// to nobody else.
TEST_F(CrashHandlerTest, AnElevatedRunLeavesTheDumpToTheDesktopUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root runs elevated";
    }
    constexpr uid_t kNobody = 65534;
    const ScopedEnv sudoUser("SUDO_USER", "");
    for (const char* starter : {"PKEXEC_UID", "SUDO_UID"}) {
        ::unlink(DumpPath().c_str());
        const ScopedEnv pkexec("PKEXEC_UID", std::string(starter) == "PKEXEC_UID" ? "65534" : "");
        const ScopedEnv sudo("SUDO_UID", std::string(starter) == "SUDO_UID" ? "65534" : "");
        EXPECT_TRUE(EndedBy(Crash("access", {"--no-task"}), SIGSEGV)) << starter;
        struct stat info {};
        ASSERT_EQ(::stat(DumpPath().c_str(), &info), 0) << starter;
        EXPECT_EQ(info.st_uid, kNobody) << starter;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << starter;
    }
    // Not elevated: root's own run keeps its dump.
    ::unlink(DumpPath().c_str());
    EXPECT_TRUE(EndedBy(Crash("access", {"--no-task"}), SIGSEGV));
    struct stat info {};
    ASSERT_EQ(::stat(DumpPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
}

// Crashes in the ways the handler must survive: each ends the process by the signal and leaves the dump;
// what it can still send (the report, the event) depends on the way.
TEST_F(CrashHandlerTest, EachWayOfCrashingEndsTheProcessWithWhatItCanSend) {
    struct Case {
        const char* name;
        const char* kind;
        std::vector<std::string> arguments;
        int reports;  // the reports that come; -1: not checked
        bool event;   // the crash event is checked for
        const char* dumped;
    };
    const Case cases[] = {
        // Without tasks there is no report, but the event and the dump.
        {"no tasks", "access", {"--no-task"}, 0, true, "0xC0000005"},
        // After the entry's install manager has ended, a crash is still recorded, sent as the event and
        // dumped, but the manager's tasks are gone and no report is sent.
        {"after the manager", "access", {"--after-manager"}, 0, true, "0xC0000005"},
        // Another thread holds the statistics lock for good: the report cannot be built, but the handler
        // ends the process after its bound all the same, with the event posted and the dump written.
        {"a held statistics lock", "statistics-lock", {}, 0, true, "0xC0000005"},
        // The crashing thread holds the log's lock for good: whatever would log waits, and the handler
        // ends the process after its bound with the dump written.
        {"inside the log", "log-lock", {}, -1, false, "exception    0xC0000005 access violation"},
        {"two threads at once give one report", "two-threads", {}, 1, false, "0xC0000005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator_->Reset();
        ::unlink(DumpPath().c_str());
        EXPECT_TRUE(EndedBy(Crash(c.kind, c.arguments), SIGSEGV));
        if (c.reports == 0) {
            EXPECT_TRUE(Reports(0).empty());
        } else if (c.reports > 0) {
            EXPECT_EQ(Reports(static_cast<std::size_t>(c.reports)).size(),
                      static_cast<std::size_t>(c.reports));
        }
        if (c.event) {
            EXPECT_TRUE(Event().found);
        }
        EXPECT_NE(ReadDump().find(c.dumped), std::string::npos);
    }
}

TEST_F(CrashHandlerTest, TheForkInstanceReportsEachDependentWithTheCrash) {
    EXPECT_TRUE(EndedBy(Crash("access", {"--fork"}), SIGSEGV));
    const std::vector<Report> reports = Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(JsonString(reports[0], "product_id"), "20001");
    EXPECT_EQ(JsonString(reports[0], "crash"), "1");
    EXPECT_EQ(JsonString(reports[0], "crashsection"), ".text");
    EXPECT_TRUE(Event().found);
    EXPECT_NE(LogText("vlForkKIV.log").find("crash test program, kind=[access], fork=[1]."),
              std::string::npos);
    EXPECT_NE(ReadDump().find("0xC0000005"), std::string::npos);
}

TEST_F(CrashHandlerTest, ALaterCrashReplacesTheDump) {
    EXPECT_TRUE(EndedBy(Crash("divide"), SIGFPE));
    EXPECT_NE(ReadDump().find("0xC0000094"), std::string::npos);
    EXPECT_TRUE(EndedBy(Crash("abort"), SIGABRT));
    const std::string dump = ReadDump();
    EXPECT_NE(dump.find("0xC0000409"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("0xC0000094"), std::string::npos) << dump;
    // Nothing is left under a temporary name beside it.
    std::string listing;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.Folder("app"))) {
        listing += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(listing.find(".tmp"), std::string::npos) << listing;
}

// Something that is not a file holds the dump's name: the dump cannot be put in place, nothing is left
// under the temporary name, and the report goes out all the same.
TEST_F(CrashHandlerTest, ADumpThatCannotBePutInPlaceLeavesNothingBehind) {
    ASSERT_EQ(::mkdir(DumpPath().c_str(), 0700), 0);
    EXPECT_TRUE(EndedBy(Crash("access"), SIGSEGV));
    EXPECT_EQ(Reports(1).size(), 1u);
    EXPECT_TRUE(Event().found);
    std::string listing;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.Folder("app"))) {
        listing += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(listing.find(".tmp"), std::string::npos) << listing;
    EXPECT_TRUE(std::filesystem::is_directory(DumpPath()));
}

TEST_F(CrashHandlerTest, AnExecutableFolderThatCannotBeWrittenMeansNoDumpButTheReport) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    ASSERT_EQ(::chmod(machine_.Folder("app").c_str(), 0500), 0);
    EXPECT_TRUE(EndedBy(Crash("access"), SIGSEGV));
    ::chmod(machine_.Folder("app").c_str(), 0700);
    EXPECT_EQ(Reports(1).size(), 1u);
    EXPECT_FALSE(FileExists(DumpPath()));
}

// A fatal signal that another process sends is no crash of the installer: it takes its default action,
// with no dump, no report and no event.
TEST_F(CrashHandlerTest, AFatalSignalSentFromOutsideIsNoCrash) {
    struct Case {
        int signal;
        bool queued;  // sigqueue rather than kill
    };
    for (const Case c : {Case{SIGSEGV, false}, Case{SIGBUS, false}, Case{SIGABRT, false}, Case{SIGILL, true},
                         Case{SIGFPE, true}, Case{SIGTRAP, false}}) {
        emulator_->Reset();
        ::unlink(DumpPath().c_str());
        const pid_t child = StartWaiting();
        ASSERT_GT(child, 0) << c.signal;
        if (c.queued) {
            ASSERT_EQ(::sigqueue(child, c.signal, sigval{}), 0);
        } else {
            ASSERT_EQ(::kill(child, c.signal), 0);
        }
        EXPECT_TRUE(EndedBy(WaitWithin(child, std::chrono::seconds(20)), c.signal)) << c.signal;
        EXPECT_FALSE(FileExists(DumpPath())) << c.signal;
        // A report would have come within the second that Reports gives it; the event is posted with it.
        EXPECT_TRUE(Reports(0).empty()) << c.signal;
        for (const EmulatorRequest& post : emulator_->Requests("analytics")) {
            for (const std::string& record : post.records) {
                EXPECT_EQ(record.find("downloader_crash"), std::string::npos) << c.signal;
            }
        }
    }
}

// The dump holds the crashing thread's stack, but none of the strings the process was started with that
// lie above it: not the environment (where a proxy's password may be), not the arguments.
TEST_F(CrashHandlerTest, TheDumpHoldsNoneOfTheEnvironment) {
    const std::string secret = "proxy-password-" + std::to_string(::getpid()) + "-kept-out-of-the-dump";
    const ScopedEnv variable("KIV_TEST_PROXY_PASSWORD", secret);
    EXPECT_TRUE(EndedBy(Crash("access", {"--no-task"}), SIGSEGV));
    const std::string dump = ReadFileBytes(DumpPath());
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump.find(secret), std::string::npos);
    EXPECT_EQ(dump.find("KIV_TEST_PROXY_PASSWORD"), std::string::npos);
    EXPECT_EQ(dump.find("--server=" + emulator_->ServerHost()), std::string::npos);
    // The stack is still there.
    EXPECT_NE(ReadDump().find("WriteThroughBadPointer"), std::string::npos);
}

// A dump made by hand, record by record.
class DumpBuilder {
  public:
    DumpBuilder() {
        bytes_.assign(crash_dump::kMagic, sizeof(crash_dump::kMagic));
        crash_dump::ExceptionRecord exception{};
        exception.code = 0xC0000005;
        exception.signal = SIGSEGV;
        exception.address = kBase + 0x10;
        Add(crash_dump::kException, &exception, sizeof(exception));
    }
    static constexpr std::uint64_t kBase = 0x7f0000000000;

    void Add(std::uint32_t type, const void* payload, std::size_t size) {
        const std::uint32_t header[2] = {type, static_cast<std::uint32_t>(size)};
        bytes_.append(reinterpret_cast<const char*>(header), sizeof(header));
        bytes_.append(static_cast<const char*>(payload), size);
    }
    void Add(std::uint32_t type, const std::string& payload) { Add(type, payload.data(), payload.size()); }
    void Module(std::uint64_t start, std::uint64_t end, const std::string& path) {
        crash_dump::ModuleHeader header{};
        header.start = start;
        header.end = end;
        header.loadBias = start;
        std::string payload(reinterpret_cast<const char*>(&header), sizeof(header));
        Add(crash_dump::kModule, payload + path);
    }
    void Thread(std::int32_t id, const std::string& name) {
        Add(crash_dump::kThread, std::string(reinterpret_cast<const char*>(&id), sizeof(id)) + name);
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// The reader on a dump, with a deadline: its output, or nothing when it failed or was still at work
// when the deadline came (it is stopped then).
std::optional<std::string> ReadWithDeadline(const std::string& dump, const std::string& output) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::execl(KIV_CRASH_DUMP_READER, KIV_CRASH_DUMP_READER, dump.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Far beyond what any of these dumps takes the reader in a sanitizer build; a reader that walks every
    // module for every stack word, or waits on a FIFO, takes longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return ReadFileBytes(output);
}

// Dumps that are not the installer's own: the reader ends on each, in bounded work, and what it prints
// cannot drive the terminal.
TEST(CrashDumpReaderTest, AHostileDumpNeitherHoldsTheReaderNorReachesTheTerminal) {
    TempDir dir;
    const std::string fifo = dir / "module-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::function<void(DumpBuilder&)> build;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"a FIFO named as the crashing module",
         [&](DumpBuilder& dump) { dump.Module(DumpBuilder::kBase, DumpBuilder::kBase + 0x1000, fifo); },
         {"place        " + fifo + "+0x10"}},
        {"escape sequences in every text",
         [](DumpBuilder& dump) {
             dump.Add(crash_dump::kExecutable, std::string("/opt/kiv\x1b]0;owned\x07"));
             dump.Thread(7, "worker\x1b[2J\r");
             dump.Module(DumpBuilder::kBase, DumpBuilder::kBase + 0x1000, "/lib/evil\n  #0 forged\x9b");
         },
         {"executable   /opt/kiv\\x1B]0;owned\\x07", "  7 worker\\x1B[2J\\x0D",
          "place        /lib/evil\\x0A  #0 forged\\x9B+0x10"}},
        {"forty thousand modules and an eight megabyte stack",
         [](DumpBuilder& dump) {
             // Every module is the reader itself; every stack word lies in the last one, past its code (a
             // walk through the modules for each word took minutes).
             constexpr std::uint64_t kModules = 40000;
             constexpr std::uint64_t kSize = 0x100000000;
             for (std::uint64_t i = 0; i < kModules; ++i) {
                 dump.Module(DumpBuilder::kBase + i * kSize, DumpBuilder::kBase + (i + 1) * kSize,
                             KIV_CRASH_DUMP_READER);
             }
             std::string stack(8 + 8 * 1024 * 1024, '\0');
             for (std::size_t at = 8; at + 8 <= stack.size(); at += 8) {
                 const std::uint64_t word = DumpBuilder::kBase + (kModules - 1) * kSize + kSize / 2;
                 std::memcpy(stack.data() + at, &word, sizeof(word));
             }
             dump.Add(crash_dump::kStack, stack);
         },
         {"modules      40000"}},
    };
    for (const Case& c : cases) {
        DumpBuilder dump;
        c.build(dump);
        const std::string path = dir / "hostile.dmp";
        WriteFileBytes(path, dump.bytes());
        const std::optional<std::string> text = ReadWithDeadline(path, dir / "out.txt");
        ASSERT_TRUE(text.has_value()) << c.name;
        for (const std::string& line : c.shown) {
            EXPECT_NE(text->find(line), std::string::npos) << c.name << "\n" << *text;
        }
        for (const char control : {'\x1b', '\x07', '\r'}) {
            EXPECT_EQ(text->find(control), std::string::npos) << c.name;
        }
        EXPECT_EQ(text->find('\x9b'), std::string::npos) << c.name;
    }
}

}  // namespace
