// Whole runs of the installer in a terminal: the console front end through a pseudo-terminal, answered
// as a user types, and unattended runs, against the services emulator with the demo package installer.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "platform/system_queries.h"
#include "testing/machine_registry.h"
#include "testing/temp_dir.h"
#include "ui/console/console_run.h"
#include "ui/window/tests/window_test_support.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The user at a pseudo-terminal: waits for each awaited text in the output (after the previous one) and
// types the step's reply. A step that never comes ends the input, so a stuck run ends instead of hanging.
class TerminalUser {
  public:
    struct Step {
        std::string awaited;
        std::string reply;  // a line; "\x04" ends the input, "<SIGINT>" interrupts the process,
                            // kNothing types nothing
    };
    static constexpr const char* kNothing = "<nothing>";

    explicit TerminalUser(std::vector<Step> steps) : steps_(std::move(steps)) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        user_ = std::thread([this] { Play(); });
    }
    ~TerminalUser() {
        Finish();
        ::close(slave_);
        ::close(master_);
    }
    int Terminal() const { return slave_; }
    // After the run: the rest of the output is read, and the user stops.
    void Finish() {
        done_.store(true);
        if (user_.joinable()) {
            user_.join();
        }
    }
    std::string Output() const {
        std::lock_guard guard(lock_);
        return output_;
    }
    std::size_t StepsDone() const { return stepsDone_.load(); }

  private:
    void Play() {
        std::size_t from = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::size_t step = 0;
        while (true) {
            pollfd reading{master_, POLLIN, 0};
            if (::poll(&reading, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t got = ::read(master_, buffer, sizeof buffer);
                if (got > 0) {
                    std::lock_guard guard(lock_);
                    output_.append(buffer, static_cast<std::size_t>(got));
                }
            } else if (done_.load()) {
                return;
            }
            if (step >= steps_.size() || done_.load()) {
                continue;
            }
            const std::string output = Output();
            const auto at = output.find(steps_[step].awaited, from);
            if (at != std::string::npos) {
                from = at + steps_[step].awaited.size();
                Type(steps_[step].reply);
                ++step;
                stepsDone_.store(step);
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            } else if (std::chrono::steady_clock::now() > deadline) {
                Type("\x04");
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            }
        }
    }
    void Type(const std::string& reply) {
        if (reply == kNothing) {
            return;
        }
        if (reply == "<SIGINT>") {
            ::kill(::getpid(), SIGINT);
        } else if (reply == "\x04") {
            WriteAll(master_, reply);
        } else {
            WriteAll(master_, reply + "\n");
        }
    }

    std::vector<Step> steps_;
    int master_ = -1;
    int slave_ = -1;
    std::thread user_;
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> stepsDone_{0};
    mutable std::mutex lock_;
    std::string output_;
};

std::string ReportedCloseType(WindowRun& run) {
    const auto reports = run.StatisticsReports(1);
    if (reports.empty()) {
        return "<no report>";
    }
    const std::string& report = reports.back();
    const auto at = report.find("\"closetype\":\"");
    return at == std::string::npos ? "<none>" : report.substr(at + 13, report.find('"', at + 13) - at - 13);
}

WindowRunOptions ConsoleRunOptions() {
    WindowRunOptions options;
    options.createWindow = false;
    return options;
}

int RunConsole(WindowRun& run, const ConsoleOptions& options, int inFd, int outFd,
               const std::function<void(KivWnd&)>& created = {}) {
    return RunConsoleFrontEnd(run.ui(), run.manager(), run.catalogue(), run.WindowServices(), options, inFd,
                              outFd, created);
}

bool ProductInstalled(WindowRun& run, const std::string& folder = "") {
    for (const auto& task : run.manager().Tasks()) {
        if (task.kind == kKindProduct) {
            return IsProductRegistered(u"Velmora", 10734) && FileExists(WideToUtf8(task.installedExePath)) &&
                   Contains(WideToUtf8(task.installFolder), folder);
        }
    }
    return false;
}

