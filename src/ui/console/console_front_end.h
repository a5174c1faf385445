// The console front end: a view of the run's install session in a terminal. It shows the page the session
// tells it as text, asks the session's questions as prompts and answers them with what the user types, or,
// unattended, by itself, and turns the user's choices into the session's commands.
//
// Everything here runs on the session loop's thread, the session's main context. Answers never act inside
// the input's dispatch: a command can ask the next question, whose answer comes from the same input, so
// every action is queued to the loop.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_format.h"
#include "session/install_session.h"
#include "session/run_outcome.h"
#include "session/session_loop.h"
#include "ui/console/console_run.h"
#include "ui/console/console_terminal.h"

class StatStore;

class ConsoleFrontEnd final : private SessionView {
  public:
    ConsoleFrontEnd(SessionLoop& loop, KivMgr& manager, LangCatalog& catalogue, SessionServices services,
                    const ConsoleOptions& options, ConsoleTerminal& terminal);
    ~ConsoleFrontEnd();
    ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
    ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;

    // Starts the run: its session, the input and the interrupt signals.
    void Start();
    // A window message that the loop's channel received.
    void OnWindowMessage(const WindowMessage& message);
    // Once the loop has ended: the session's workers are joined.
    void Stop();
    int ExitCode() const { return exitCode_; }

  private:
    struct Question {
        std::vector<std::string> lines;  // shown each time it is asked
        std::string prompt;
        // Takes an answer line; false: not an answer, ask again.
        std::function<bool(const std::string&)> answer;
        // What the end of input answers.
        std::function<void()> endOfInput;
        bool fromSession = false;  // the session's question, else a page's
        std::optional<KivPage> page;
    };
    struct Choice {
        std::string label;
        std::function<void()> action;
    };

    // ---- SessionView
    void OnMainContext(std::function<void()> work) override;
    void OnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
    void Ask(const SessionQuestion& question, std::function<void(Answer)> reply) override;
    void PickFolder(const std::u16string& start, std::function<void(std::u16string)> reply) override;
    void StateChanged(const SessionState& state) override;
    void LoadBanner(const std::u16string& url) override;
    void BannerReady() override {}
    void Hide() override {}
    void Reveal() override {}
    void EndRun() override;

    // Shows the question and answers it from the lines typed ahead, if any.
    void AskQuestion(Question question);
    void AnswerFromInput();
    Question ChoiceQuestion(std::vector<std::string> lines, std::vector<Choice> choices,
                            std::function<void()> endOfInput);
    void OnLine(std::optional<std::string> line);
    // Queues work for the loop; the page's next question waits until it has run.
    void Act(std::function<void()> action);
    void DropStaleQuestions();
    // Asks the page's question, or takes the unattended step, when nothing else waits for the user.
    void Idle();

    static gboolean OnInterrupt(gpointer self);
    void EnterPage(KivPage page, KivPage left);
    void ShowProgressLine(const ProgressTexts& texts);
    void ShowStartPage();
    void ShowFinishPage();
    void ShowFailurePage();
    void AskStartPage();
    void AskFinishPage();
    void AskFailurePage();
    void AskReport();
    void StartUnattended();
    Answer UnattendedAnswer(const SessionQuestion& question, std::string& chosen);
    void CloseRun();

    // The catalogue's item as the terminal shows it, filled from args.
    std::string Text(const char16_t* item, std::initializer_list<CatalogArg> args = {}) const;
    void Say(std::string_view text, std::string_view indent = "");
    void SayAddresses(std::string_view indent);
    // What failed, with its code, for the failure page and the last line; empty when nothing says.
    std::string FailureDetail(const RunOutcome& outcome) const;

    SessionLoop& loop_;
    KivMgr& manager_;
    LangCatalog& catalogue_;
    SessionServices services_;
    StatStore& statistics_;
    ConsoleOptions options_;
    ConsoleTerminal& terminal_;
    std::optional<InstallSession> session_;

    std::vector<Question> questions_;  // the innermost last; input answers it
    std::deque<std::string> typedAhead_;
    int pendingActions_ = 0;
    bool startShown_ = false;
    bool unattendedStarted_ = false;
    bool notStarted_ = false;
    bool reinstallRefused_ = false;  // unattended: the installed same or newer version was kept
    bool pageDone_ = false;          // unattended: the page's answer is given
    SessionState shown_;             // the session's state as last shown
    std::u16string pickedFolder_;    // the folder typed for the session's picker
    // The report form's answers, kept for a second try.
    std::string reportContact_;
    std::string reportRemark_;
    ProgressTexts lastProgress_;
    int lastStatusPercent_ = -100;
    std::string lastStatus_;
    int exitCode_ = kConsoleCancelled;
    bool closed_ = false;
    std::atomic<bool> ending_{false};  // the session ends the run; any thread
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::vector<GSource*> signalSources_;
};
