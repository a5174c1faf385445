#include "install/run_exe.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "foundation/text_convert.h"
#include "platform/system_queries.h"
#include "platform/tests/window_inbox.h"
#include "platform/window_message.h"
#include "telemetry/statistics_store.h"
#include "testing/private_machine.h"
#include "testing/test_log.h"

namespace {

constexpr std::uint32_t kLumio = 10734;
constexpr std::uint32_t kCodecs = 10756;

std::u16string FromUtf16Le(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return text;
}

// The file version that the demo package carries, and so records for what it installs.
std::string DemoPackageVersion() {
    std::u16string version;
    EXPECT_TRUE(FileVersionText(Utf8ToWide(KIV_DEMO_PACKAGE), version));
    return WideToUtf8(version);
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%X", value);
    return text;
}

// The argv lists that the demo package recorded, one per run.
std::vector<std::vector<std::string>> RecordedCommandLines(const std::string& path) {
    std::vector<std::vector<std::string>> runs;
    if (!FileExists(path)) {
        return runs;
    }
    std::istringstream lines(ReadFileBytes(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> argv;
        cJSON* record = cJSON_Parse(line.c_str());
        const cJSON* list = cJSON_GetObjectItemCaseSensitive(record, "argv");
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, list) {
            argv.emplace_back(cJSON_IsString(item) ? item->valuestring : "?");
        }
        cJSON_Delete(record);
        runs.push_back(std::move(argv));
    }
    return runs;
}

// A private machine with the demo package copied to a folder whose name has blanks and non-ASCII letters,
// and the package's record file.
class RunExeTest : public ::testing::Test {
  protected:
    RunExeTest()
        : logFile_(WideToUtf8(TempFolder()) + "Velmora/KIV/vlKIV.log"),
          record_("KIV_DEMO_RECORD", machine_ / "/record.jsonl") {
        const std::string folder = machine_ / "/tmp/pacchetti scaricati è ü";
        std::filesystem::create_directories(folder);
        package_ = folder + "/VelmoraLumio 10734 ✓.run";
        std::filesystem::copy_file(KIV_DEMO_PACKAGE, package_);
    }

    std::u16string Package() const { return Utf8ToWide(package_); }
    std::vector<std::vector<std::string>> Recorded() const {
        return RecordedCommandLines(machine_ / "/record.jsonl");
    }

    // The pieces the installer passes to a main product.
    std::u16string MainProductParams(std::uint32_t window, std::uint32_t productId, const std::string& folder,
                                     const std::string& logPath) const {
        return Utf8ToWide("/VERYSILENT /NOPAGE /LANG=it /LOG=\"" + logPath + "\" /installpath: \"" + folder +
                          "\" /DIR=\"" + folder + "\" /KIVWIN=" + Hex(window) +
                          " /PID=" + std::to_string(productId));
    }