TEST(ConsoleRunTest, AUserInstallsThroughTheTerminal) {
    // Without a desktop no browser is started.
    ScopedEnv noX11("DISPLAY", "");
    ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    WindowRunOptions options = ConsoleRunOptions();
    options.configure = [](InstallerState& state) {
        state.product.privacyAgreementUrl = u"https://example.invalid/privacy";
        state.product.userAgreementUrl = u"https://example.invalid/eula";
    };
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    const std::string folder = run.machine().Folder("apps") + "/scelta/Lumio";
    TerminalUser user({
        {"Choose [1-3]: ", "9"},                // not a choice: asked again
        {"Choose [1-3]: ", "2"},                // another folder
        {"empty keeps it): ", "scelta/Lumio"},  // not absolute: asked again
        {"empty keeps it): ", folder},
        {"Installa in: " + folder + "/", TerminalUser::kNothing},
        {"Choose [1-3]: ", "1"},                  // install
        {"Choose [1-2]: ", "1"},                  // the privacy box: accept
        {"salvato in:", TerminalUser::kNothing},  // the finish page
        {"Choose [1-2]: ", "2"},                  // close
    });
    const int code = RunConsole(run, {}, user.Terminal(), user.Terminal());
    user.Finish();
    const std::string output = user.Output();
    EXPECT_EQ(code, kConsoleInstalled) << output;
    EXPECT_EQ(user.StepsDone(), 9u) << output;
    // The start page: the product, the agreement line with its addresses, the folder, the choices.
    EXPECT_TRUE(Contains(output, "Velmora Lumio")) << output;
    EXPECT_TRUE(Contains(output, "Ho letto e accetto l'Informativa sulla privacy e il Contratto di licenza"));
    EXPECT_TRUE(Contains(output, "  l'Informativa sulla privacy: https://example.invalid/privacy"));
    EXPECT_TRUE(Contains(output, "  Contratto di licenza: https://example.invalid/eula"));
    EXPECT_TRUE(Contains(output, "Installa in: /")) << output;
    EXPECT_TRUE(Contains(output, "1) Installa ora"));
    // The privacy box, the progress and the finish page.
    EXPECT_TRUE(Contains(output, "-- Termini e condizioni --"));
    EXPECT_TRUE(Contains(output, "2) Non accetto"));
    // The progress is redrawn in place on the terminal.
    EXPECT_TRUE(Contains(output, "\r[")) << output;
    EXPECT_TRUE(Contains(output, "Programma di installazione salvato in: "));
    EXPECT_TRUE(Contains(output, "lumio.run"));
    EXPECT_TRUE(Contains(output, "Installazione di Velmora Lumio completata."));
    EXPECT_TRUE(ProductInstalled(run, folder + "/"));
    EXPECT_EQ(ReportedCloseType(run), "4");
    // The finish pages were not opened.
    EXPECT_TRUE(Contains(run.LogText(), "OnClick close, page after."));
    EXPECT_FALSE(Contains(run.LogText(), "browser open url="));
}

TEST(ConsoleRunTest, TheEndOfInputClosesTheWindow) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    TerminalUser user(std::vector<TerminalUser::Step>{{"Choose [1-3]: ", "\x04"}});
    std::uint32_t handle = 0;
    const int code = RunConsole(run, {}, user.Terminal(), user.Terminal(),
                                [&](KivWnd& window) { handle = window.Handle(); });
    EXPECT_NE(handle, 0u);
    user.Finish();
    EXPECT_EQ(code, kConsoleCancelled) << user.Output();
    EXPECT_EQ(run.statistics().Get("closetype"), "2");
    EXPECT_TRUE(Contains(user.Output(), "The installation was cancelled."));
}

TEST(ConsoleRunTest, DecliningTheTermsKeepsTheStartPageAndQuitAsksFirst) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    TerminalUser user({
        {"Choose [1-3]: ", "1"},
        {"Choose [1-2]: ", "2"},  // do not accept
        {"Choose [1-3]: ", "3"},  // quit
        {"Vuoi davvero uscire?", TerminalUser::kNothing},
        {"Choose [1-2]: ", "1"},  // yes
    });
    const int code = RunConsole(run, {}, user.Terminal(), user.Terminal());
    user.Finish();
    EXPECT_EQ(code, kConsoleCancelled) << user.Output();
    EXPECT_EQ(user.StepsDone(), 5u) << user.Output();
    EXPECT_EQ(run.statistics().Get("closetype"), "3");
    EXPECT_TRUE(Contains(run.LogText(), "user not agree privacy and eula"));
}

