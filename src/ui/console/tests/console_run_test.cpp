// Whole runs of the installer in a terminal: the console front end through a pseudo-terminal, answered
// as a user types, and unattended runs, against the services emulator with the demo package installer.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "catalog/catalog_format.h"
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

// Whether the output says text, which the terminal may have broken into lines within its columns.
bool Says(const std::string& output, const std::string& text) {
    std::string joined = output;
    for (std::size_t at = 0; (at = joined.find_first_of("\r\n", at)) != std::string::npos;) {
        const auto end = joined.find_first_not_of("\r\n", at);
        joined.replace(at, (end == std::string::npos ? joined.size() : end) - at, " ");
        ++at;
    }
    return Contains(joined, text);
}

// The terminal's own prompts, in the language of the catalogue's other texts.
std::string Choose(int count) {
    return "Scegli [1-" + std::to_string(count) + "]: ";
}
constexpr char kPressEnter[] = "Premi Invio: ";
constexpr char kFolderPrompt[] = "vuoto per non cambiarla): ";

// A text of the run's catalogue as the terminal shows it, filled with args.
std::string CatalogueText(WindowRun& run, std::u16string_view item,
                          std::initializer_list<CatalogArg> args = {}) {
    const std::u16string format = run.catalogue().GetTextOrEmpty(item);
    EXPECT_FALSE(format.empty()) << WideToUtf8(item) << " is not in the catalogue";
    return WideToUtf8(FormatCatalogText(format, args));
}

// Words of the English that the terminal once wrote beside the catalogue's Italian.
void ExpectOneLanguage(const std::string& output) {
    static const char* const kEnglish[] = {
        "Choose",    "Press Enter", "Installation folder", "Leave out", "Add: ",          "Closing.",
        "Starting",  "Sending",     "cancelled",           "did not",   "-> closed",      "failed,",
        "exit code", "result code", "The language",        "could not", "EventAnalytics",
    };
    for (const char* word : kEnglish) {
        EXPECT_FALSE(Contains(output, word)) << "\"" << word << "\" in:\n" << output;
    }
}