    TestLog log_;
    // The log file itself, for lines that span several lines (TestLog reads line by line).
    std::string logFile_;
    PrivateMachine machine_;
    ScopedEnv record_;
    std::string package_;
};

TEST_F(RunExeTest, InstallsAndRegistersTheProductWhileReportingToTheWindow) {
    WindowInbox inbox;
    WindowMessageChannel window(inbox.Callback());
    ASSERT_TRUE(window.IsOpen());
    const std::string folder = machine_ / "/opt/Velmora/Velmora Lumio è/";
    const std::string packageLog = machine_ / "/tmp/KIV-Velmora Lumio.log";
    const std::u16string params = MainProductParams(window.Handle(), kLumio, folder, packageLog) +
                                  u" /TOKEN_PRODUCTINSTALL_ARG=tok\"en\" /NOTRUN";

    ASSERT_EQ(RunExe(Package(), params), 0);

    const std::vector<std::string> expectedArgv = {package_,
                                                   "/VERYSILENT",
                                                   "/NOPAGE",
                                                   "/LANG=it",
                                                   "/LOG=" + packageLog,
                                                   "/installpath:",
                                                   folder,
                                                   "/DIR=" + folder,
                                                   "/KIVWIN=" + Hex(window.Handle()),
                                                   "/PID=10734",
                                                   "/TOKEN_PRODUCTINSTALL_ARG=token",
                                                   "/NOTRUN"};
    EXPECT_EQ(Recorded(), std::vector<std::vector<std::string>>{expectedArgv});

    // 0, 10, 30, 60, 80, the event text, 100.
    const auto messages = inbox.WaitFor(7);
    ASSERT_EQ(messages.size(), 7u);
    std::vector<std::uint64_t> progress;
    std::vector<std::u16string> events;
    for (const auto& message : messages) {
        if (message.message == 1135) {
            progress.push_back(message.wParam);
        } else if (message.message == 0x4A) {
            events.push_back(FromUtf16Le(message.data));
        }
    }
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{0, 10, 30, 60, 80, 100}));
    // One event text in the package installers' form, which the statistics keep condensed.
    ASSERT_EQ(events.size(), 1u);
    const std::u16string& event = events[0];
    const std::u16string head = u"{\"pid\":10734,\"event\":\"install_ok\",\"time\":\"";
    const std::u16string tail = u"\",\"data\":\"Velmora Lumio\"}";
    ASSERT_GT(event.size(), head.size() + tail.size());
    EXPECT_EQ(event.substr(0, head.size()), head);
    EXPECT_EQ(event.substr(event.size() - tail.size()), tail);
    const std::u16string time = event.substr(head.size(), event.size() - head.size() - tail.size());
    StatStore statistics;
    statistics.AddEventRemark(event);
    EXPECT_EQ(statistics.EventRemarks(),
              std::vector<std::u16string>{u"{10734:\"install_ok," + time + u",Velmora Lumio\"}"});

    const std::string exe = folder + "lumio";
    struct stat facts {};
    ASSERT_EQ(::stat(exe.c_str(), &facts), 0);
    EXPECT_NE(facts.st_mode & S_IXUSR, 0u);
    const std::string version = DemoPackageVersion();
    EXPECT_EQ(ReadFileBytes(folder + "version.txt"), version + "\n");
    EXPECT_NE(ReadFileBytes(packageLog).find("installed Velmora Lumio into " + folder), std::string::npos);

    EXPECT_TRUE(IsProductRegistered(u"Velmora", kLumio));
    EXPECT_EQ(InstalledProductVersion(u"Velmora", kLumio), Utf8ToWide(version));
    EXPECT_EQ(InstalledProductInstallName(u"Velmora", kLumio), Utf8ToWide(exe));
    EXPECT_EQ(InstalledProductInstallPath(u"Velmora", kLumio), Utf8ToWide(folder));
    EXPECT_FALSE(IsProductRegistered(u"Velmora", kCodecs));

    const std::string start =
        TestLog::Line("[INFO] %d - RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].",
                      package_.c_str(), WideToUtf8(params).c_str(), 0, 1);
    EXPECT_NE(LogWithItsBackups(logFile_).find(start), std::string::npos) << start;
    EXPECT_TRUE(log_.Contains(TestLog::Line("[INFO] %d - RunExe ret=[%d].", 0)));
}

TEST_F(RunExeTest, RegistersTheCompanionWhereItsLookupFindsIt) {
    const std::string folder = machine_ / "/opt/Velmora/Velmora Orbisto";
    ASSERT_EQ(
        RunExe(Package(), Utf8ToWide("/VERYSILENT /NOPAGE /LANG=it /PID=10819 /DIR=\"" + folder + "\"")), 0);
    EXPECT_EQ(CompanionInstallName(), Utf8ToWide(folder + "/orbisto"));
    EXPECT_TRUE(IsCompanionInstalled());
}

