// The start page's flows: the acceptance of the terms, the checks before the install (an earlier
// installation, a running product, the folder and its room) and closing before the download, each
// against the services emulator with the message boxes answered as a user would.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "testing/machine_registry.h"
#include "ui/window/tests/window_test_support.h"

namespace {

const std::u16string kProductKey = u"Software\\Velmora\\Velmora Lumio";

void RegisterProduct(const std::u16string& version, const std::u16string& installName = u"") {
    WriteMachineDword(kProductKey, u"PID", 10734);
    WriteMachineString(kProductKey, u"InstallDate", u"20260101");
    WriteMachineString(kProductKey, u"Version", version);
    if (!installName.empty()) {
        WriteMachineString(kProductKey, u"InstallName", installName);
    }
}

std::string RuntimeWithVersion(const std::string& version) {
    return R"(<vlrp><downloader><runtime>)" + (version.empty() ? "" : "<version>" + version + "</version>") +
           R"(<download_url>{cdn_url}/pkgs/lumio.run</download_url></runtime></downloader></vlrp>)";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FlowTest : public ::testing::Test {
  protected:
    void Start(WindowRunOptions options = {}) {
        run_ = std::make_unique<WindowRun>(options);
        ASSERT_TRUE(run_->ok());
        ASSERT_TRUE(run_->RunUntil([&] { return run_->window().Prepared(); }));
    }
    KivWnd& window() { return run_->window(); }
    bool Click(const char16_t* name) { return run_->driver().Click(window(), name); }
    bool OnProgressPage() { return window().Page() == KivPage::kProgress && run_->Shown(u"lay_download"); }
    std::string InstallPath() { return WideToUtf8(run_->manager().State().run.installPath); }

    std::unique_ptr<WindowRun> run_;
};

TEST_F(FlowTest, WithoutTheAcceptanceTheInstallAsksAndStopsOnRefusal) {
    Start();
    for (const char16_t* answer : {u"btn_not_agree", u"btn_agree_install"}) {
        run_->AnswerBoxes({answer});
        ASSERT_TRUE(Click(u"btn_install"));
        run_->driver().Settle();
    }
    // The first press was refused, the second agreed; the box does not tick the acceptance.
    EXPECT_TRUE(Contains(run_->LogText(), "OnClick install. user not agree privacy and eula"));
    EXPECT_EQ(run_->BoxTexts().size(), 2u);
    EXPECT_FALSE(window().FindControl<CheckBoxControl>(u"cbx_agree")->IsTicked());
    ASSERT_TRUE(run_->RunUntil([&] { return OnProgressPage(); }));
    EXPECT_EQ(run_->statistics().Get("isjoinexp"), "1");
    EXPECT_EQ(run_->manager().State().run.joinExp, u"1");
}

TEST_F(FlowTest, WithTheAcceptanceTickedNoBoxAndTheFolderGetsItsFinalSlash) {
    Start();
    const std::string folder = run_->machine().Folder("chosen");
    window().FindControl(u"edit_install_dir")->SetText(Utf8ToWide(folder));
    ASSERT_TRUE(run_->Install());
    ASSERT_TRUE(run_->RunUntil([&] { return OnProgressPage(); }));
    EXPECT_TRUE(run_->BoxTexts().empty());
    EXPECT_EQ(InstallPath(), folder + "/");
    EXPECT_TRUE(Contains(run_->LogText(), "install path=[" + folder + "]."));
    // The mask carries the minimise button at the right edge, inside the main window, its close button
    // hidden.
    ASSERT_NE(window().Mask(), nullptr);
    EXPECT_EQ(window().Mask()->GetWindowRect().Width(), window().GetWindowRect().Width());
    const SkinRect minimise = window().Mask()->FindControl(u"btn_minimal")->GetPos();
    EXPECT_EQ(minimise.left, 568);
    EXPECT_LE(minimise.right, window().GetWindowRect().Width());
    EXPECT_FALSE(window().Mask()->FindControl(u"btn_close")->IsVisible());
}

TEST_F(FlowTest, AnEarlierInstallationOfTheSameOrANewerVersionIsQuestioned) {
    struct Case {
        const char* serverVersion;
        const char* installedVersion;
        bool asked;
    };
    const Case cases[] = {
        {"5.2.0", "5.2.0", true},
        // The server could not be asked: its empty version counts as 0.0.0.0.
        {"", "5.2.0", true},
        {"5.2.0", "5.1.9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serverVersion) + " over " + c.installedVersion);
        WindowRunOptions options;
        options.runtimeXml = RuntimeWithVersion(c.serverVersion);
        Start(options);
        RegisterProduct(Utf8ToWide(c.installedVersion));
        run_->AnswerBoxes({u"btn_cancel"});
        ASSERT_TRUE(run_->Install());
        run_->driver().Settle();
        EXPECT_EQ(Contains(run_->LogText(), "installed tipmsg btn_cancel."), c.asked);
        EXPECT_EQ(window().Page(), c.asked ? KivPage::kStart : KivPage::kProgress);
        if (c.asked) {
            ASSERT_EQ(run_->BoxTexts().size(), 1u);
            EXPECT_EQ(run_->BoxTexts()[0], run_->catalogue().GetText(u"tipmsg_installed"));
        }
        run_.reset();
    }
}

TEST_F(FlowTest, ARunningProductIsNamedAndStopsTheInstall) {
    Start();
    const std::string exe = run_->machine().Folder("product") + "/lumio";
    WriteFileBytes(exe, ReadFileBytes("/bin/sleep"));
    ASSERT_EQ(::chmod(exe.c_str(), 0700), 0);
    pid_t child = 0;
    char arg0[] = "lumio";
    char arg1[] = "60";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    RegisterProduct(u"5.0.0", Utf8ToWide(exe));
    run_->AnswerBoxes({u"btn_ok"});
    ASSERT_TRUE(run_->Install());
    run_->driver().Settle();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(window().Page(), KivPage::kStart);
    ASSERT_EQ(run_->BoxTexts().size(), 1u);
    EXPECT_NE(run_->BoxTexts()[0].find(u"lumio"), std::u16string::npos);
    EXPECT_TRUE(Contains(run_->LogText(), "show product running tip, product=[lumio]."));
    EXPECT_TRUE(Contains(run_->LogText(), "show product running tip, ret=[1]."));
}

TEST_F(FlowTest, AnUnwritableFolderOffersThePickerUntilTheUserGivesUp) {
    Start();
    // A folder below a plain file can be neither made nor written, whoever runs the test.
    const std::string file = run_->machine().Folder("blocked") + "/file";
    WriteFileBytes(file, "x");
    window().FindControl(u"edit_install_dir")->SetText(Utf8ToWide(file + "/apps"));

    // Closed: nothing starts.
    run_->AnswerBoxes({u"btn_close"});
    ASSERT_TRUE(run_->Install());
    run_->driver().Settle();
    EXPECT_EQ(window().Page(), KivPage::kStart);
    EXPECT_TRUE(Contains(run_->LogText(), "unavailable dir, close."));

    // OK: the picker's folder replaces it, with its final slash, and the install goes on.
    const std::string picked = run_->machine().Folder("picked");
    run_->desktop().QueueFolderAnswer(Utf8ToWide(picked));
    run_->AnswerBoxes({u"btn_ok"});
    ASSERT_TRUE(Click(u"btn_install"));
    ASSERT_TRUE(run_->RunUntil([&] { return OnProgressPage(); }));
    EXPECT_EQ(run_->ControlText(u"edit_install_dir"), picked + "/");
    EXPECT_EQ(InstallPath(), picked + "/");
    EXPECT_EQ(run_->desktop().FolderRequests().size(), 1u);
}

TEST_F(FlowTest, CancelInThePickerAfterARefusedFolderKeepsItAndEndsTheQuestion) {
    Start();
    const std::string file = run_->machine().Folder("blocked") + "/file";
    WriteFileBytes(file, "x");
    const std::string refused = file + "/apps";
    window().FindControl(u"edit_install_dir")->SetText(Utf8ToWide(refused));

    // OK opens the picker; with no answer queued it cancels. A second box would be answered by Close.
    run_->AnswerBoxes({u"btn_ok", u"btn_close"});
    ASSERT_TRUE(run_->Install());
    run_->driver().Settle();
    EXPECT_EQ(window().Page(), KivPage::kStart);
    EXPECT_EQ(run_->BoxTexts().size(), 1u);
    EXPECT_EQ(run_->desktop().FolderRequests().size(), 1u);
    EXPECT_EQ(run_->ControlText(u"edit_install_dir"), refused);
    EXPECT_TRUE(Contains(run_->LogText(), "unavailable dir, change location cancelled."));
    EXPECT_TRUE(Contains(run_->LogText(), "check install path, end ret=[0]."));
}

TEST_F(FlowTest, ThePickerOpensOnTheFieldsFolder) {
    Start();
    const std::string existing = run_->machine().Folder("apps");
    const std::string file = run_->machine().Folder("blocked") + "/file";
    WriteFileBytes(file, "x");
    const struct {
        std::string field;
        std::string start;
    } cases[] = {
        {existing + "/", existing + "/"},
        {"  " + existing + "  ", existing},
        {existing + "/not/made/yet", existing},  // the nearest folder that exists
        {file + "/apps", run_->machine().Folder("blocked")},
        {"relative", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const std::size_t before = run_->desktop().FolderRequests().size();
        window().FindControl(u"edit_install_dir")->SetText(Utf8ToWide(c.field));
        ASSERT_TRUE(Click(u"btn_select_dir"));
        run_->driver().Settle();
        ASSERT_EQ(run_->desktop().FolderRequests().size(), before + 1);
        EXPECT_EQ(WideToUtf8(run_->desktop().FolderRequests().back().start), c.start);
        // Cancelled: the field keeps its text.
        EXPECT_EQ(run_->ControlText(u"edit_install_dir"), c.field);
    }
}

TEST_F(FlowTest, ADiskWithoutRoomOffersTheDiskToolAndThePickerUntilClosed) {
    WindowRunOptions options;
    options.runtimeXml = RuntimeWithVersion("5.2.0");
    // A package of 1 TiB: no test machine has room for four of them.
    options.runtimeXml.replace(options.runtimeXml.find("lumio.run"), 9, "huge.run");
    options.preparePackages = [](const std::string& folder) {
        const int fd = ::open((folder + "/huge.run").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1LL << 40), 0);
        ::close(fd);
    };
    Start(options);
    run_->diskTool().Install(0);
    // Clean the disk (the tool runs), then close the box: the package alone does not fit either.
    run_->AnswerBoxes({u"btn_cancel", u"btn_close"});
    ASSERT_TRUE(run_->Install());
    run_->driver().Settle();
    EXPECT_EQ(window().Page(), KivPage::kStart);
    ASSERT_EQ(run_->diskTool().Folders().size(), 1u);
    const std::string log = run_->LogText();
    EXPECT_TRUE(Contains(log, "show not enough disk space tip, ret=[2]."));
    EXPECT_TRUE(Contains(log, "call clean_mgr, ret=[0]."));
    EXPECT_TRUE(Contains(log, "close not enough disk space tip."));
    EXPECT_TRUE(Contains(log, "disk space less then package size."));
    EXPECT_TRUE(Contains(log, "check install path, end ret=[0]."));
    EXPECT_EQ(run_->BoxTexts()[0], run_->catalogue().GetText(u"not_enough_disk_space") + u" " +
                                       run_->catalogue().GetText(u"change_dir_or_clean_disk"));

    // Change the location, then cancel the picker: the folder stays and the question ends (a second box
    // would be answered by Close).
    const std::size_t boxes = run_->BoxTexts().size();
    const std::string folder = run_->ControlText(u"edit_install_dir");
    run_->AnswerBoxes({u"btn_ok", u"btn_close"});
    ASSERT_TRUE(Click(u"btn_install"));
    run_->driver().Settle();
    EXPECT_EQ(window().Page(), KivPage::kStart);
    EXPECT_EQ(run_->BoxTexts().size(), boxes + 1);
    EXPECT_EQ(run_->ControlText(u"edit_install_dir"), folder);
    EXPECT_TRUE(Contains(run_->LogText(), "change location cancelled."));
}

TEST_F(FlowTest, ClosingTheStartPageAsksUnlessTheProductIsInstalled) {
    Start();
    run_->AnswerBoxes({u"btn_cancel"});
    ASSERT_TRUE(Click(u"btn_close"));
    run_->driver().Settle();
    EXPECT_FALSE(run_->Quit());
    EXPECT_TRUE(Contains(run_->LogText(), "OnClick close, tipmsg1 btn cancel."));

    RegisterProduct(u"5.2.0");
    ASSERT_TRUE(Click(u"btn_close"));
    ASSERT_TRUE(run_->RunUntilClosed());
    EXPECT_EQ(run_->BoxTexts().size(), 1u);
    EXPECT_EQ(run_->statistics().Get("closetype"), "3");
    EXPECT_FALSE(window().IsWindowVisible());
    // Nothing was agreed to: no report leaves the machine.
    EXPECT_TRUE(run_->emulator().Requests("statistics").empty());
}

// A resumed run and the fork instance start the download at once, beside the start-up worker: the download
// worker reads the language only after the server's list has narrowed it (here to English alone). The
// user-interface thread, which applies that list, is held back for a while once both workers run, so a
// download worker that does not wait for it reads the language too early.
TEST_F(FlowTest, ADownloadStartedAtOnceReadsTheLanguageAfterTheServersList) {
    struct Case {
        const char* name;
        bool fork;
    };
    for (const Case& c : {Case{"resumed run", false}, Case{"fork instance", true}}) {
        SCOPED_TRACE(c.name);
        WindowRunOptions options;
        options.forkMode = c.fork;
        options.runtimeXml =
            R"(<vlrp><downloader><runtime><languages>English</languages>)"
            R"(<download_url>{cdn_url}/pkgs/lumio.run</download_url></runtime></downloader></vlrp>)";
        options.cdnBehaviour = R"("stall":{"after_bytes":0,"seconds":600})";
        options.configure = [fork = c.fork](InstallerState& state) { state.resumeDownload = !fork; };
        run_ = std::make_unique<WindowRun>(options);
        ASSERT_TRUE(run_->ok());
        ASSERT_TRUE(run_->RunUntil([&] { return Contains(run_->LogText(), "KivWnd Download"); }));
        const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!Contains(run_->LogText(), "lang_name=[") && std::chrono::steady_clock::now() < heldUntil) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(run_->RunUntil([&] { return Contains(run_->LogText(), "lang_name=["); }));
        EXPECT_TRUE(Contains(run_->LogText(), "lang_name=[English]")) << run_->LogText();
        EXPECT_EQ(run_->manager().State().run.selectLang, u"English");
        run_.reset();
    }
}

}  // namespace