TEST(ConsoleRunTest, CtrlCEndsTheRunInOrderAsThePageCloses) {
    const struct {
        const char* page;
        std::vector<TerminalUser::Step> steps;
        std::string closeType;
    } cases[] = {
        // On the start page as the window's close; nothing was agreed, so no report leaves.
        {"start", {{"Choose [1-3]: ", "<SIGINT>"}}, "2"},
        // During the download as a download the user cancelled.
        {"progress", {{"Choose [1-3]: ", "1"}, {"Choose [1-2]: ", "1"}, {"%", "<SIGINT>"}}, "11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        WindowRunOptions options = ConsoleRunOptions();
        options.cdnBehaviour = R"("stall":{"after_bytes":0,"seconds":600})";
        WindowRun run(options);
        ASSERT_TRUE(run.ok());
        TerminalUser user(c.steps);
        const int code = RunConsole(run, {}, user.Terminal(), user.Terminal());
        user.Finish();
        EXPECT_EQ(code, kConsoleCancelled) << user.Output();
        EXPECT_EQ(run.statistics().Get("closetype"), c.closeType);
        EXPECT_TRUE(Contains(run.LogText(), "console: interrupted, closing."));
    }
}

TEST(ConsoleRunTest, AnswersFromAPipeWaitForTheirQuestions) {
    // All answers are there before the first question; each waits for its own question, and the end of
    // the input answers what comes after them as closing would.
    const struct {
        std::string input;
        int exitCode;
        std::string closeType;
    } cases[] = {
        {"1\n1\n2\n", kConsoleInstalled, "4"},  // install, accept, close the finish page
        {"1\n", kConsoleCancelled, "2"},        // the terms are not answered: declined, then closed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        WindowRun run(ConsoleRunOptions());
        ASSERT_TRUE(run.ok());
        int pipeEnds[2];
        ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
        UniqueFd in(pipeEnds[0]);
        ASSERT_TRUE(WriteAll(pipeEnds[1], c.input));
        ::close(pipeEnds[1]);
        TempDir dir;
        const std::string path = dir.path() + "/out.txt";
        const UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_EQ(RunConsole(run, {}, in.get(), out.get()), c.exitCode);
        const std::string output = ReadFileBytes(path);
        EXPECT_TRUE(Contains(output, "Choose [1-3]: 1\n")) << output;
        EXPECT_EQ(run.statistics().Get("closetype"), c.closeType) << output;
    }
}

class FailedConsoleRunTest : public ::testing::Test {
  protected:
    ScopedEnv failing_{"KIV_DEMO_EXIT_CODE", "5"};
};

TEST_F(FailedConsoleRunTest, TheFailurePageSendsTheReportWithTheTypedContact) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    TerminalUser user({
        {"Choose [1-3]: ", "1"},
        {"Choose [1-2]: ", "1"},
        {"Installazione non riuscita", TerminalUser::kNothing},
        {"Choose [1-2]: ", "1"},                   // send a report
        {"E-mail o numero di telefono: ", "   "},  // blanks are no contact: asked again
        {"E-mail o numero di telefono: ", "utente@example.com"},
        {"(facoltativo): ", "Non si installa"},
        {"Press Enter: ", ""},  // the thank-you notice
    });
    const int code = RunConsole(run, {}, user.Terminal(), user.Terminal());
    user.Finish();
    const std::string output = user.Output();
    EXPECT_EQ(code, kConsoleInstallFailed) << output;
    EXPECT_EQ(user.StepsDone(), 8u) << output;
    EXPECT_TRUE(Contains(output, "installer failed, exit code 5")) << output;
    EXPECT_TRUE(Contains(output, "Grazie! La tua segnalazione"));
    EXPECT_EQ(ReportedCloseType(run), "10");
    bool ticket = false;
    for (const auto& request : run.emulator().Requests("service_api")) {
        ticket = ticket ||
                 (request.path == "/v1/support/tickets" && Contains(request.body, "utente@example.com") &&
                  Contains(request.body, "Non si installa"));
    }
    EXPECT_TRUE(ticket);
}

