#include "ui/console/console_front_end.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>

#include "catalog/catalog_format.h"
#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "telemetry/statistics_store.h"
#include "ui/console/console_text.h"
#include "ui/window/run_outcome.h"

namespace {

constexpr int kWatchMilliseconds = 100;
// Without a terminal to redraw on, the progress gets a line of its own every this many percent.
constexpr int kStatusStep = 5;

bool IsAbsoluteFolder(const std::string& text) {
    return !text.empty() && text.front() == '/';
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(SkinUi& ui, KivMgr& manager, LangCatalog& catalogue, StatStore& statistics,
                                 const ConsoleOptions& options, ConsoleTerminal& terminal)
    : ui_(ui),
      manager_(manager),
      catalogue_(catalogue),
      statistics_(statistics),
      options_(options),
      terminal_(terminal),
      driver_(ui),
      backend_(dynamic_cast<HeadlessBackend&>(ui.Backend())) {}

ConsoleFrontEnd::~ConsoleFrontEnd() {
    Detach();
    *alive_ = false;
}

void ConsoleFrontEnd::Attach(KivWnd& window) {
    window_ = &window;
    driver_.OnModal([this](SkinWindow& box) { OnBox(box); });
    watchTimer_ = g_timeout_source_new(kWatchMilliseconds);
    g_source_set_callback(watchTimer_, &ConsoleFrontEnd::OnWatchTimer, this, nullptr);
    g_source_attach(watchTimer_, ui_.Context());
    for (const int signal : {SIGINT, SIGTERM}) {
        GSource* source = g_unix_signal_source_new(signal);
        g_source_set_callback(source, &ConsoleFrontEnd::OnInterrupt, this, nullptr);
        g_source_attach(source, ui_.Context());
        signalSources_.push_back(source);
    }
    if (!options_.unattended) {
        terminal_.Listen([this](std::optional<std::string> line) { OnLine(std::move(line)); });
    }
    Watch();
}

void ConsoleFrontEnd::Detach() {
    if (window_ == nullptr) {
        return;
    }
    driver_.OnModal(nullptr);
    terminal_.StopListening();
    for (GSource* source : signalSources_) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    signalSources_.clear();
    if (watchTimer_ != nullptr) {
        g_source_destroy(watchTimer_);
        g_source_unref(watchTimer_);
        watchTimer_ = nullptr;
    }
    window_ = nullptr;
}

// ---- Questions and answers -------------------------------------------------------------------------------

void ConsoleFrontEnd::Ask(Question question) {
    questions_.push_back(std::move(question));
    const Question& asked = questions_.back();
    for (const auto& line : asked.lines) {
        terminal_.Line(line);
    }
    terminal_.Prompt(asked.prompt);
    AnswerFromInput();
}

void ConsoleFrontEnd::AnswerFromInput() {
    DropStaleQuestions();
    while (!questions_.empty()) {
        if (typedAhead_.empty()) {
            if (!terminal_.InputEnded()) {
                return;
            }
            // Nobody is left to answer: the end of input answers it, as closing would.
            Question question = std::move(questions_.back());
            questions_.pop_back();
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
        const bool fromBox = question.box != nullptr;
        if (!question.answer(line)) {
            questions_.push_back(std::move(question));
            terminal_.Prompt(questions_.back().prompt);
            continue;
        }
        // A question that waited below a box's (a page's) is still open.
        if (fromBox && !questions_.empty()) {
            terminal_.Prompt(questions_.back().prompt);
        }
        DropStaleQuestions();
    }
}

ConsoleFrontEnd::Question ConsoleFrontEnd::ChoiceQuestion(std::vector<std::string> lines,
                                                          std::vector<Choice> choices,
                                                          std::function<void()> endOfInput) {
    Question question;
    question.lines = std::move(lines);
    if (choices.size() > 1) {
        for (std::size_t i = 0; i < choices.size(); ++i) {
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
        const std::optional<int> chosen =
            choices.size() == 1 ? std::optional<int>(1) : ChoiceOf(line, static_cast<int>(choices.size()));
        if (!chosen) {
            return false;
        }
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
        typedAhead_.push_back(std::move(*line));
    }
    AnswerFromInput();
}

void ConsoleFrontEnd::Act(std::function<void()> action) {
    ++pendingActions_;
    ui_.PostToUiThread([this, alive = alive_, action = std::move(action)] {
        if (!*alive) {
            return;
        }
        if (window_ != nullptr && !closed_) {
            action();
        }
        --pendingActions_;
    });
}

bool ConsoleFrontEnd::BoxOpen(const SkinWindow* box) const {
    for (const SkinWindow* open : backend_.ModalStack()) {
        if (open == box) {
            return true;
        }
    }
    return false;
}

void ConsoleFrontEnd::DropStaleQuestions() {
    const KivPage page = window_ != nullptr ? window_->Page() : KivPage::kStart;
    while (!questions_.empty()) {
        const Question& top = questions_.back();
        const bool stale = top.box != nullptr ? !BoxOpen(top.box) : (top.page && *top.page != page);
        if (!stale) {
            break;
        }
        questions_.pop_back();
        terminal_.Line("");
    }
}

void ConsoleFrontEnd::ClickLater(SkinWindow* box, std::u16string button) {
    Act([this, box, button = std::move(button)] {
        if (BoxOpen(box)) {
            driver_.Click(*box, button);
        }
    });
}

// ---- The page watcher ------------------------------------------------------------------------------------

gboolean ConsoleFrontEnd::OnWatchTimer(gpointer self) {
    static_cast<ConsoleFrontEnd*>(self)->Watch();
    return G_SOURCE_CONTINUE;
}

gboolean ConsoleFrontEnd::OnInterrupt(gpointer self) {
    auto* front = static_cast<ConsoleFrontEnd*>(self);
    LogInfo("console: interrupted, closing.");
    front->terminal_.Line("");
    front->Act([front] { front->window_->InterruptByUser(); });
    return G_SOURCE_CONTINUE;
}

void ConsoleFrontEnd::Watch() {
    if (window_ == nullptr || closed_ || window_->Stopping()) {
        return;
    }
    DropStaleQuestions();
    const KivPage page = window_->Page();
    if (!shownPage_ || *shownPage_ != page) {
        if (shownPage_ == KivPage::kProgress) {
            // The window leaves the progress page with its last figures (full when the run is done),
            // which the next tick would not show any more.
            ShowProgress();
        }
        EnterPage(page);
    }
    const bool idle = questions_.empty() && pendingActions_ == 0;
    switch (page) {
        case KivPage::kStart:
            if (!window_->Prepared()) {
                return;
            }
            if (!startShown_) {
                ShowStartPage();
            }
            if (idle && options_.unattended) {
                StartUnattended();
            } else if (idle) {
                AskStartPage();
            }
            break;
        case KivPage::kProgress:
            ShowProgress();
            break;
        case KivPage::kFinish:
            if (idle && options_.unattended && !pageDone_) {
                pageDone_ = true;
                terminal_.Line(Text(options_.launch ? u"console_starting_product" : u"console_closing"));
                Act([this] { driver_.Click(*window_, options_.launch ? u"btn_run" : u"btn_close"); });
            } else if (idle && !options_.unattended) {
                AskFinishPage();
            }
            break;
        case KivPage::kFailure:
            if (idle && options_.unattended && !pageDone_) {
                pageDone_ = true;
                Act([this] { driver_.Click(*window_, u"btn_close"); });
            } else if (idle && !options_.unattended) {
                AskFailurePage();
            }
            break;
    }
}

void ConsoleFrontEnd::EnterPage(KivPage page) {
    terminal_.EndStatus();
    shownPage_ = page;
    pageDone_ = false;
    switch (page) {
        case KivPage::kStart:
            break;  // shown once the run is prepared
        case KivPage::kProgress:
            terminal_.Line("");
            lastStatus_.clear();
            lastStatusPercent_ = -100;
            break;
        case KivPage::kFinish:
            ShowFinishPage();
            break;
        case KivPage::kFailure:
            ShowFailurePage();
            break;
    }
}

// ---- Pages -----------------------------------------------------------------------------------------------

std::string ConsoleFrontEnd::Text(const char16_t* item, std::initializer_list<CatalogArg> args) const {
    return CatalogueLine(catalogue_, item, args);
}

std::string ConsoleFrontEnd::ControlText(const char16_t* name) const {
    const Control* control = window_ != nullptr ? window_->FindControl(name) : nullptr;
    return control != nullptr ? PlainText(control->GetText()) : std::string();
}

bool ConsoleFrontEnd::Shown(const char16_t* name) const {
    const Control* control = window_ != nullptr ? window_->FindControl(name) : nullptr;
    return control != nullptr && control->IsShown();
}

void ConsoleFrontEnd::Say(std::string_view text, std::string_view indent) {
    for (const auto& line : WrapText(text, kConsoleColumns, indent)) {
        terminal_.Line(line);
    }
}

void ConsoleFrontEnd::SayAddresses(std::string_view indent) {
    // The window shows the terms in its licence view when no address of their own is configured.
    const std::u16string licenceView = manager_.Effective().licenseUrl;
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
    // The window narrows the language to the product's list; a name not on it gives way to its choice.
    const std::u16string language = state.run.selectLang;
    if (!options_.language.empty() && language != options_.language) {
        Say(Text(u"console_language_not_offered", {options_.language, language}));
        LogWarn("console: language [%s] not offered, using [%s].", WideToAnsi(options_.language).c_str(),
                WideToAnsi(language).c_str());
    }
}

void ConsoleFrontEnd::AskStartPage() {
    auto* companion = window_->FindControl<CheckBoxControl>(u"cbx_ext_install");
    const std::string offer = companion != nullptr ? PlainText(companion->GetText()) : std::string();
    std::vector<std::string> lines =
        WrapText(Text(u"Lbl_InstallFolder") + " " + ControlText(u"edit_install_dir"));
    lines.insert(lines.begin(), "");
    if (!offer.empty()) {
        for (auto& line : WrapText(std::string(companion->IsTicked() ? "[x] " : "[ ] ") + offer)) {
            lines.push_back(std::move(line));
        }
    }
    std::vector<Choice> choices;
    choices.push_back({Text(u"Btn_Install"), [this] {
                           if (options_.acceptTerms) {
                               if (auto* agree = window_->FindControl<CheckBoxControl>(u"cbx_agree")) {
                                   agree->SetTicked(true);
                               }
                           }
                           driver_.Click(*window_, u"btn_install");
                       }});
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
                               // The folder field takes no typing: the typed folder is the folder
                               // picker's answer, which the window checks and takes as its own.
                               Act([this, path] {
                                   if (!Shown(u"btn_select_dir")) {
                                       driver_.Click(*window_, u"btn_settings");
                                   }
                                   if (Shown(u"btn_select_dir")) {
                                       backend_.Shell().QueueFolderAnswer(Utf8ToWide(path));
                                       driver_.Click(*window_, u"btn_select_dir");
                                   }
                               });
                               return true;
                           };
                           folder.endOfInput = [] {};
                           Ask(std::move(folder));
                       }});
    if (!offer.empty()) {
        const std::u16string offerText = Utf8ToWide(offer);
        choices.push_back(
            {Text(companion->IsTicked() ? u"console_companion_leave_out" : u"console_companion_add",
                  {offerText}),
             [this] {
                 if (auto* box = window_->FindControl<CheckBoxControl>(u"cbx_ext_install")) {
                     box->SetTicked(!box->IsTicked());
                 }
             }});
    }
    choices.push_back({Text(u"TrayMenuTxt"), [this] { driver_.Click(*window_, u"btn_close"); }});
    Question question = ChoiceQuestion(std::move(lines), std::move(choices),
                                       [this] { Act([this] { window_->CloseRequested(); }); });
    question.page = KivPage::kStart;
    Ask(std::move(question));
}