// The last progress line in the output: drawn in place after a carriage return on a terminal, a line of
// its own elsewhere.
std::string LastProgressLine(const std::string& output) {
    std::string last;
    std::size_t at = 0;
    while ((at = output.find('[', at)) != std::string::npos) {
        const bool startsLine = at == 0 || output[at - 1] == '\r' || output[at - 1] == '\n';
        const auto end = output.find_first_of("\r\n\x1b", at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (startsLine && (line.rfind("[#", 0) == 0 || line.rfind("[-", 0) == 0)) {
            last = line;
        }
        at = end == std::string::npos ? output.size() : end;
    }
    return last;
}

// The user at a pseudo-terminal: waits for each awaited text in the output (after the previous one) and
// types the step's reply. A step that never comes ends the input, so a stuck run ends instead of hanging.
class TerminalUser {
  public:
    struct Step {
        std::string awaited;
        std::string reply;  // a line; "\x04" ends the input, "<SIGINT>" interrupts the process,
                            // kNothing types nothing
        // When given, the reply waits (after the awaited text) until this holds.
        std::function<bool()> ready = {};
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
            if (at != std::string::npos && (!steps_[step].ready || steps_[step].ready())) {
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

// Standard error goes to fd while the object lives, as a shell gives a program its terminal for both.
class StandardErrorTo {
  public:
    explicit StandardErrorTo(int fd) : saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(fd, STDERR_FILENO);
    }
    ~StandardErrorTo() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StandardErrorTo(const StandardErrorTo&) = delete;
    StandardErrorTo& operator=(const StandardErrorTo&) = delete;

  private:
    int saved_;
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
               const std::function<void(std::uint32_t)>& announced = {}) {
    ConsoleServices services;
    services.session = run.SessionServices();
    services.closed = [&run] { run.Closed(); };
    return RunConsoleFrontEnd(run.manager(), run.catalogue(), services, options, inFd, outFd, announced);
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
        {Choose(3), "9"},                 // not a choice: asked again
        {Choose(3), "2"},                 // another folder
        {kFolderPrompt, "scelta/Lumio"},  // not absolute: asked again
        {kFolderPrompt, folder},
        {"Installa in: " + folder + "/", TerminalUser::kNothing},
        {Choose(3), "1"},                         // install
        {Choose(2), "1"},                         // the privacy box: accept
        {"salvato in:", TerminalUser::kNothing},  // the finish page
        {Choose(2), "2"},                         // close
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
    // The progress is redrawn in place on the terminal, and ends full once the installer is done.
    EXPECT_TRUE(Contains(output, "\r[")) << output;
    EXPECT_EQ(LastProgressLine(output).substr(0, 27), "[####################] 100%") << output;
    EXPECT_TRUE(Contains(output, "Programma di installazione salvato in: "));
    EXPECT_TRUE(Contains(output, "lumio.run"));
    EXPECT_TRUE(Contains(output, "Installazione di Velmora Lumio completata."));
    EXPECT_TRUE(ProductInstalled(run, folder + "/"));
    EXPECT_EQ(ReportedCloseType(run), "4");
    // The finish pages were not opened.
    EXPECT_TRUE(Contains(run.LogText(), "OnClick close, page after."));
    EXPECT_FALSE(Contains(run.LogText(), "browser open url="));
    ExpectOneLanguage(output);
}

// Every word of a run in the terminal is the catalogue's: the window's texts, and the terminal's own
// prompts, choices and lines, so that the run reads in one language.
TEST(ConsoleRunTest, TheTerminalsOwnWordsComeFromTheCatalogue) {
    WindowRunOptions options = ConsoleRunOptions();
    // A companion for the start page to offer.
    options.runtimeXml = R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<md5>{md5:pkgs/lumio.run}</md5>
</runtime><bind>
<item><ProductID>10819</ProductID><ProductName>Velmora Orbisto</ProductName><ProductExe>orbisto</ProductExe>
  <Url_Down>{cdn_url}/pkgs/orb.run</Url_Down><ForceInstall>true</ForceInstall><ForkInstall>1</ForkInstall></item>
</bind></downloader></vlrp>)";
    options.startProgram = [](const std::vector<std::string>&, const std::string&, const SessionAccount*) {
        return true;
    };
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    const std::u16string offer = Utf8ToWide(CatalogueText(run, u"Lbl_Install_Orb"));
    TerminalUser user({
        {Choose(4), "3"},  // leave the companion out
        {Choose(4), "2"},  // another folder
        {kFolderPrompt, ""},
        {Choose(4), "1"},
        {Choose(2), "1"},
        {"salvato in:", TerminalUser::kNothing},
        {Choose(2), "2"},
    });
    const int code = RunConsole(run, {}, user.Terminal(), user.Terminal());
    user.Finish();
    const std::string output = user.Output();
    EXPECT_EQ(code, kConsoleInstalled) << output;
    EXPECT_EQ(user.StepsDone(), 7u) << output;
    const struct {
        const char* what;
        std::string text;
    } expected[] = {
        {"the start page's prompt", CatalogueText(run, u"console_choose", {4LL}) + ": "},
        {"the offer taken", "3) " + CatalogueText(run, u"console_companion_leave_out", {offer})},
        {"the offer left out", "3) " + CatalogueText(run, u"console_companion_add", {offer})},
        {"the folder's prompt", CatalogueText(run, u"console_folder_prompt") + ": "},
        {"the exit", "4) " + CatalogueText(run, u"TrayMenuTxt")},
        {"the privacy box's prompt", CatalogueText(run, u"console_choose", {2LL}) + ": "},
        {"the finish page's choice", "1) " + CatalogueText(run, u"Btn_Run")},
    };
    for (const auto& e : expected) {
        EXPECT_TRUE(Contains(output, e.text)) << e.what << ": " << e.text << "\n" << output;
    }
    EXPECT_EQ(run.manager().State().run.agreeExtInstall, u"");
    ExpectOneLanguage(output);
}

// While the start page waits for its answer, the analytics collector refuses the installer's events or does
// not answer them in time, or a library warns: what they have to say goes to the log, and nothing comes
// between the prompt and the answer on the terminal (standard error shares it, as in a shell).
TEST(ConsoleRunTest, AnalyticsFailuresAndLibraryWarningsGoToTheLogAndNeverToTheTerminal) {
    const struct {
        const char* name;
        std::string analytics;
        // Runs on the user's thread once the prompt is there.
        std::function<void()> atThePrompt;
        std::string logged;
    } cases[] = {
        {"refused", R"("hosts":[{"refuse":true},{"refuse":true}])", {}, "EventAnalytics SDK send failed"},
        {"no answer in time",
         R"("hosts":[{"delay_ms":4000},{"delay_ms":4000}])",
         {},
         "EventAnalytics SDK send failed"},
        {"a GLib warning", "", [] { g_warning("a library has its say"); }, "]: a library has its say"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRunOptions options = ConsoleRunOptions();
        options.analytics = c.analytics;
        WindowRun run(options);
        ASSERT_TRUE(run.ok());
        const auto logged = [&run, &c] { return Contains(run.LogText(), c.logged); };
        bool said = false;
        TerminalUser user({{Choose(3), "\x04", [&] {
                                if (c.atThePrompt && !said) {
                                    said = true;
                                    c.atThePrompt();
                                }
                                return logged();
                            }}});
        {
            const StandardErrorTo terminal(user.Terminal());
            RunConsole(run, {}, user.Terminal(), user.Terminal());
        }
        user.Finish();
        const std::string output = user.Output();
        EXPECT_EQ(user.StepsDone(), 1u) << output;
        EXPECT_TRUE(logged()) << run.LogText();
        EXPECT_FALSE(Contains(output, "EventAnalytics")) << output;
        EXPECT_FALSE(Contains(output, "send failed")) << output;
        EXPECT_FALSE(Contains(output, "has its say")) << output;
        ExpectOneLanguage(output);
    }
}

TEST(ConsoleRunTest, TheEndOfInputClosesTheWindow) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    TerminalUser user(std::vector<TerminalUser::Step>{{Choose(3), "\x04"}});
    std::uint32_t handle = 0;
    const int code = RunConsole(run, {}, user.Terminal(), user.Terminal(),
                                [&](std::uint32_t announced) { handle = announced; });
    EXPECT_NE(handle, 0u);
    user.Finish();
    EXPECT_EQ(code, kConsoleCancelled) << user.Output();
    EXPECT_EQ(run.statistics().Get("closetype"), "2");
    EXPECT_TRUE(Says(user.Output(), CatalogueText(run, u"console_cancelled"))) << user.Output();
    ExpectOneLanguage(user.Output());
}

TEST(ConsoleRunTest, DecliningTheTermsKeepsTheStartPageAndQuitAsksFirst) {
    WindowRun run(ConsoleRunOptions());
    ASSERT_TRUE(run.ok());
    TerminalUser user({
        {Choose(3), "1"},
        {Choose(2), "2"},  // do not accept
        {Choose(3), "3"},  // quit
        {"Vuoi davvero uscire?", TerminalUser::kNothing},
        {Choose(2), "1"},  // yes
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
        {"start", {{Choose(3), "<SIGINT>"}}, "2"},
        // During the download as a download the user cancelled.
        {"progress", {{Choose(3), "1"}, {Choose(2), "1"}, {"%", "<SIGINT>"}}, "11"},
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
        EXPECT_TRUE(Contains(output, Choose(3) + "1\n")) << output;
        ExpectOneLanguage(output);
        EXPECT_EQ(run.statistics().Get("closetype"), c.closeType) << output;
        if (c.exitCode == kConsoleInstalled) {
            // The finish page is asked once: its answer closes the run, nothing asks after it.
            const std::string finish = output.substr(output.find("salvato in:"));
            EXPECT_EQ(finish.find(Choose(2)), finish.rfind(Choose(2))) << output;
        }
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
        {Choose(3), "1"},
        {Choose(2), "1"},
        {"Installazione non riuscita", TerminalUser::kNothing},
        {Choose(2), "1"},                          // send a report
        {"E-mail o numero di telefono: ", "   "},  // blanks are no contact: asked again
        {"E-mail o numero di telefono: ", "utente@example.com"},
        {"(facoltativo): ", "Non si installa"},
        {kPressEnter, ""},  // the thank-you notice
    });
    const int code = RunConsole(run, {}, user.Terminal(), user.Terminal());
    user.Finish();
    const std::string output = user.Output();
    EXPECT_EQ(code, kConsoleInstallFailed) << output;
    EXPECT_EQ(user.StepsDone(), 8u) << output;
    EXPECT_TRUE(Says(output, "(" + CatalogueText(run, u"console_installer_failed", {5LL}) + ")")) << output;
    EXPECT_TRUE(Contains(output, CatalogueText(run, u"console_sending_report"))) << output;
    EXPECT_TRUE(Contains(output, "Grazie! La tua segnalazione"));
    ExpectOneLanguage(output);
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
        {Choose(3), "1"},
        {Choose(2), "1"},
        {"Installazione non riuscita", TerminalUser::kNothing},
        {Choose(2), "1"},
        {"E-mail o numero di telefono: ", "utente@example.com"},
        {"(facoltativo): ", "Non si installa"},
        {"Non è stato possibile inviare la segnalazione", TerminalUser::kNothing},
        {kPressEnter, ""},
        {Choose(2), "1"},  // the failure page again: send once more
        {"E-mail o numero di telefono [utente@example.com]: ", ""},
        {"(facoltativo) [Non si installa]: ", ""},
        {"Grazie! La tua segnalazione", TerminalUser::kNothing},
        {kPressEnter, ""},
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
        EXPECT_FALSE(Contains(output, "Scegli")) << output;
        EXPECT_FALSE(Contains(output, "\r"));
        // A line every few percent, the last one full once the installer is done.
        EXPECT_EQ(LastProgressLine(output).substr(0, 27), "[####################] 100%") << output;
        EXPECT_TRUE(
            Contains(output, CatalogueText(run, c.launch ? u"console_starting_product" : u"console_closing")))
            << output;
        ExpectOneLanguage(output);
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
    enum class Said { kNothing, kNotOffered, kUnknown };
    const struct {
        std::u16string language;
        std::string code;
        Said said;
    } cases[] = {
        {u"English", "ENG", Said::kNothing},
        {u"Deutsch", "ITA", Said::kNotOffered},
        {u"Klingon", "", Said::kUnknown},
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
        const std::string notOffered =
            CatalogueText(run, u"console_language_not_offered", {c.language, u"Italiano"});
        const std::string unknown = CatalogueText(run, u"console_language_unknown", {c.language});
        EXPECT_EQ(Says(output, notOffered), c.said == Said::kNotOffered) << output;
        EXPECT_EQ(Says(output, unknown), c.said == Said::kUnknown) << output;
        ExpectOneLanguage(output);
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
        std::u16string_view detail;  // its code is the package installer's or the download's
    } cases[] = {
        {"installer", "5", "lumio.run", kConsoleInstallFailed, u"console_installer_failed"},
        {"download", "0", "missing.run", kConsoleDownloadFailed, u"console_download_failed"},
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
        std::string detail = CatalogueText(run, c.detail);
        detail = detail.substr(0, detail.find('%'));
        EXPECT_TRUE(Says(output, CatalogueText(run, u"install_failed") + " (" + detail)) << output;
        if (c.exitCode == kConsoleInstallFailed) {
            EXPECT_TRUE(Says(output, CatalogueText(run, c.detail, {5LL}) + ")")) << output;
        }
        // The progress stopped where the run failed: it never reads as done.
        EXPECT_FALSE(Contains(output, "100%")) << output;
        ExpectOneLanguage(output);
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
    EXPECT_TRUE(Contains(output, "-> " + CatalogueText(run, u"console_box_closed"))) << output;
    EXPECT_TRUE(Says(output, CatalogueText(run, u"console_not_started"))) << output;
    ExpectOneLanguage(output);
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
            EXPECT_TRUE(Says(output, CatalogueText(run, u"console_not_started_installed"))) << output;
            EXPECT_TRUE(Contains(output, "--reinstall")) << output;
            ExpectOneLanguage(output);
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
    EXPECT_TRUE(Says(output, CatalogueText(run, u"console_terms_not_accepted"))) << output;
    EXPECT_TRUE(Contains(output, "--accept-terms")) << output;
    ExpectOneLanguage(output);
    EXPECT_EQ(run.statistics().Get("closetype"), "");
}

}  // namespace