// The ticket service refuses the first request: the terminal says so, and the second try offers the
// answers given before, which an empty line keeps.
TEST_F(FailedConsoleRunTest, AReportThatCouldNotBeSentIsSaidAndKeepsTheAnswers) {
    WindowRunOptions options = ConsoleRunOptions();
    options.serviceApi = R"("hosts":[{"fail":{"status":503,"first":1}},{"fail":{"status":503,"first":1}}])";
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    TerminalUser user({
        {"Choose [1-3]: ", "1"},
        {"Choose [1-2]: ", "1"},
        {"Installazione non riuscita", TerminalUser::kNothing},
        {"Choose [1-2]: ", "1"},
        {"E-mail o numero di telefono: ", "utente@example.com"},
        {"(facoltativo): ", "Non si installa"},
        {"Non è stato possibile inviare la segnalazione", TerminalUser::kNothing},
        {"Press Enter: ", ""},
        {"Choose [1-2]: ", "1"},  // the failure page again: send once more
        {"E-mail o numero di telefono [utente@example.com]: ", ""},
        {"(facoltativo) [Non si installa]: ", ""},
        {"Grazie! La tua segnalazione", TerminalUser::kNothing},
        {"Press Enter: ", ""},
    });
    const int code = RunConsole(run, {}, user.Terminal(), user.Terminal());
    user.Finish();
    const std::string output = user.Output();
    EXPECT_EQ(code, kConsoleInstallFailed) << output;
    EXPECT_EQ(user.StepsDone(), 13u) << output;
    EXPECT_EQ(ReportedCloseType(run), "10");
    int tickets = 0;
    for (const auto& request : run.emulator().Requests("service_api")) {
        tickets += request.path == "/v1/support/tickets" && Contains(request.body, "utente@example.com") &&
                   Contains(request.body, "Non si installa");
    }
    EXPECT_EQ(tickets, 1);
}

// ---- Unattended ------------------------------------------------------------------------------------------

// Runs unattended with the output into a file (no terminal: the progress takes lines of its own).
int RunUnattended(WindowRun& run, ConsoleOptions options, std::string& output) {
    options.unattended = true;
    TempDir dir;
    const std::string path = dir.path() + "/out.txt";
    const UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int code = RunConsole(run, options, in.get(), out.get());
    output = ReadFileBytes(path);
    return code;
}

TEST(UnattendedRunTest, InstallsIntoTheGivenFolderWithoutAskingAndEndsAsAsked) {
    const struct {
        bool launch;
        std::string closeType;
    } cases[] = {{false, "4"}, {true, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launch);
        WindowRun run(ConsoleRunOptions());
        ASSERT_TRUE(run.ok());
        ConsoleOptions options;
        options.acceptTerms = true;
        options.launch = c.launch;
        options.installDir = Utf8ToWide(run.machine().Folder("apps") + "/chosen/Lumio");
        std::string output;
        EXPECT_EQ(RunUnattended(run, options, output), kConsoleInstalled) << output;
        EXPECT_TRUE(ProductInstalled(run, run.machine().Folder("apps") + "/chosen/Lumio/")) << output;
        EXPECT_FALSE(Contains(output, "Choose")) << output;
        EXPECT_FALSE(Contains(output, "\r"));
        EXPECT_TRUE(Contains(output, "%")) << output;
        EXPECT_EQ(ReportedCloseType(run), c.closeType);
        EXPECT_FALSE(Contains(run.LogText(), "browser open url="));
        EXPECT_EQ(Contains(run.LogText(), "OnClick run."), c.launch);
    }
}