void ConsoleFrontEnd::ShowProgress() {
    const auto* bar = window_->FindControl<ProgressControl>(u"progress_download");
    const int barValue = bar != nullptr ? bar->GetValue() : 0;
    const std::string percent = ControlText(u"lbl_progress_value");
    const std::string line = ProgressLine(barValue, percent, ControlText(u"lbl_progress_tip"));
    if (line == lastStatus_) {
        return;
    }
    const int value = std::atoi(percent.c_str());
    if (!terminal_.IsTerminal() && lastStatusPercent_ >= 0 && value < lastStatusPercent_ + kStatusStep &&
        value > lastStatusPercent_ - kStatusStep && value != 100) {
        return;
    }
    lastStatus_ = line;
    lastStatusPercent_ = value;
    terminal_.Status(line);
}

void ConsoleFrontEnd::ShowFinishPage() {
    terminal_.Line("");
    Say(ControlText(u"edit_package"));
}

void ConsoleFrontEnd::AskFinishPage() {
    std::vector<Choice> choices;
    choices.push_back({Text(u"Btn_Run"), [this] { driver_.Click(*window_, u"btn_run"); }});
    choices.push_back({Text(u"TrayMenuTxt"), [this] { driver_.Click(*window_, u"btn_close"); }});
    Question question =
        ChoiceQuestion({}, std::move(choices), [this] { Act([this] { window_->CloseRequested(); }); });
    question.page = KivPage::kFinish;
    Ask(std::move(question));
}

