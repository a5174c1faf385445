/*
 * Drives an install session from a terminal instead of a window: it acts as the session's view,
 * turning each question and page into printed lines and numbered choices that typed or piped lines
 * answer, or that fixed answers settle when the run is unattended. Start hooks SIGINT and SIGTERM
 * into the loop, starts listening for input and creates the session, and Stop undoes those steps.
 * Questions form a stack, lines typed ahead wait in a queue until a question takes them, and each
 * chosen action is posted to the loop and counted, so Idle asks the page's next question only when
 * nothing is pending. Closures posted to the loop hold the shared alive_ flag, which the
 * destructor clears. CloseRun turns the final page and close type into the exit code and a last
 * line, then quits the loop.
 */
#include "ui/console/console_front_end.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <utility>

#include "catalog/catalog_format.h"
#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "session/session_messages.h"
#include "telemetry/statistics_store.h"
#include "ui/console/console_text.h"

namespace {

// Without a terminal to redraw on, the progress gets a line of its own every this many percent.
constexpr int kStatusStep = 5;

// Only a leading '/' counts, and an empty string is refused.
bool IsAbsoluteFolder(const std::string& text) {
    return !text.empty() && text.front() == '/';
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(SessionLoop& loop, KivMgr& manager, LangCatalog& catalogue,
                                 SessionServices services, const ConsoleOptions& options,
                                 ConsoleTerminal& terminal)
    : loop_(loop),
      manager_(manager),
      catalogue_(catalogue),
      services_(std::move(services)),
      statistics_(manager.RunStatistics()),
      options_(options),
      terminal_(terminal) {}

// Stop detaches the session first; clearing alive_ afterwards makes every closure still queued on
// the loop skip its work, since each holds its own copy of the shared flag.
ConsoleFrontEnd::~ConsoleFrontEnd() {
    Stop();
    *alive_ = false;
}

void ConsoleFrontEnd::Start() {
    for (const int signal : {SIGINT, SIGTERM}) {
        GSource* source = g_unix_signal_source_new(signal);
        // The callback's data is this object, so Stop must destroy these sources before the object
        // goes.
        g_source_set_callback(source, &ConsoleFrontEnd::OnInterrupt, this, nullptr);
        g_source_attach(source, loop_.Context());
        signalSources_.push_back(source);
    }
    // Unattended runs read no input: Ask answers at once, and Idle acts on each page itself.
    if (!options_.unattended) {
        terminal_.Listen([this](std::optional<std::string> line) { OnLine(std::move(line)); });
    }
    // The session is created only after the signal and input hooks are in place, and gets this
    // object as its view, so its first callbacks already reach a listening front end.
    session_.emplace(manager_, catalogue_, static_cast<SessionView&>(*this), services_);
    session_->OpenLanguages();
    session_->Begin();
}

void ConsoleFrontEnd::Stop() {
    terminal_.StopListening();
    for (GSource* source : signalSources_) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    signalSources_.clear();
    if (session_) {
        session_->Detach();
        session_.reset();
    }
}

void ConsoleFrontEnd::OnWindowMessage(const WindowMessage& message) {
    // Before Start or after CloseRun, window messages are ignored.
    if (closed_ || !session_) {
        return;
    }
    if (session_->HandleWindowMessage(message)) {
        return;
    }
    if (message.message == kMsgActivate) {
        // The terminal has nothing to bring forward; the later start is told so by its own line.
        LogInfo("KivWnd brought to the front by another start.");
    }
}

// ---- What the session hands to the loop ----------------------------------------------------------------

void ConsoleFrontEnd::OnMainContext(std::function<void()> work) {
    // The flag is captured by value, so it outlives this object; queued work runs only while it is
    // still true.
    loop_.Post([alive = alive_, work = std::move(work)] {
        if (*alive) {
            work();
        }
    });
}

void ConsoleFrontEnd::OnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    loop_.PostAfter(delay, [alive = alive_, work = std::move(work)] {
        if (*alive) {
            work();
        }
    });
}

void ConsoleFrontEnd::EndRun() {
    // From now on no page asks again: the run closes once the loop gets to it.
    ending_.store(true);
    // ending_ is set before the close is posted, so an Idle called from anything still queued asks
    // no further page question before CloseRun runs.
    OnMainContext([this] { CloseRun(); });
}

// ---- Questions and answers -------------------------------------------------------------------------------

void ConsoleFrontEnd::AskQuestion(Question question) {
    // The newest question sits at the back and is the one the next line answers; its lines and
    // prompt are printed at once, and buffered input may answer it right away.
    questions_.push_back(std::move(question));
    const Question& asked = questions_.back();
    for (const auto& line : asked.lines) {
        terminal_.Line(line);
    }
    terminal_.Prompt(asked.prompt);
    AnswerFromInput();
}

void ConsoleFrontEnd::AnswerFromInput() {
    // Stale page questions are dropped first, so buffered lines never answer a page that has
    // already been left.
    DropStaleQuestions();
    while (!questions_.empty()) {
        if (typedAhead_.empty()) {
            // Input is still open: the question waits for OnLine.
            if (!terminal_.InputEnded()) {
                return;
            }
            // Nobody is left to answer: the end of input answers it, as closing would.
            Question question = std::move(questions_.back());
            questions_.pop_back();
            // A blank line ends the unanswered prompt before the end-of-input handler runs; the
            // loop then takes the next question, so every pending question is closed in turn,
            // newest first.
            terminal_.Line("");
            question.endOfInput();
            continue;
        }
        const std::string line = std::move(typedAhead_.front());
        typedAhead_.pop_front();
        if (!terminal_.InputIsTerminal()) {
            // Answers from a file or a pipe: the transcript shows them as a terminal's echo would.
            terminal_.Line(line);
        }
        Question question = std::move(questions_.back());
        questions_.pop_back();
        const bool fromSession = question.fromSession;
        // A refused answer, such as a number outside the choices, puts the question back and
        // prompts again, and the next buffered line is tried.
        if (!question.answer(line)) {
            questions_.push_back(std::move(question));
            terminal_.Prompt(questions_.back().prompt);
            continue;
        }
        // A question that waited below the session's (a page's) is still open.
        if (fromSession && !questions_.empty()) {
            terminal_.Prompt(questions_.back().prompt);
        }
        // An answer may push a new question (the report's remark) or change the page, so stale
        // questions are dropped again before the next line.
        DropStaleQuestions();
    }
}

ConsoleFrontEnd::Question ConsoleFrontEnd::ChoiceQuestion(std::vector<std::string> lines,
                                                          std::vector<Choice> choices,
                                                          std::function<void()> endOfInput) {
    Question question;
    question.lines = std::move(lines);
    // A single choice gets no numbered list: any line, even an empty one, takes it.
    if (choices.size() > 1) {
        for (std::size_t i = 0; i < choices.size(); ++i) {
            // Labels wrap five columns short of the width to leave room for the "  2) " prefix, or
            // the five spaces on continuation lines; example: choice 2 prints "  2) Install".
            const std::vector<std::string> label = WrapText(choices[i].label, kConsoleColumns - 5);
            for (std::size_t j = 0; j < label.size(); ++j) {
                question.lines.push_back((j == 0 ? "  " + std::to_string(i + 1) + ") " : "     ") + label[j]);
            }
        }
    }
    question.prompt =
        (choices.size() == 1 ? Text(u"console_press_enter")
                             : Text(u"console_choose", {static_cast<long long>(choices.size())})) +
        ": ";
    question.answer = [this, choices = std::move(choices)](const std::string& line) {
        // The result is used 1-based, so "2" picks choices[1].
        const std::optional<int> chosen =
            choices.size() == 1 ? std::optional<int>(1) : ChoiceOf(line, static_cast<int>(choices.size()));
        if (!chosen) {
            return false;
        }
        // The action is posted, not run here, so it runs after the question has been popped and is
        // counted in pendingActions_.
        Act(choices[static_cast<std::size_t>(*chosen - 1)].action);
        return true;
    };
    question.endOfInput = std::move(endOfInput);
    return question;
}

void ConsoleFrontEnd::OnLine(std::optional<std::string> line) {
    // Lines typed (or piped) ahead of their question wait for it, as a terminal's own buffer would keep
    // them; the end of input answers only once they are used up.
    if (line) {
        // The end of input arrives as nullopt and queues nothing; AnswerFromInput then decides
        // from terminal_.InputEnded().
        typedAhead_.push_back(std::move(*line));
    }
    AnswerFromInput();
    // Idle may ask the current page's question once the answer leaves nothing pending.
    Idle();
}

void ConsoleFrontEnd::Act(std::function<void()> action) {
    // The count keeps Idle from asking again until this action has run, so a page question is not
    // shown twice while the session is still acting on the last answer.
    ++pendingActions_;
    loop_.Post([this, alive = alive_, action = std::move(action)] {
        if (!*alive) {
            return;
        }
        // After CloseRun, or without a session, the action itself is skipped, but the count still
        // drops and Idle still runs.
        if (session_ && !closed_) {
            action();
        }
        --pendingActions_;
        Idle();
    });
}

void ConsoleFrontEnd::DropStaleQuestions() {
    // Without a session the page counts as kStart.
    const KivPage page = session_ ? session_->Page() : KivPage::kStart;
    while (!questions_.empty()) {
        const Question& top = questions_.back();
        // Only questions tied to a page go stale; the session's own questions and those without a
        // page stay until answered. Example: the start page's folder prompt is dropped once the
        // page becomes kProgress, with a blank line closing its prompt.
        if (top.fromSession || !top.page || *top.page == page) {
            break;
        }
        questions_.pop_back();
        terminal_.Line("");
    }
}

void ConsoleFrontEnd::Ask(const SessionQuestion& question, std::function<void(Answer)> reply) {
    const bool agreement = question.form == SessionQuestion::Form::kAgreement;
    const auto text = [this](const std::u16string& item) {
        return item.empty() ? std::string() : PlainText(catalogue_.GetText(item));
    };
    std::vector<std::string> lines = {""};
    std::string title = text(question.title);
    if (title.empty()) {
        // A missing title falls back to the kind's catalogue item; the kind indexes this array
        // directly, so its three values keep this order.
        static constexpr const char16_t* kKindTitles[] = {u"information", u"warning", u"error"};
        title = text(kKindTitles[static_cast<int>(question.kind)]);
    }
    if (!title.empty()) {
        lines.push_back("-- " + title + " --");
    }
    std::string body = PlainText(QuestionText(catalogue_, question));
    // An agreement question names the privacy and licence terms in its text and then lists their
    // addresses.
    if (agreement) {
        body += " " + PlainText(catalogue_.GetTextOrEmpty(u"privacy_wnd_privacy")) + " " +
                PlainText(catalogue_.GetTextOrEmpty(u"privacy_wnd_and")) + " " + Text(u"privacy_wnd_eula");
        if (const std::string tail = PlainText(catalogue_.GetTextOrEmpty(u"privacy_wnd_tip_tail"));
            !tail.empty()) {
            body += " " + tail;
        }
    }
    for (auto& line : WrapText(body)) {
        lines.push_back(std::move(line));
    }
    for (const auto& line : lines) {
        terminal_.Line(line);
    }
    if (agreement) {
        SayAddresses("  ");
    }
    // Unattended: the answer is chosen at once, echoed after "->" (or the closed-box text when no
    // button is named), and given through Act so the session gets it from the loop.
    if (options_.unattended) {
        std::string chosen;
        const Answer answer = UnattendedAnswer(question, chosen);
        terminal_.Line("-> " + (!chosen.empty() ? chosen : Text(u"console_box_closed")));
        Act([reply = std::move(reply), answer] { reply(answer); });
        return;
    }
    // The reply is given once: by the choice, or by the end of input.
    auto once = std::make_shared<std::function<void(Answer)>>(std::move(reply));
    const auto answerWith = [once](Answer answer) {
        return [once, answer] {
            if (*once) {
                auto give = std::exchange(*once, nullptr);
                give(answer);
            }
        };
    };
    std::vector<Choice> choices;
    if (const std::string first = text(question.firstButton); !first.empty()) {
        choices.push_back({first, answerWith(Answer::kFirst)});
    }
    if (const std::string second = text(question.secondButton); !second.empty()) {
        choices.push_back({second, answerWith(Answer::kSecond)});
    }
    if (choices.empty()) {
        // A notice without buttons: Enter closes it.
        choices.push_back({"", answerWith(Answer::kClosed)});
    }
    // The end of input answers kClosed through Act, as a closed window would, and fromSession
    // keeps this question from going stale when the page changes.
    Question asked =
        ChoiceQuestion({}, std::move(choices), [this, closed = answerWith(Answer::kClosed)] { Act(closed); });
    asked.fromSession = true;
    AskQuestion(std::move(asked));
}

Answer ConsoleFrontEnd::UnattendedAnswer(const SessionQuestion& question, std::string& chosen) {
    const auto button = [this](const std::u16string& item) { return PlainText(catalogue_.GetText(item)); };
    if (question.form == SessionQuestion::Form::kAgreement) {
        // With acceptTerms the first button is taken, otherwise the second; the returned answer
        // follows the same option.
        chosen = button(options_.acceptTerms ? question.firstButton : question.secondButton);
        return options_.acceptTerms ? Answer::kFirst : Answer::kSecond;
    }
    // Installing over the same or a newer version repeats or downgrades the install: only an
    // administrator who asked for it (--reinstall) gets it, else the installed product stays and the run
    // ends as one that did not start. Leaving when the install did not start is how it ends. Every other
    // question is closed, which never opens a folder picker or a tool and lets the session decide.
    if (question.text == u"tipmsg_installed") {
        if (!options_.reinstall) {
            reinstallRefused_ = true;
        }
        chosen = button(options_.reinstall ? question.firstButton : question.secondButton);
        return options_.reinstall ? Answer::kFirst : Answer::kSecond;
    }
    // tipmsg_close always takes its first button.
    if (question.text == u"tipmsg_close") {
        chosen = button(question.firstButton);
        return Answer::kFirst;
    }
    return Answer::kClosed;
}

void ConsoleFrontEnd::PickFolder(const std::u16string&, std::function<void(std::u16string)> reply) {
    // The terminal has no picker: the folder the user typed is its answer; without one it is cancelled.
    reply(std::exchange(pickedFolder_, std::u16string()));
}

// ---- Pages -----------------------------------------------------------------------------------------------

gboolean ConsoleFrontEnd::OnInterrupt(gpointer self) {
    // Runs on the loop for SIGINT or SIGTERM; the interrupt goes through Act, and the source stays
    // attached, so a second signal interrupts again.
    auto* front = static_cast<ConsoleFrontEnd*>(self);
    LogInfo("console: interrupted, closing.");
    front->terminal_.Line("");
    front->Act([front] { front->session_->Interrupt(); });
    return G_SOURCE_CONTINUE;
}

void ConsoleFrontEnd::Idle() {
    // Idle runs after every state change, input line and action; it returns early without a
    // session, and once the run is ending or closed.
    if (closed_ || ending_.load() || !session_) {
        return;
    }
    DropStaleQuestions();
    const bool idle = questions_.empty() && pendingActions_ == 0;
    switch (session_->Page()) {
        case KivPage::kStart:
            // While shown_.startUpEnds is 0, the start page is neither shown nor asked.
            if (shown_.startUpEnds == 0) {
                return;
            }
            if (!startShown_) {
                ShowStartPage();
            }
            // An unattended run starts the install here when nothing is pending; an attended run
            // gets the start question again whenever the stack is empty.
            if (idle && options_.unattended) {
                StartUnattended();
            } else if (idle) {
                AskStartPage();
            }
            break;
        case KivPage::kProgress:
            break;
        case KivPage::kFinish:
            // pageDone_ makes the unattended finish or failure action run once per page, and
            // EnterPage resets it.
            if (idle && options_.unattended && !pageDone_) {
                pageDone_ = true;
                terminal_.Line(Text(options_.launch ? u"console_starting_product" : u"console_closing"));
                Act([this] {
                    if (options_.launch) {
                        session_->Launch();
                    } else {
                        session_->CloseFromControls();
                    }
                });
            } else if (idle && !options_.unattended) {
                AskFinishPage();
            }
            break;
        case KivPage::kFailure:
            if (idle && options_.unattended && !pageDone_) {
                pageDone_ = true;
                Act([this] { session_->CloseFromControls(); });
            } else if (idle && !options_.unattended) {
                AskFailurePage();
            }
            break;
    }
}

void ConsoleFrontEnd::StateChanged(const SessionState& state) {
    // shown_ takes the new state first so that EnterPage and Idle see it, and the old state is
    // kept for the comparisons.
    const SessionState before = std::exchange(shown_, state);
    // A tick refreshes the saved progress texts, but a line is drawn only when both states are on
    // the progress page, because entering or leaving that page draws a line of its own.
    if (state.ticks != before.ticks) {
        lastProgress_ = state.progressTexts;
        if (state.page == KivPage::kProgress && before.page == KivPage::kProgress) {
            ShowProgressLine(lastProgress_);
        }
    }
    if (state.page != before.page) {
        EnterPage(state.page, before.page);
    }
    // The click's flow ended on the start page: a check or the user stopped the install.
    if (state.installClick == InstallClick::kIdle && before.installClick != InstallClick::kIdle &&
        state.page == KivPage::kStart && options_.unattended) {
        // CloseRun reads notStarted_ to choose the exit code.
        notStarted_ = true;
        LogWarn("console: unattended install did not start.");
        Act([this] { session_->CloseFromControls(); });
    }
    Idle();
}

void ConsoleFrontEnd::EnterPage(KivPage page, KivPage left) {
    if (left == KivPage::kProgress) {
        // The progress page ends with its last figures, full when the run is done.
        ShowProgressLine(page == KivPage::kFinish
                             ? ProgressTexts{ProgressState::kDonePercent,
                                             Utf8ToWide(std::to_string(ProgressState::kDonePercent)) + u"%",
                                             u""}
                             : lastProgress_);
    }
    // The status line is finished before the next page's lines, and resetting pageDone_ lets the
    // new page's unattended action run.
    terminal_.EndStatus();
    pageDone_ = false;
    switch (page) {
        case KivPage::kStart:
            break;  // shown once the run is prepared
        case KivPage::kProgress:
            terminal_.Line("");
            lastStatus_.clear();
            // -100 marks that no status has been drawn yet, so ShowProgressLine prints the next
            // line whatever its percent.
            lastStatusPercent_ = -100;
            // The page opens with the display's first figures, before its clock has ticked.
            ShowProgressLine({0, Utf8ToWide(std::to_string(session_->ShownPercent())) + u"%",
                              catalogue_.GetText(u"downloading_tip")});
            break;
        case KivPage::kFinish:
            ShowFinishPage();
            break;
        case KivPage::kFailure:
            ShowFailurePage();
            break;
    }
}

void ConsoleFrontEnd::LoadBanner(const std::u16string&) {
    // No browser shows a banner here: its load ends at once, as a failed one does.
    session_->OnBannerFailed();
    session_->OnBannerLoaded();
}

std::string ConsoleFrontEnd::Text(const char16_t* item, std::initializer_list<CatalogArg> args) const {
    return CatalogueLine(catalogue_, item, args);
}

void ConsoleFrontEnd::Say(std::string_view text, std::string_view indent) {
    for (const auto& line : WrapText(text, kConsoleColumns, indent)) {
        terminal_.Line(line);
    }
}

void ConsoleFrontEnd::SayAddresses(std::string_view indent) {
    // The window shows the terms in its licence view when no address of their own is configured.
    const std::u16string licenceView = manager_.Effective().licenseUrl;
    // Example: with licence view L and no privacy address of its own, privacy becomes L +
    // "#privacy"; with neither, that line is left out.
    const auto address = [&](const std::u16string& own, const char16_t* anchor) {
        return !own.empty() ? own : licenceView.empty() ? std::u16string() : licenceView + anchor;
    };
    const std::u16string privacy = address(manager_.PrivacyAgreementUrl(), u"#privacy");
    const std::u16string licence = address(manager_.UserAgreementUrl(), u"#license");
    if (!privacy.empty()) {
        Say(Text(u"privacy_wnd_privacy") + ": " + WideToUtf8(privacy), indent);
    }
    if (!licence.empty()) {
        Say(Text(u"privacy_wnd_eula") + ": " + WideToUtf8(licence), indent);
    }
}

void ConsoleFrontEnd::ShowStartPage() {
    startShown_ = true;
    const InstallerState state = manager_.State();
    terminal_.Line("");
    Say(WideToUtf8(state.product.productName));
    terminal_.Line("");
    std::string agreement = Text(u"main_privacy_tip") + " " + Text(u"privacy_wnd_privacy") + " " +
                            Text(u"privacy_wnd_and") + " " + Text(u"privacy_wnd_eula");
    if (const std::string tail = PlainText(catalogue_.GetTextOrEmpty(u"main_privacy_tip_tail"));
        !tail.empty()) {
        agreement += " " + tail;
    }
    Say(agreement);
    SayAddresses("  ");
    // The session narrows the language to the product's list; a name not on it gives way to its choice.
    const std::u16string language = state.run.selectLang;
    // A requested language that differs from the session's choice is reported on screen and in the
    // log.
    if (!options_.language.empty() && language != options_.language) {
        Say(Text(u"console_language_not_offered", {options_.language, language}));
        LogWarn("console: language [%s] not offered, using [%s].", WideToAnsi(options_.language).c_str(),
                WideToAnsi(language).c_str());
    }
}

void ConsoleFrontEnd::AskStartPage() {
    const std::string offer = PlainText(shown_.companionOffer);
    const bool companion = shown_.companionWanted;
    std::vector<std::string> lines =
        WrapText(Text(u"Lbl_InstallFolder") + " " + PlainText(session_->InstallFolder()));
    lines.insert(lines.begin(), "");
    if (!offer.empty()) {
        for (auto& line : WrapText(std::string(companion ? "[x] " : "[ ] ") + offer)) {
            lines.push_back(std::move(line));
        }
    }
    std::vector<Choice> choices;
    choices.push_back({Text(u"Btn_Install"), [this] {
                           // Only the option accepts the terms; without it the session asks.
                           session_->ChooseAgreement(options_.acceptTerms);
                           session_->Install();
                       }});
    // The folder prompt is its own question, pushed above the start question: an empty line keeps
    // the folder, a relative path is refused and asked again, and the end of input just drops it.
    choices.push_back({Text(u"change_install_location"), [this] {
                           Question folder;
                           folder.prompt = Text(u"console_folder_prompt") + ": ";
                           folder.page = KivPage::kStart;
                           folder.answer = [this](const std::string& line) {
                               const std::string path = PlainText(Utf8ToWide(line));
                               if (path.empty()) {
                                   return true;
                               }
                               if (!IsAbsoluteFolder(path)) {
                                   return false;
                               }
                               // The typed folder is the picker's answer, which the session checks and
                               // takes as the run's.
                               Act([this, path] {
                                   // pickedFolder_ holds the path only around
                                   // session_->PickFolder, which gets it back through this front
                                   // end's PickFolder.
                                   pickedFolder_ = Utf8ToWide(path);
                                   session_->PickFolder();
                                   pickedFolder_.clear();
                               });
                               return true;
                           };
                           folder.endOfInput = [] {};
                           AskQuestion(std::move(folder));
                       }});
    if (!offer.empty()) {
        choices.push_back({Text(companion ? u"console_companion_leave_out" : u"console_companion_add",
                                {shown_.companionOffer}),
                           [this, companion] { session_->ChooseCompanion(!companion); }});
    }
    choices.push_back({Text(u"TrayMenuTxt"), [this] { session_->CloseFromControls(); }});
    Question question = ChoiceQuestion(std::move(lines), std::move(choices),
                                       [this] { Act([this] { session_->CloseFromOutside(); }); });
    question.page = KivPage::kStart;
    AskQuestion(std::move(question));
}

void ConsoleFrontEnd::ShowProgressLine(const ProgressTexts& texts) {
    const std::string percent = PlainText(texts.percent);
    const std::string line = ProgressLine(texts.barValue, percent, PlainText(texts.tip));
    if (line == lastStatus_) {
        return;
    }
    const int value = std::atoi(percent.c_str());
    // Without a terminal, each status would print on a new line, so a change of less than
    // kStatusStep (5) percent either way is skipped unless it reaches 100; example: after 40,
    // values 41 to 44 are skipped and 45 prints.
    if (!terminal_.IsTerminal() && lastStatusPercent_ >= 0 && value < lastStatusPercent_ + kStatusStep &&
        value > lastStatusPercent_ - kStatusStep && value != 100) {
        return;
    }
    lastStatus_ = line;
    lastStatusPercent_ = value;
    terminal_.Status(line);
}

void ConsoleFrontEnd::ShowFinishPage() {
    std::u16string package;
    // The last product task's installer path is shown, and an empty path when there is no product
    // task.
    for (const auto& task : manager_.Tasks()) {
        if (task.kind == kKindProduct) {
            package = task.installerPath;
        }
    }
    terminal_.Line("");
    Say(PlainText(catalogue_.GetText(u"Lbl_offlineInstaller") + u" " + package));
}

void ConsoleFrontEnd::AskFinishPage() {
    std::vector<Choice> choices;
    choices.push_back({Text(u"Btn_Run"), [this] { session_->Launch(); }});
    choices.push_back({Text(u"TrayMenuTxt"), [this] { session_->CloseFromControls(); }});
    Question question =
        ChoiceQuestion({}, std::move(choices), [this] { Act([this] { session_->CloseFromOutside(); }); });
    question.page = KivPage::kFinish;
    AskQuestion(std::move(question));
}

void ConsoleFrontEnd::ShowFailurePage() {
    terminal_.Line("");
    Say(Text(u"install_failed"));
    Say(Text(u"if_install_failed_tip"));
    for (const char16_t* item : {u"check_network", u"check_disk"}) {
        Say(Text(item), "  ");
    }
    // Without a failure code, FailureDetail returns an empty string and no detail line is printed.
    if (const std::string detail =
            FailureDetail(OutcomeOfRun(KivPage::kFailure, {}, false, manager_.Tasks()));
        !detail.empty()) {
        Say("(" + detail + ")");
    }
}

void ConsoleFrontEnd::AskFailurePage() {
    std::vector<Choice> choices;
    choices.push_back({Text(u"send_error_report"), [this] { AskReport(); }});
    choices.push_back({Text(u"TrayMenuTxt"), [this] { session_->CloseFromControls(); }});
    Question question = ChoiceQuestion({"", Text(u"report_contact_tip")}, std::move(choices),
                                       [this] { Act([this] { session_->CloseFromOutside(); }); });
    question.page = KivPage::kFailure;
    AskQuestion(std::move(question));
}

void ConsoleFrontEnd::AskReport() {
    // The report form: the contact first (the report needs one), then the description. The answers stay
    // for a second try when the report could not be sent: an empty line keeps the one shown.
    const auto withPrevious = [](std::string prompt, const std::string& previous) {
        // Example: with contact "me" saved, the prompt reads "<contact_tip> [me]: ", and an empty
        // line keeps "me".
        return previous.empty() ? prompt + ": " : prompt + " [" + previous + "]: ";
    };
    Question remark;
    remark.page = KivPage::kFailure;
    remark.prompt = withPrevious(Text(u"remark_tip"), reportRemark_);
    remark.answer = [this](const std::string& line) {
        if (!line.empty()) {
            reportRemark_ = line;
        }
        // Sending is posted, so it uses the contact and remark as they are when the loop runs it.
        Act([this] {
            terminal_.Line(Text(u"console_sending_report"));
            session_->SendReport(Utf8ToWide(reportContact_), Utf8ToWide(reportRemark_));
        });
        return true;
    };
    remark.endOfInput = [this] { Act([this] { session_->CloseFromOutside(); }); };
    Question question;
    question.page = KivPage::kFailure;
    question.prompt = withPrevious(Text(u"contact_tip"), reportContact_);
    // The remark question is copied in, so each contact answer can push it again.
    question.answer = [this, remark](const std::string& line) {
        // A line that is blank after PlainText is refused, unless it is truly empty and a contact
        // was saved before, in which case that contact stays.
        if (PlainText(Utf8ToWide(line)).empty()) {
            if (line.empty() && !reportContact_.empty()) {
                AskQuestion(remark);
                return true;
            }
            return false;
        }
        reportContact_ = line;
        AskQuestion(remark);
        return true;
    };
    question.endOfInput = [this] { Act([this] { session_->CloseFromOutside(); }); };
    AskQuestion(std::move(question));
}

// ---- Unattended ------------------------------------------------------------------------------------------

void ConsoleFrontEnd::StartUnattended() {
    // Runs once per front end, even when Idle comes back to the start page.
    if (unattendedStarted_) {
        return;
    }
    unattendedStarted_ = true;
    terminal_.Line("");
    Say(Text(u"Lbl_InstallFolder") + " " + PlainText(session_->InstallFolder()));
    // Unattended installs always accept the agreement; only the companion choice follows the
    // options.
    Act([this] {
        session_->ChooseAgreement(true);
        // The offer holds the run configuration's earlier answer: only the option takes the companion here.
        session_->ChooseCompanion(options_.withCompanion);
        session_->Install();
    });
}

// ---- The end ---------------------------------------------------------------------------------------------

std::string ConsoleFrontEnd::FailureDetail(const RunOutcome& outcome) const {
    if (!outcome.failureCode) {
        return {};
    }
    // Example: a download failure with code 12 gives console_download_failed filled in with 12;
    // any other exit code uses the installer text.
    return Text(
        outcome.exitCode == kRunDownloadFailed ? u"console_download_failed" : u"console_installer_failed",
        {static_cast<long long>(*outcome.failureCode)});
}

void ConsoleFrontEnd::CloseRun() {
    if (closed_ || !session_) {
        return;
    }
    // closed_ is set first: Idle, OnWindowMessage and queued actions check it, so nothing asks or
    // acts while the session is stopped and closed.
    closed_ = true;
    questions_.clear();
    terminal_.StopListening();
    terminal_.EndStatus();
    session_->Stop();
    session_->Close();
    // The page is read after Stop and Close, and together with the close type and notStarted_ it
    // chooses the outcome.
    const KivPage page = session_->Page();
    const std::string closeType = statistics_.Get("closetype");
    // The run's outcome, with the terminal's words for it.
    const RunOutcome outcome = OutcomeOfRun(page, closeType, notStarted_, manager_.Tasks());
    exitCode_ = outcome.exitCode;
    std::string detail;
    // The last line names the product when it is installed, adds the failure text on the failure
    // page, tells whether an installed product was kept when the run did not start, and otherwise
    // reports a cancel.
    if (exitCode_ == kConsoleInstalled) {
        detail = PlainText(
            FormatCatalogText(catalogue_.GetText(u"TrayIconTip3"), {manager_.State().product.productName}));
    } else if (page == KivPage::kFailure) {
        detail = Text(u"install_failed");
        if (const std::string failure = FailureDetail(outcome); !failure.empty()) {
            detail += " (" + failure + ")";
        }
    } else if (exitCode_ == kConsoleNotStarted) {
        detail = Text(reinstallRefused_ ? u"console_not_started_installed" : u"console_not_started");
    } else {
        detail = Text(u"console_cancelled");
    }
    terminal_.Line("");
    Say(detail);
    LogInfo("console: run ended, exit=[%d], closetype=[%s], page=[%d].", exitCode_, closeType.c_str(),
            static_cast<int>(page));
    // exitCode_ keeps the run's result after the loop quits.
    loop_.Quit();
}