// The start page offers the companion, its box ticked as the run configuration has it by default: an
// unattended run installs it only when --with-companion names it, since accepting the product's terms is
// no consent to another product's.
TEST(UnattendedRunTest, InstallsTheOfferedCompanionOnlyWhenAskedTo) {
    for (const bool withCompanion : {false, true}) {
        SCOPED_TRACE(withCompanion ? "--with-companion" : "without --with-companion");
        WindowRunOptions runOptions = ConsoleRunOptions();
        runOptions.runtimeXml = R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<md5>{md5:pkgs/lumio.run}</md5>
</runtime><bind>
<item><ProductID>10819</ProductID><ProductName>Velmora Orbisto</ProductName><ProductExe>orbisto</ProductExe>
  <Url_Down>{cdn_url}/pkgs/orb.run</Url_Down><ForceInstall>true</ForceInstall><ForkInstall>1</ForkInstall></item>
</bind></downloader></vlrp>)";
        auto forkStarts = std::make_shared<std::atomic<int>>(0);
        runOptions.startProgram = [forkStarts](const std::vector<std::string>& argv, const std::string&,
                                               const SessionAccount*) {
            for (const std::string& argument : argv) {
                if (argument == "OnlyForkInstallDependent=1") {
                    ++*forkStarts;
                }
            }
            return true;
        };
        WindowRun run(runOptions);
        ASSERT_TRUE(run.ok());
        ConsoleOptions options;
        options.acceptTerms = true;
        options.withCompanion = withCompanion;
        std::string output;
        EXPECT_EQ(RunUnattended(run, options, output), kConsoleInstalled) << output;
        EXPECT_EQ(run.manager().State().run.agreeExtInstall, withCompanion ? u"1" : u"");
        EXPECT_EQ(forkStarts->load(), withCompanion ? 1 : 0) << run.LogText();
    }
}

TEST(UnattendedRunTest, TheGivenLanguageReachesTheRunAndOneNotOfferedIsSaid) {
    // The product offers Italiano and English.
    const struct {
        std::u16string language;
        std::string code;
        std::string said;
    } cases[] = {
        {u"English", "ENG", ""},
        {u"Deutsch", "ITA", "The language Deutsch is not offered; the installer uses Italiano."},
        {u"Klingon", "", "The language Klingon is not one the installer knows; it keeps its own choice."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.language));
        WindowRun run(ConsoleRunOptions());
        ASSERT_TRUE(run.ok());
        ConsoleOptions options;
        options.acceptTerms = true;
        options.language = c.language;
        std::string output;
        EXPECT_EQ(RunUnattended(run, options, output), kConsoleInstalled) << output;
        EXPECT_EQ(Contains(output, "is not"), !c.said.empty()) << output;
        EXPECT_TRUE(Contains(output, c.said)) << output;
        EXPECT_NE(WideToUtf8(run.manager().State().run.selectLang), "Klingon");
        if (!c.code.empty()) {
            const auto reports = run.StatisticsReports(1);
            ASSERT_FALSE(reports.empty());
            EXPECT_TRUE(Contains(reports.back(), "\"selectlang\":\"" + c.code + "\"")) << reports.back();
        }
    }
}

TEST(UnattendedRunTest, AnOutputThatWentAwayDoesNotEndTheRunHalfway) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ::close(pipeEnds[0]);  // nobody reads: every write would raise SIGPIPE
    const UniqueFd out(pipeEnds[1]);
    const UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ConsoleOptions options;
    options.unattended = true;
    options.acceptTerms = true;
    EXPECT_EQ(RunConsole(run, options, in.get(), out.get()), kConsoleInstalled);
    EXPECT_TRUE(ProductInstalled(run));
    EXPECT_EQ(ReportedCloseType(run), "4");
    EXPECT_TRUE(Contains(run.LogText(), "console: output closed"));
}

TEST(UnattendedRunTest, AFailedRunEndsWithTheCodeOfWhatFailed) {
    const struct {
        const char* name;
        const char* packageExitCode;
        std::string packageFile;
        int exitCode;
        std::string detail;
    } cases[] = {
        {"installer", "5", "lumio.run", kConsoleInstallFailed, "installer failed, exit code 5"},
        {"download", "0", "missing.run", kConsoleDownloadFailed, "download failed, result code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv packageExit("KIV_DEMO_EXIT_CODE", c.packageExitCode);
        WindowRunOptions runOptions = ConsoleRunOptions();
        runOptions.runtimeXml = R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/)" +
                                c.packageFile + R"(</download_url>
</runtime><bind></bind></downloader></vlrp>)";
        WindowRun run(runOptions);
        ASSERT_TRUE(run.ok());
        ConsoleOptions options;
        options.acceptTerms = true;
        std::string output;
        EXPECT_EQ(RunUnattended(run, options, output), c.exitCode) << output;
        EXPECT_TRUE(Contains(output, c.detail)) << output;
        EXPECT_EQ(ReportedCloseType(run), "9");
        EXPECT_TRUE(Contains(run.LogText(), "console: run ended, exit=[" + std::to_string(c.exitCode)));
    }
}