void ConsoleFrontEnd::ShowFailurePage() {
    terminal_.Line("");
    Say(ControlText(u"lbl_install_failed"));
    for (const char16_t* name : {u"lbl_tip1", u"lbl_tip2", u"lbl_tip3", u"lbl_tip4"}) {
        if (Shown(name)) {
            Say(ControlText(name), name == std::u16string_view(u"lbl_tip1") ? "" : "  ");
        }
    }
    if (const std::string detail =
            FailureDetail(OutcomeOfRun(KivPage::kFailure, {}, false, manager_.Tasks()));
        !detail.empty()) {
        Say("(" + detail + ")");
    }
}

void ConsoleFrontEnd::AskFailurePage() {
    std::vector<Choice> choices;
    choices.push_back({Text(u"send_error_report"), [this] { AskReport(); }});
    choices.push_back({Text(u"TrayMenuTxt"), [this] { driver_.Click(*window_, u"btn_close"); }});
    Question question = ChoiceQuestion({"", ControlText(u"lbl_contact")}, std::move(choices),
                                       [this] { Act([this] { window_->CloseRequested(); }); });
    question.page = KivPage::kFailure;
    Ask(std::move(question));
}

void ConsoleFrontEnd::AskReport() {
    // The report form: the contact first (the send button waits for one), then the description. The
    // answers stay for a second try when the report could not be sent: an empty line keeps the one shown.
    const auto withPrevious = [](std::string prompt, const std::string& previous) {
        return previous.empty() ? prompt + ": " : prompt + " [" + previous + "]: ";
    };
    Question remark;
    remark.page = KivPage::kFailure;
    remark.prompt = withPrevious(Text(u"remark_tip"), reportRemark_);
    remark.answer = [this](const std::string& line) {
        if (!line.empty()) {
            reportRemark_ = line;
        }
        Act([this] {
            driver_.Type(*window_, u"edit_contact", Utf8ToWide(reportContact_));
            driver_.Type(*window_, u"edit_remark", Utf8ToWide(reportRemark_));
            terminal_.Line(Text(u"console_sending_report"));
            driver_.Click(*window_, u"btn_send_report");
        });
        return true;
    };
    remark.endOfInput = [this] { Act([this] { window_->CloseRequested(); }); };
    Question question;
    question.page = KivPage::kFailure;
    question.prompt = withPrevious(Text(u"contact_tip"), reportContact_);
    question.answer = [this, remark](const std::string& line) {
        if (PlainText(Utf8ToWide(line)).empty()) {
            if (line.empty() && !reportContact_.empty()) {
                Ask(remark);
                return true;
            }
            return false;
        }
        reportContact_ = line;
        Ask(remark);
        return true;
    };
    question.endOfInput = [this] { Act([this] { window_->CloseRequested(); }); };
    Ask(std::move(question));
}

