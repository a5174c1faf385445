// The console front end: watches the main window on the headless backend, shows its visible page and
// every message box as text, and answers them with what the user types, or, unattended, by itself.
//
// Everything here runs on the user-interface thread. Answers never act inside the input's dispatch: a
// click can run the window's checks with their boxes, whose answers come from the same input, so every
// action is queued to the user-interface thread (whose queue may run inside a box's loop).
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_format.h"
#include "skin/headless/headless_driver.h"
#include "ui/console/console_run.h"
#include "ui/console/console_terminal.h"

class StatStore;

class ConsoleFrontEnd {
  public:
    ConsoleFrontEnd(SkinUi& ui, KivMgr& manager, LangCatalog& catalogue, StatStore& statistics,
                    const ConsoleOptions& options, ConsoleTerminal& terminal);
    ~ConsoleFrontEnd();
    ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
    ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;

    // Starts watching the window (created and shown), the input and the interrupt signals.
    void Attach(KivWnd& window);
    // Stops watching; before the window goes.
    void Detach();
    // The window has closed: the run's outcome is settled and said.
    void WindowClosed();
    int ExitCode() const { return exitCode_; }

  private:
    struct Question {
        std::vector<std::string> lines;  // shown each time it is asked
        std::string prompt;
        // Takes an answer line; false: not an answer, ask again.
        std::function<bool(const std::string&)> answer;
        // What the end of input answers.
        std::function<void()> endOfInput;
        SkinWindow* box = nullptr;  // the box it answers; null for a page's question
        std::optional<KivPage> page;
    };
    struct Choice {
        std::string label;
        std::function<void()> action;
    };

    // Shows the question and answers it from the lines typed ahead, if any.
    void Ask(Question question);
    void AnswerFromInput();
    Question ChoiceQuestion(std::vector<std::string> lines, std::vector<Choice> choices,
                            std::function<void()> endOfInput);
    void OnLine(std::optional<std::string> line);
    // Queues work for the user-interface thread; the page's next question waits until it has run.
    void Act(std::function<void()> action);
    void DropStaleQuestions();

    static gboolean OnWatchTimer(gpointer self);
    static gboolean OnInterrupt(gpointer self);
    void Watch();
    void EnterPage(KivPage page);
    void ShowStartPage();
    void ShowProgress();
    void ShowFinishPage();
    void ShowFailurePage();
    void AskStartPage();
    void AskFinishPage();
    void AskFailurePage();
    void AskReport();
    void StartUnattended();
    void OnBox(SkinWindow& box);
    void AnswerBoxUnattended(SkinWindow& box, bool privacy);
    void ClickLater(SkinWindow* box, std::u16string button);
    bool BoxOpen(const SkinWindow* box) const;

    // The catalogue's item as the terminal shows it, filled from args.
    std::string Text(const char16_t* item, std::initializer_list<CatalogArg> args = {}) const;
    std::string ControlText(const char16_t* name) const;
    bool Shown(const char16_t* name) const;
    void Say(std::string_view text, std::string_view indent = "");
    void SayAddresses(std::string_view indent);
    // What failed, with its code, for the failure page and the last line; empty when nothing says.
    std::string FailureDetail(const RunOutcome& outcome) const;

    SkinUi& ui_;
    KivMgr& manager_;
    LangCatalog& catalogue_;
    StatStore& statistics_;
    ConsoleOptions options_;
    ConsoleTerminal& terminal_;
    HeadlessDriver driver_;
    HeadlessBackend& backend_;
    KivWnd* window_ = nullptr;

    std::vector<Question> questions_;  // the innermost last; input answers it
    std::deque<std::string> typedAhead_;
    int pendingActions_ = 0;
    std::optional<KivPage> shownPage_;
    bool startShown_ = false;
    bool unattendedStarted_ = false;
    bool notStarted_ = false;
    bool reinstallRefused_ = false;  // unattended: the installed same or newer version was kept
    bool pageDone_ = false;          // unattended: the page's answer is given
    // The report form's answers, kept for a second try.
    std::string reportContact_;
    std::string reportRemark_;
    int lastStatusPercent_ = -100;
    std::string lastStatus_;
    int exitCode_ = kConsoleCancelled;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    GSource* watchTimer_ = nullptr;
    std::vector<GSource*> signalSources_;
};