TEST_F(RunExeTest, PassesOnTheExitCodeOfAFailingOrCrashingPackage) {
    struct Case {
        const char* control;
        const char* value;
        std::int32_t result;
        const char* packageLogLine;
    };
    const Case cases[] = {
        {"KIV_DEMO_EXIT_CODE", "7", 7, "failing on purpose with exit code 7"},
        {"KIV_DEMO_EXIT_CODE", "255", 255, "failing on purpose with exit code 255"},
        {"KIV_DEMO_EXIT_CODE_10734", "1", 1, "failing on purpose with exit code 1"},
        // A control for another product leaves this one alone.
        {"KIV_DEMO_EXIT_CODE_10756", "9", 0, "installed Velmora Lumio"},
        {"KIV_DEMO_CRASH", "1", kRunExeSignalBase + SIGSEGV, "crashing on purpose"},
        {"KIV_DEMO_HANG_SECONDS", "1", 0, "hanging for 1 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + "=" + c.value);
        PrivateMachine machine;
        ScopedEnv control(c.control, c.value);
        WindowInbox inbox;
        WindowMessageChannel window(inbox.Callback());
        const std::string folder = machine / "/opt/Velmora/Velmora Lumio/";
        const std::string packageLog = machine / "/KIV-Velmora Lumio.log";

        EXPECT_EQ(RunExe(Package(), MainProductParams(window.Handle(), kLumio, folder, packageLog)),
                  c.result);
        EXPECT_NE(ReadFileBytes(packageLog).find(c.packageLogLine), std::string::npos);
        EXPECT_EQ(IsProductRegistered(u"Velmora", kLumio), c.result == 0);
        EXPECT_EQ(FileExists(folder + "lumio"), c.result == 0);
        EXPECT_FALSE(inbox.WaitFor(1).empty()) << "the package reported nothing before it ended";
    }
    EXPECT_TRUE(log_.Contains(TestLog::Line("[WARN] %d - RunExe, ended by signal=[%d].", SIGSEGV)));
    EXPECT_TRUE(log_.Contains(TestLog::Line("[INFO] %d - RunExe ret=[%d].", kRunExeSignalBase + SIGSEGV)));
}

TEST_F(RunExeTest, RefusesWhatCannotBeOpenedOrStarted) {
    const std::string folder = machine_ / "/tmp/not programs";
    std::filesystem::create_directories(folder + "/a folder");
    ASSERT_EQ(::mkfifo((folder + "/a fifo").c_str(), 0700), 0);
    WriteFileBytes(folder + "/not executable", ReadFileBytes(KIV_DEMO_PACKAGE));
    ::chmod((folder + "/not executable").c_str(), 0644);
    WriteFileBytes(folder + "/garbage", "this is no program");
    ::chmod((folder + "/garbage").c_str(), 0755);
    std::filesystem::copy_file(KIV_DEMO_PACKAGE, folder + "/world writable");
    ::chmod((folder + "/world writable").c_str(), 0757);
    struct Case {
        std::string name;
        int error;
    };
    std::vector<Case> cases = {{"/missing", ENOENT},  {"/a folder", EACCES},
                               {"/a fifo", EACCES},   {"/not executable", EACCES},
                               {"/garbage", ENOEXEC}, {"/world writable", EPERM}};
    std::filesystem::copy_file(KIV_DEMO_PACKAGE, folder + "/other owner");
    if (::chown((folder + "/other owner").c_str(), 65534, 65534) == 0) {
        cases.push_back({"/other owner", EPERM});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunExe(Utf8ToWide(folder + c.name), u"/VERYSILENT /PID=10734"), -1);
        EXPECT_TRUE(log_.Contains(TestLog::Line("[ERROR] %d - RunExe failed! err=[%d]", c.error)));
    }
    EXPECT_TRUE(Recorded().empty());
    EXPECT_FALSE(log_.Contains("RunExe ret="));
}

TEST_F(RunExeTest, StartsAScriptWithItsArgumentsSplitLikeTheInstallersCommandLine) {
    const std::string script = machine_ / "/tmp/pacchetti scaricati è ü/setup script.sh";
    const std::string out = machine_ / "/tmp/arguments.txt";
    WriteFileBytes(script,
                   "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + out + "'\nexit 42\n");
    ::chmod(script.c_str(), 0755);
    struct Case {
        std::u16string params;
        std::string arguments;
    };
    for (const Case& c : {Case{u"", ""}, Case{u"/S  /D=x", "[/S]\n[/D=x]\n"},
                          Case{u"\"a b\" c\\\"d \"\" ü", "[a b]\n[c\"d]\n[]\n[ü]\n"},
                          Case{u"/DIR=\"/opt/V M/\" /X", "[/DIR=/opt/V M/]\n[/X]\n"}}) {
        SCOPED_TRACE(WideToUtf8(c.params));
        EXPECT_EQ(RunExe(Utf8ToWide(script), c.params), 42);
        EXPECT_EQ(ReadFileBytes(out), c.arguments);
    }
}

}  // namespace