// ---- Unattended ------------------------------------------------------------------------------------------

void ConsoleFrontEnd::StartUnattended() {
    if (unattendedStarted_) {
        return;
    }
    unattendedStarted_ = true;
    terminal_.Line("");
    Say(Text(u"Lbl_InstallFolder") + " " + ControlText(u"edit_install_dir"));
    Act([this] {
        if (auto* agree = window_->FindControl<CheckBoxControl>(u"cbx_agree"); agree != nullptr) {
            agree->SetTicked(true);
        }
        // The offer's box holds the run configuration's earlier answer, ticked by default: only the option
        // ticks it here.
        if (auto* companion = window_->FindControl<CheckBoxControl>(u"cbx_ext_install");
            companion != nullptr) {
            companion->SetTicked(options_.withCompanion);
        }
        driver_.Click(*window_, u"btn_install");
        // When the install flow went on, the progress page's message it posted comes before this.
        Act([this] {
            if (window_->Page() != KivPage::kStart || window_->Stopping()) {
                return;
            }
            notStarted_ = true;
            LogWarn("console: unattended install did not start.");
            driver_.Click(*window_, u"btn_close");
        });
    });
}

void ConsoleFrontEnd::AnswerBoxUnattended(SkinWindow& box, bool privacy) {
    std::u16string button = u"btn_close";
    if (privacy) {
        button = options_.acceptTerms ? u"btn_agree_install" : u"btn_not_agree";
    } else {
        const Control* content = box.FindControl(u"edit_content");
        const std::u16string text = content != nullptr ? content->GetText() : std::u16string();
        // Installing over the same or a newer version repeats or downgrades the install: only an
        // administrator who asked for it (--reinstall) gets it, else the installed product stays and the
        // run ends as one that did not start. Leaving when the install did not start is how it ends.
        // Every other question is closed, which never opens a folder picker or a tool and lets the window
        // decide.
        if (text == catalogue_.GetText(u"tipmsg_installed")) {
            button = options_.reinstall ? u"btn_ok" : u"btn_cancel";
            if (!options_.reinstall) {
                reinstallRefused_ = true;
            }
        } else if (text == catalogue_.GetText(u"tipmsg_close")) {
            button = u"btn_ok";
        }
    }
    const Control* chosen = box.FindControl(button);
    terminal_.Line("-> " + (chosen != nullptr && !chosen->GetText().empty() ? PlainText(chosen->GetText())
                                                                            : Text(u"console_box_closed")));
    ClickLater(&box, button);
}