TEST(UnattendedRunTest, AnInstallThatCannotStartEndsAtOnce) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    ConsoleOptions options;
    options.acceptTerms = true;
    options.installDir = u"/proc/kiv-console-test/Lumio";
    std::string output;
    EXPECT_EQ(RunUnattended(run, options, output), kConsoleNotStarted) << output;
    // The folder question was closed, not answered with the folder picker.
    EXPECT_TRUE(Contains(output, "Non hai i permessi di scrittura")) << output;
    EXPECT_TRUE(Contains(output, "-> closed"));
    EXPECT_EQ(ReportedCloseType(run), "3");
}

// The product is already installed in a newer version: an unattended run was asked to install, not to
// downgrade or repeat an install, so it leaves the installed product alone unless --reinstall said so.
TEST(UnattendedRunTest, AnInstalledSameOrNewerVersionIsKeptUnlessReinstallIsGiven) {
    const struct {
        bool reinstall;
        int exitCode;
        bool installed;
    } cases[] = {{false, kConsoleNotStarted, false}, {true, kConsoleInstalled, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reinstall);
        WindowRun run(ConsoleRunOptions());
        ASSERT_TRUE(run.ok());
        const std::u16string productKey = u"Software\\Velmora\\Velmora Lumio";
        WriteMachineDword(productKey, u"PID", 10734);
        WriteMachineString(productKey, u"InstallDate", u"20260101");
        WriteMachineString(productKey, u"Version", u"99.0.0");
        ConsoleOptions options;
        options.acceptTerms = true;
        options.reinstall = c.reinstall;
        std::string output;
        EXPECT_EQ(RunUnattended(run, options, output), c.exitCode) << output;
        EXPECT_EQ(ProductInstalled(run), c.installed) << output;
        EXPECT_TRUE(Contains(run.LogText(),
                             c.reinstall ? "installed tipmsg btn_ok." : "installed tipmsg btn_cancel."))
            << run.LogText();
        if (!c.reinstall) {
            EXPECT_TRUE(Contains(output, "The installation did not start: the same or a newer version"))
                << output;
            EXPECT_TRUE(Contains(output, "--reinstall")) << output;
        }
    }
}

// A folder's name reaches the terminal with its control characters written out: a name cannot clear the
// screen, retitle the window or forge lines of the transcript. Nor is such a folder made or installed into.
TEST(UnattendedRunTest, AFolderNameWithControlCharactersIsShownWrittenOutAndRefused) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    ConsoleOptions options;
    options.acceptTerms = true;
    const std::string parent = run.machine().Folder("apps") + "/a\x1b]0;owned\x07\x1b[2J\nforged";
    options.installDir = Utf8ToWide(parent + "/Lumio");
    std::string output;
    EXPECT_EQ(RunUnattended(run, options, output), kConsoleNotStarted) << output;
    EXPECT_TRUE(Contains(output, "/a\\x1B]0;owned\\x07\\x1B[2J\\x0Aforged/Lumio")) << output;
    for (const char control : {'\x1b', '\x07', '\r'}) {
        EXPECT_FALSE(Contains(output, std::string(1, control))) << output;
    }
    EXPECT_FALSE(Contains(output, "\nforged")) << output;
    EXPECT_FALSE(FileExists(parent)) << "nothing is made for such a name";
}

TEST(UnattendedRunTest, WithoutAcceptedTermsNothingRuns) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    ConsoleOptions options;
    std::string output;
    EXPECT_EQ(RunUnattended(run, options, output), kConsoleTermsNotAccepted);
    EXPECT_TRUE(Contains(output, "--accept-terms")) << output;
    EXPECT_EQ(run.statistics().Get("closetype"), "");
}

}  // namespace