// ---- Boxes -----------------------------------------------------------------------------------------------

void ConsoleFrontEnd::OnBox(SkinWindow& box) {
    const bool privacy = box.GetWindowClassName() == u"kiv_privacybox";
    const auto text = [&box](const char16_t* name) {
        const Control* control = box.FindControl(name);
        return control != nullptr ? PlainText(control->GetText()) : std::string();
    };
    std::vector<std::string> lines = {""};
    const std::string title = text(u"lbl_title");
    if (!title.empty()) {
        lines.push_back("-- " + title + " --");
    }
    std::string body = privacy ? text(u"lbl_content") + " " + text(u"box_btn_privacy") + " " +
                                     text(u"box_lbl_and") + " " + text(u"box_btn_eula")
                               : text(u"edit_content");
    if (privacy) {
        const Control* tail = box.FindControl(u"box_lbl_tail");
        if (tail != nullptr && tail->IsVisible()) {
            body += " " + text(u"box_lbl_tail");
        }
    }
    for (auto& line : WrapText(body)) {
        lines.push_back(std::move(line));
    }
    for (const auto& line : lines) {
        terminal_.Line(line);
    }
    lines.clear();
    if (privacy) {
        SayAddresses("  ");
    }
    if (options_.unattended) {
        AnswerBoxUnattended(box, privacy);
        return;
    }
    const std::u16string closeButton = privacy ? u"btn_not_agree" : u"btn_close";
    static constexpr const char16_t* kPrivacyButtons[] = {u"btn_agree_install", u"btn_not_agree"};
    static constexpr const char16_t* kMessageButtons[] = {u"btn_ok", u"btn_cancel"};
    std::vector<Choice> choices;
    for (const char16_t* name : privacy ? kPrivacyButtons : kMessageButtons) {
        const Control* button = box.FindControl(name);
        if (button != nullptr && button->IsVisible()) {
            choices.push_back({PlainText(button->GetText()), [this, &box, name] {
                                   if (BoxOpen(&box)) {
                                       driver_.Click(box, name);
                                   }
                               }});
        }
    }
    if (choices.empty()) {
        // A notice without buttons: Enter closes it.
        choices.push_back({"", [this, &box, closeButton] {
                               if (BoxOpen(&box)) {
                                   driver_.Click(box, closeButton);
                               }
                           }});
    }
    Question question =
        ChoiceQuestion({}, std::move(choices), [this, &box, closeButton] { ClickLater(&box, closeButton); });
    question.box = &box;
    Ask(std::move(question));
}

// ---- The end ---------------------------------------------------------------------------------------------

std::string ConsoleFrontEnd::FailureDetail(const RunOutcome& outcome) const {
    if (!outcome.failureCode) {
        return {};
    }
    return Text(
        outcome.exitCode == kRunDownloadFailed ? u"console_download_failed" : u"console_installer_failed",
        {static_cast<long long>(*outcome.failureCode)});
}

void ConsoleFrontEnd::WindowClosed() {
    if (closed_ || window_ == nullptr) {
        return;
    }
    closed_ = true;
    questions_.clear();
    terminal_.EndStatus();
    const KivPage page = window_->Page();
    const std::string closeType = statistics_.Get("closetype");
    // The window's own outcome, with the terminal's words for it.
    const RunOutcome outcome = OutcomeOfRun(page, closeType, notStarted_, manager_.Tasks());
    exitCode_ = outcome.exitCode;
    std::string detail;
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
}
