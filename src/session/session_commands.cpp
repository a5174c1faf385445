// What the user does, as the install session takes it from its view: the run's start, the choices on the
// start page, the install click's flow with its checks and questions, the pages' buttons, the tray's exit,
// the error report, and the run's closing.
//
// Everything here runs on the view's main context. A question never holds the main context: each step that
// asks goes on in the answer's reply, which the view calls when the user has answered (at once for a modal
// box, later for a terminal's prompt).
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "catalog/catalog_format.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/text_values.h"
#include "install/install_checks.h"
#include "install/kiv_mgr.h"
#include "platform/system_queries.h"
#include "platform/window_message.h"
#include "session/install_session.h"
#include "session/session_messages.h"
#include "telemetry/installer_events.h"
#include "telemetry/service_api.h"
#include "telemetry/statistics_store.h"

namespace {

// Install passes this to WhenPrepared. The settings, terms and start-page close clicks pass
// kClickWaitsForStartup instead.
constexpr std::chrono::milliseconds kInstallWaitsForStartup{5000};
constexpr std::chrono::milliseconds kClickWaitsForStartup{500};
// How long the fork instance waits for the main instance's window to say what it is.
constexpr std::chrono::milliseconds kHostWindowQueryBound{2000};
// An error report that took longer than this is not confirmed: the user has likely moved on.
constexpr std::int64_t kReportConfirmSeconds = 10;

// Appends one '/' unless the path already ends in one. An empty path stays empty instead of
// becoming "/".
std::u16string WithFinalSlash(std::u16string path) {
    if (!path.empty() && path.back() != u'/') {
        path += u'/';
    }
    return path;
}

// The folder the picker opens on: the given folder, or its nearest existing parent when the folder is not
// made yet (a picker given a missing folder falls back to its "Recent" list).
std::u16string PickerStartFolder(std::u16string folder) {
    // Each pass strips trailing slashes and cuts off the last component. With only "/a" existing,
    // "/a/b/c/" becomes "/a/b" and then "/a", which is returned. A name with no slash, or a "/"
    // that is not a directory, gives an empty result.
    while (!folder.empty() && !IsDirectory(folder)) {
        while (folder.size() > 1 && folder.back() == u'/') {
            folder.pop_back();
        }
        const auto slash = folder.find_last_of(u'/');
        if (slash == std::u16string::npos || folder == u"/") {
            return {};
        }
        // A slash at index 0 leaves the root "/" rather than an empty string.
        folder.resize(slash == 0 ? 1 : slash);
    }
    return folder;
}

}  // namespace

// ---- The run's start --------------------------------------------------------------------------------------

LanguageListModel InstallSession::OpenLanguages() {
    // Works on a copy of the state. When no language was chosen, the catalogue's current one is
    // written back, so the statistics written in Close see it.
    InstallerState state = manager_.State();
    if (state.run.selectLang.empty()) {
        state.run.selectLang = catalogue_.CurrentLanguage();
        manager_.UpdateState([&](InstallerState& current) { current.run.selectLang = state.run.selectLang; });
    }
    // The catalogue follows the stored choice in both cases, not only when it was just filled in.
    catalogue_.SetCurrentLanguage(state.run.selectLang);
    return NarrowLanguages(state.product.languages);
}

// Returns true only when the start page should be shown. It returns false with no view, in fork
// mode and for a resumed download; the last two first queue the download on the main context.
bool InstallSession::Begin() {
    SessionView* view = view_.load();
    if (view == nullptr) {
        return false;
    }
    ReportDownloaderStartup();
    // The start-up work counts as running from now: a click before its worker has even started waits too.
    preparingDone_.store(false);
    // Queued whenever a view exists, whichever page follows, so the start-up work runs in every
    // mode.
    view->OnMainContext([this] { StartPreparing(); });
    const InstallerState state = manager_.State();
    if (forkMode_) {
        statistics_.SetEnabled(true);
        statistics_.SetDependentMode(true);
        statistics_.SetText("isjoinexp", u"1");
        view->OnMainContext([this] { StartDownload(); });
        return false;
    }
    // A resume flag in the state or a run status of "1" skips the start page, and the statistics
    // mark the run as resumed.
    if (state.resumeDownload || state.run.status == u"1") {
        statistics_.SetEnabled(true);
        statistics_.SetText("resumedown", u"1");
        view->OnMainContext([this] { StartDownload(); });
        return false;
    }
    // Only runs that show the start page reach this report.
    ReportDownloaderPop();
    return true;
}

// Also reached from queued work and window messages, so a gone view or a stopped session ends it
// without changing the page.
void InstallSession::StartDownload() {
    SessionView* view = view_.load();
    if (view == nullptr || stop_.load()) {
        return;
    }
    SetPage(KivPage::kProgress);
    StartDownloading();
}

// Queues the same pair Begin queues for fork and resumed runs, the start-up work and then the
// download, without touching statistics.
void InstallSession::Restart() {
    if (SessionView* view = view_.load(); view != nullptr) {
        view->OnMainContext([this] { StartPreparing(); });
        view->OnMainContext([this] { StartDownload(); });
    }
}

void InstallSession::OnInstallSucceeded() {
    SessionView* view = view_.load();
    if (view == nullptr || stop_.load()) {
        return;
    }
    if (forkMode_) {
        // The fork instance has no finish page: it starts the companion for a host that is gone and ends.
        // The host window lives in the main instance's process: its channel is asked what it is. A handle
        // without a channel, or with the channel of another kind of window, is no main window any more.
        PackageTask companion;
        // The host is asked only when the companion is among the manager's tasks. Otherwise the
        // fork instance just closes.
        if (manager_.FindTask(kCompanionProductId, companion)) {
            const std::optional<std::string> host =
                AskWindowClass(manager_.HostWindow(), kHostWindowQueryBound);
            // Any answer other than the main window's class, including none at all, starts the
            // companion. Only a live main window leaves the companion to it.
            if (host != std::optional<std::string>("KIV")) {
                manager_.StartCompanion();
            } else {
                LogInfo("KivWnd the main window=[%x] still runs, the companion is left to it.",
                        manager_.HostWindow());
            }
        }
        // The fork instance always ends here as finished, whether or not it started the companion.
        RequestClose(CloseType::kFinished);
        return;
    }
    // The download and the installers are done: the progress display ends full, and no later tick takes
    // it back to its estimate.
    StopProgressClock();
    ProgressDone();
    SetPage(KivPage::kFinish);
    // Reached only by the main instance, after it has switched to the finish page.
    ReportDownloaderFinishPop();
}

// Returns true for each message kind it knows, even when the payload is ignored, and false for any
// other.
bool InstallSession::HandleWindowMessage(const WindowMessage& message) {
    switch (message.message) {
        case kMsgCopyData:
            if (!message.data.empty()) {
                // UTF-16 in little-endian order, as the package installer's header sends it.
                std::u16string text(message.data.size() / 2, u'\0');
                for (std::size_t i = 0; i < text.size(); ++i) {
                    // An odd trailing byte is dropped by the size / 2 division: 5 bytes make 2
                    // characters.
                    text[i] = static_cast<char16_t>(message.data[2 * i] | (message.data[2 * i + 1] << 8));
                }
                statistics_.AddEventRemark(text);
            }
            return true;
        case kMsgInstallProgress:
            LogInfo("receive install progress = %d.", static_cast<int>(message.wParam));
            // Values above 100 are logged but not passed on to the progress display.
            if (message.wParam <= 100) {
                OnInstallerProgress(static_cast<int>(message.wParam));
            }
            return true;
        case kMsgStartStartup:
            StartPreparing();
            return true;
        case kMsgStartDownload:
            StartDownload();
            return true;
        case kMsgInstallSucceeded:
            OnInstallSucceeded();
            return true;
        case kMsgRestart:
            Restart();
            return true;
        default:
            return false;
    }
}

// ---- The run's choices -----------------------------------------------------------------------------------

void InstallSession::ChooseAgreement(bool agreed) {
    // Read only by InstallFlow. While it is false, the agreement question comes before the checks.
    agreed_ = agreed;
}

void InstallSession::ChooseCompanion(bool wanted) {
    // Ignored off the start page, so the choice cannot change once the install has begun.
    if (page_.load() == KivPage::kStart) {
        companionWanted_.store(wanted);
        Publish([wanted](SessionState& state) { state.companionWanted = wanted; });
    }
}

void InstallSession::ChooseLanguage(const std::u16string& language) {
    if (page_.load() != KivPage::kStart) {
        return;
    }
    // The choice only travels on as a language code; the texts on screen stay.
    catalogue_.SetCurrentLanguage(language);
    manager_.UpdateState([&](InstallerState& state) { state.run.selectLang = language; });
}

void InstallSession::SetInstallFolder(const std::u16string& folder) {
    if (page_.load() != KivPage::kStart) {
        return;
    }
    // Only the shown state changes here. The manager's installPath is written by TakeFolder, or by
    // InstallFlow after the checks pass.
    Publish([&](SessionState& state) { state.installFolder = folder; });
}

std::u16string InstallSession::InstallFolder() const {
    return state_.installFolder;
}

void InstallSession::PickFolder() {
    // Refused while the install flow runs, because the flow may open the picker itself through
    // pickThenAgain.
    if (page_.load() != KivPage::kStart || installFlowRunning_) {
        return;
    }
    LogInfo("OnClick slect folder.");
    // The result is dropped: an accepted folder was already stored by TakeFolder.
    PickInstallFolder([](bool) {});
}

void InstallSession::TakeFolder(const std::u16string& folder) {
    manager_.UpdateState([&](InstallerState& state) { state.run.installPath = folder; });
    Publish([&](SessionState& state) { state.installFolder = folder; });
}

// ---- What views show
// ---------------------------------------------------------------------------------------

ProgressTexts ProgressTextsOf(const LangCatalog& catalogue, const ProgressState& progress) {
    ProgressTexts texts;
    // The installer's own percent takes over once it reports more than 0. Before that, the highest
    // display value is shown.
    texts.barValue = progress.installerPercent > 0 ? progress.installerPercent : progress.highest;
    texts.percent = Utf8ToWide(std::to_string(texts.barValue)) + u"%";
    const int remaining = progress.remainingSeconds;
    const std::u16string format =
        catalogue.GetText(progress.installing ? u"new_install_time_tip" : u"new_download_time_tip");
    // The seconds are split into minutes and seconds: 135 gives 2 and 15.
    texts.tip = FormatCatalogText(
        format, {static_cast<long long>(remaining / 60), static_cast<long long>(remaining % 60)}, 127);
    return texts;
}

// ---- Questions -------------------------------------------------------------------------------------------

SessionQuestion MessageQuestion(MessageKind kind, std::u16string title, std::u16string text,
                                std::u16string firstButton, std::u16string secondButton) {
    SessionQuestion question;
    question.kind = kind;
    question.title = std::move(title);
    question.text = std::move(text);
    question.firstButton = std::move(firstButton);
    question.secondButton = std::move(secondButton);
    return question;
}

// The question holds catalogue keys, not texts. The main text is looked up and formatted with
// textArgument when set, then moreText's text is appended after a space. Without a main key the
// result is empty, even when moreText is set.
std::u16string QuestionText(const LangCatalog& catalogue, const SessionQuestion& question) {
    if (question.text.empty()) {
        return {};
    }
    std::u16string text = catalogue.GetText(question.text);
    if (question.textArgument) {
        text = FormatCatalogText(text, {*question.textArgument}, 255);
    }
    if (!question.moreText.empty()) {
        text += u" " + catalogue.GetText(question.moreText);
    }
    return text;
}

void InstallSession::AskView(const SessionQuestion& question, std::function<void(Answer)> reply) {
    SessionView* view = view_.load();
    if (view == nullptr || stop_.load()) {
        reply(Answer::kClosed);
        return;
    }
    // The fork instance is hidden and nobody would answer: it goes on as if the box had been closed.
    if (forkMode_) {
        LogInfo("fork mode, no message box: %s", WideToAnsi(QuestionText(catalogue_, question)).c_str());
        reply(Answer::kClosed);
        return;
    }
    // questionsOpen_ counts boxes waiting for an answer. The wrapper decrements it before the
    // caller's reply runs, so the reply already sees the box as closed.
    ++questionsOpen_;
    view->Ask(question, [this, reply = std::move(reply)](Answer answer) {
        --questionsOpen_;
        reply(answer);
    });
}

void InstallSession::PickInstallFolder(std::function<void(bool)> next) {
    SessionView* view = view_.load();
    if (view == nullptr || stop_.load()) {
        next(false);
        return;
    }
    // The picker opens on the trimmed current folder, or on its nearest existing parent.
    view->PickFolder(PickerStartFolder(TrimSpaces(InstallFolder())),
                     [this, next = std::move(next)](const std::u16string& answer) {
                         const std::u16string picked = TrimSpaces(answer);
                         // An empty or all-space answer counts as a cancel.
                         if (picked.empty()) {
                             next(false);
                             return;
                         }
                         // A refused folder counts as an answer: the user still wants another folder.
                         CheckAdminPath(picked, [this, picked, next](bool allowed) {
                             if (allowed) {
                                 // The folder is stored with a final slash, in the manager's state
                                 // and in the shown state.
                                 TakeFolder(WithFinalSlash(picked));
                             }
                             next(true);
                         });
                     });
}

void InstallSession::CheckAdminPath(const std::u16string& folder, std::function<void(bool)> next) {
    const InstallerState state = manager_.State();
    const std::u16string allow = !state.server.isAllowInstallAdminPath.empty()
                                     ? state.server.isAllowInstallAdminPath
                                     : state.product.isAllowInstallAdminPath;
    // The server's setting wins over the product's. Only "0" forbids, and only for folders that
    // IsAdminPath flags; in every other case next(true) runs at once.
    if (allow != u"0" || !IsAdminPath(folder)) {
        next(true);
        return;
    }
    AskView(MessageQuestion(MessageKind::kWarning, u"", u"tipmsg_adminpath", u"ok", u"cancel"),
            [next = std::move(next)](Answer) { next(false); });
}

// ---- The install click's flow ----------------------------------------------------------------------------

void InstallSession::Install() {
    // A second click while the flow runs, a click off the start page, or one after stop is
    // dropped.
    if (page_.load() != KivPage::kStart || installFlowRunning_ || stop_.load()) {
        return;
    }
    LogInfo("OnClick install.");
    installFlowRunning_ = true;
    Publish([](SessionState& state) { state.installClick = InstallClick::kWaiting; });
    // The flow waits up to 5 s for the start-up work. The published kWaiting state lets the view
    // show that wait.
    WhenPrepared(kInstallWaitsForStartup, [this] { InstallFlow(); });
}

void InstallSession::EndInstallFlow(bool started) {
    installFlowRunning_ = false;
    // The page changes first: a view that sees the click end on the start page knows it did not start.
    if (started) {
        StartDownload();
    }
    Publish([](SessionState& state) { state.installClick = InstallClick::kIdle; });
}

// Runs after the start-up wait, during which the page or the stop flag may have changed, so both
// are checked again.
void InstallSession::InstallFlow() {
    if (stop_.load() || page_.load() != KivPage::kStart) {
        EndInstallFlow(false);
        return;
    }
    ReportDownloaderClick("install");
    Publish([](SessionState& state) { state.installClick = InstallClick::kChecking; });
    // The checks run in a fixed order, each going on only inside the previous one's reply: the
    // installed version, the running product, then the folder. Any refusal ends the flow without
    // starting the download.
    auto checks = [this] {
        CheckInstalledCover([this](bool cover) {
            if (!cover) {
                EndInstallFlow(false);
                return;
            }
            CheckProductRunning([this](bool running) {
                if (running) {
                    EndInstallFlow(false);
                    return;
                }
                // Joining is recorded once the product is known not to be running, before the
                // folder check. A later folder refusal leaves it set.
                statistics_.SetText("isjoinexp", u"1");
                statistics_.SetEnabled(true);
                manager_.UpdateState([](InstallerState& state) { state.run.joinExp = u"1"; });
                CheckInstallPath([this](bool usable) {
                    if (!usable) {
                        EndInstallFlow(false);
                        return;
                    }
                    std::u16string path = InstallFolder();
                    LogInfo("install path=[%s].", WideToAnsi(path).c_str());
                    // An empty path skips both creation and the write to the state.
                    if (!path.empty() && !CreateFolderTree(path)) {
                        LogWarn("install path no exist.");
                        AskView(MessageQuestion(MessageKind::kError, u"", u"errmsg_pathnoexist", u"ok"),
                                [this](Answer) { EndInstallFlow(false); });
                        return;
                    }
                    if (!path.empty()) {
                        path = WithFinalSlash(path);
                        manager_.UpdateState([&](InstallerState& state) { state.run.installPath = path; });
                    }
                    EndInstallFlow(true);
                });
            });
        });
    };
    // When the agreement box was already ticked, the checks start at once without asking.
    if (agreed_) {
        checks();
        return;
    }
    // The box agrees for this install only: the agreement's own box stays as the user left it.
    SessionQuestion agreement =
        MessageQuestion(MessageKind::kWarning, u"privacy_wnd_title", u"privacy_wnd_tip",
                        u"privacy_wnd_agree_install", u"privacy_wnd_not_agree");
    agreement.form = SessionQuestion::Form::kAgreement;
    // Only the first button, agree and install, goes on. The second button or closing the box ends
    // the flow.
    AskView(agreement, [this, checks](Answer answer) {
        if (answer != Answer::kFirst) {
            LogInfo("OnClick install. user not agree privacy and eula");
            EndInstallFlow(false);
            return;
        }
        checks();
    });
}

void InstallSession::CheckInstalledCover(std::function<void(bool)> next) {
    const std::u16string installed = InstalledProductVersion(brand_, static_cast<std::uint32_t>(productId_));
    const std::u16string server = manager_.State().server.version;
    const int cmp = CompareVersions(server, installed);
    LogInfo("server_ver=[%s], installed_ver=[%s], cmp=[%d]", WideToAnsi(server).c_str(),
            WideToAnsi(installed).c_str(), cmp);
    // Goes on at once when nothing is installed or CompareVersions(server, installed) is at least
    // 1. Otherwise the user is asked whether to install over the existing version.
    if (cmp >= 1 || installed.empty()) {
        next(true);
        return;
    }
    LogInfo("installed.");
    ReportDownloaderCoverPop();
    AskView(MessageQuestion(MessageKind::kWarning, u"", u"tipmsg_installed", u"ok", u"cancel"),
            [installed, next = std::move(next)](Answer answer) {
                // Only OK installs over it. Cancel and closing both stop the flow, and both are
                // reported with the installed version.
                if (answer == Answer::kFirst) {
                    LogInfo("installed tipmsg btn_ok.");
                    ReportDownloaderCover(WideToUtf8(installed), "downloader_cover_yes");
                    next(true);
                    return;
                }
                LogInfo("installed tipmsg btn_cancel.");
                ReportDownloaderCover(WideToUtf8(installed), "downloader_cover_no");
                next(false);
            });
}

// next(true) means the product is running, which ends the flow. The user's answer only changes the
// reported click, never the result.
void InstallSession::CheckProductRunning(std::function<void(bool)> next) {
    const std::u16string exe = InstalledProductInstallName(brand_, static_cast<std::uint32_t>(productId_));
    if (exe.empty() || !IsProcessRunning(exe)) {
        next(false);
        return;
    }
    const auto slash = exe.find_last_of(u'/');
    // Only the part after the last '/' is shown in the message.
    const std::u16string name = slash == std::u16string::npos ? exe : exe.substr(slash + 1);
    LogInfo("show product running tip, product=[%s].", WideToAnsi(name).c_str());
    ReportPopView("install_error_software");
    SessionQuestion question = MessageQuestion(MessageKind::kWarning, u"", u"product_is_running_tip", u"ok");
    question.textArgument = name;
    AskView(question, [next = std::move(next)](Answer answer) {
        LogInfo("show product running tip, ret=[%d].", static_cast<int>(answer));
        ReportPopClick("install_error_software", answer == Answer::kFirst ? "ok" : "close");
        next(true);
    });
}

void InstallSession::CheckInstallPath(std::function<void(bool)> next) {
    LogInfo("check install path, begin.");
    // Only adds begin and end log lines around CheckFolderOnce.
    CheckFolderOnce([next = std::move(next)](bool result) {
        LogInfo("check install path, end ret=[%d].", result ? 1 : 0);
        next(result);
    });
}

// Runs again from the start after each newly picked folder, so the admin-path, write and space
// checks all apply to the new folder. done is called when a folder passes or the user gives up.
void InstallSession::CheckFolderOnce(std::function<void(bool)> done) {
    if (stop_.load()) {
        done(false);
        return;
    }
    // The folder is read again on each pass, so the pass sees a folder that TakeFolder has just
    // stored.
    const std::u16string path = TrimSpaces(InstallFolder());
    CheckAdminPath(path, [this, path, done = std::move(done)](bool allowed) {
        if (!allowed) {
            done(false);
            return;
        }
        // Asks again after the user picked a folder; a cancel in the picker keeps the old folder and ends
        // the question instead.
        auto pickThenAgain = [this, done](const char* cancelled) {
            PickInstallFolder([this, done, cancelled](bool picked) {
                if (picked) {
                    CheckFolderOnce(done);
                    return;
                }
                LogInfo("%s", cancelled);
                done(false);
            });
        };
        // A name with control characters is no folder to make or install into; nothing is made for it.
        if (HasControlCharacters(path) ||
            (!CanWriteFolder(path) && !(CreateFolderTree(path) && CanWriteFolder(path)))) {
            LogWarn("check dir=[%s] no write access.", WideToAnsi(path).c_str());
            ReportPopView("install_error_folder");
            AskView(MessageQuestion(MessageKind::kWarning, u"install_error", u"unavailable_dir_tip", u"ok"),
                    [done, pickThenAgain](Answer answer) {
                        if (answer == Answer::kFirst) {
                            ReportPopClick("install_error_folder", "ok");
                            LogInfo("unavailable dir, call change location.");
                            pickThenAgain("unavailable dir, change location cancelled.");
                            return;
                        }
                        LogInfo("unavailable dir, close.");
                        ReportPopClick("install_error_folder", "close");
                        done(false);
                    });
            return;
        }
        // The first space check passes true. If the user closes the warning, the check runs again
        // with false, and that result decides.
        if (manager_.CheckInstallSpace(path, true)) {
            done(true);
            return;
        }
        ReportPopView("install_error_disk");
        LogInfo("show not enough disk space tip.");
        SessionQuestion question =
            MessageQuestion(MessageKind::kWarning, u"install_error", u"not_enough_disk_space",
                            u"change_install_location", u"clean_disk");
        question.moreText = u"change_dir_or_clean_disk";
        AskView(question, [this, path, done, pickThenAgain](Answer answer) {
            LogInfo("show not enough disk space tip, ret=[%d].", static_cast<int>(answer));
            // The first button picks another folder. The second runs the disk-usage tool and then
            // checks the same folder again. Closing the box lets the second space check decide.
            if (answer == Answer::kFirst) {
                LogInfo("call change location.");
                ReportPopClick("install_error_disk", "change_install_location");
                pickThenAgain("change location cancelled.");
                return;
            }
            if (answer == Answer::kSecond) {
                LogInfo("call clean_mgr.");
                ReportPopClick("install_error_disk", "clean_disk");
                // With no tool set, or when the tool gives no result, the user is sent to the
                // picker instead.
                const auto ran = services_.diskUsageTool ? services_.diskUsageTool(path) : std::nullopt;
                LogInfo("call clean_mgr, ret=[%d].", ran.value_or(-1));
                // Without a disk-usage tool the user can still pick a folder on another disk; a cancel
                // there ends the question.
                if (!ran) {
                    pickThenAgain("change location cancelled.");
                    return;
                }
                // The same folder is checked again from the start, so a disk that is still full
                // shows the warning again.
                CheckFolderOnce(done);
                return;
            }
            LogWarn("close not enough disk space tip.");
            ReportPopClick("install_error_disk", "close");
            const bool result = manager_.CheckInstallSpace(path, false);
            if (!result) {
                LogError("disk space less then package size.");
            }
            done(result);
        });
    });
}

// ---- The pages' buttons ----------------------------------------------------------------------------------

void InstallSession::SettingsClicked() {
    // Only reports the click, after up to 0.5 s of waiting for the start-up work.
    WhenPrepared(kClickWaitsForStartup, [] { ReportDownloaderClick("settings"); });
}

bool InstallSession::OpenTerms(bool licence) {
    // The link opens only when one is set. The click is reported either way, and the result says
    // whether a link was there.
    const std::u16string url = licence ? manager_.UserAgreementUrl() : manager_.PrivacyAgreementUrl();
    if (!url.empty()) {
        manager_.OpenURL(url, false);
    }
    WhenPrepared(kClickWaitsForStartup,
                 [licence] { ReportDownloaderClick(licence ? "eula" : "privacy_policy"); });
    return !url.empty();
}

void InstallSession::CloseFromControls() {
    const KivPage page = page_.load();
    // On the start page, the close is confirmed only when the product is not registered. A
    // registered product closes at once.
    if (page == KivPage::kStart) {
        auto close = [this] {
            LogInfo("OnClick close, page before.");
            WhenPrepared(kClickWaitsForStartup, [this] {
                ReportDownloaderClick("close");
                SetCloseType(CloseType::kClosedOnStartPage);
                CloseFromPage(KivPage::kStart);
            });
        };
        if (IsProductRegistered(brand_, static_cast<std::uint32_t>(productId_))) {
            close();
            return;
        }
        LogWarn("OnClick close, get product installed failed!");
        AskView(MessageQuestion(MessageKind::kWarning, u"", u"tipmsg_close", u"ok", u"cancel"),
                [close](Answer answer) {
                    // Cancel or closing the box keeps the window open, with no close type set.
                    if (answer != Answer::kFirst) {
                        LogInfo("OnClick close, tipmsg1 btn cancel.");
                        return;
                    }
                    close();
                });
        return;
    }
    // The finish page opens the finish pages before closing. The progress page sets no close type
    // here.
    if (page == KivPage::kFinish) {
        LogInfo("OnClick close, page after.");
        ReportDownloaderClick("end_close");
        manager_.OpenFinishPages();
        SetCloseType(CloseType::kClosedOnFinishPage);
    } else if (page == KivPage::kFailure) {
        LogInfo("OnClick close, page failed.");
        ReportDownloaderClick("close_error_tips");
        SetCloseType(CloseType::kClosedOnFailurePage);
    }
    CloseFromPage(page);
}

void InstallSession::CloseFromPage(KivPage page) {
    // On the progress page the stopped download's cancellation names the close (11).
    if (page != KivPage::kProgress) {
        KeepCloseType();
    }
    if (SessionView* view = view_.load(); view != nullptr) {
        view->Hide();
        view->EndRun();
    }
}

void InstallSession::CloseFromOutside() {
    // Off the progress page, the desktop's close ends the run as a system close (2).
    if (page_.load() == KivPage::kProgress) {
        // The download goes on out of sight; the tray's exit or the run's end closes it.
        if (SessionView* view = view_.load(); view != nullptr) {
            view->Hide();
        }
        return;
    }
    RequestClose(CloseType::kSystemClose);
}

void InstallSession::Interrupt() {
    // Only on the progress page does an interrupt count as a cancelled download (11). Elsewhere it
    // is a system close (2).
    if (page_.load() == KivPage::kProgress) {
        LogInfo("user cancel download, close.");
        RequestClose(CloseType::kDownloadCancelled);
        return;
    }
    RequestClose(CloseType::kSystemClose);
}

void InstallSession::TrayExit() {
    LogInfo("HandleCustomMessage exit.");
    ReportDownloaderClick("tray_exit");
    // Armed before the page test, so on the progress page too a later failure ends the process. A
    // refused confirmation disarms it again.
    ArmTrayExit();
    const KivPage page = page_.load();
    if (page == KivPage::kProgress) {
        // The download and the installation go on; the next failure that ends them ends the process.
        if (SessionView* view = view_.load(); view != nullptr) {
            view->Hide();
        }
        return;
    }
    // Captures the page at the click: the finish pages open only when the exit came from the
    // finish page.
    auto exit = [this, page] {
        if (page == KivPage::kFinish) {
            manager_.OpenFinishPages();
        }
        LogInfo("HandleCustomMessage exit!");
        RequestClose(CloseType::kTrayExit);
    };
    // Asks only on the start page with the product unregistered, the same test the close button
    // uses.
    if (page == KivPage::kStart && !IsProductRegistered(brand_, static_cast<std::uint32_t>(productId_))) {
        LogWarn("HandleCustomMessage exit, get product installed failed.");
        AskView(MessageQuestion(MessageKind::kWarning, u"", u"tipmsg_close", u"ok", u"cancel"),
                [this, exit](Answer answer) {
                    if (answer != Answer::kFirst) {
                        // The user stays: a later failure must show its page, not end the run as this exit
                        // would.
                        DisarmTrayExit();
                        return;
                    }
                    exit();
                });
        return;
    }
    exit();
}

void InstallSession::Launch() {
    // Runs only from the finish page.
    if (page_.load() != KivPage::kFinish) {
        return;
    }
    LogInfo("OnClick run.");
    ReportDownloaderClick("start_product");
    if (SessionView* view = view_.load(); view != nullptr) {
        view->Hide();
    }
    // The product's pages open only when starting it succeeded. The run closes as finished either
    // way.
    if (manager_.StartProduct()) {
        LogInfo("OnClick run, open product page.");
        manager_.OpenFinishPages();
    }
    RequestClose(CloseType::kFinished);
}

void InstallSession::Redownload() {
    if (page_.load() != KivPage::kFailure) {
        return;
    }
    LogInfo("on download pgk.");
    ReportDownloaderClick("re-download");
    // The window stays on the failure page. Closing it later with its close button sets
    // kClosedOnFailurePage instead.
    SetCloseType(CloseType::kRedownloadOrForkFailure);
    manager_.OpenPackagePage();
}

void InstallSession::Help() {
    if (page_.load() != KivPage::kFailure) {
        return;
    }
    LogInfo("on help");
    ReportDownloaderClick("help");
    manager_.OpenInstallErrorPage();
}

void InstallSession::SendReport(const std::u16string& contact, const std::u16string& remark) {
    // Off the failure page, or with a contact that is empty or only spaces, nothing is sent.
    if (page_.load() != KivPage::kFailure || TrimSpaces(contact).empty()) {
        return;
    }
    LogInfo("on send report");
    ReportDownloaderClick("send_error_report");
    // Statistics are collected first, so the codes read below are current.
    manager_.CollectStatistics();
    const std::string productId = statistics_.Get("product_id");
    // When the product version key is empty, the xml version key is used instead.
    std::string version = statistics_.Get("prodcutver");
    if (version.empty()) {
        version = statistics_.Get("xmlprodcutver");
    }
    const std::string downloadCode = statistics_.Get("downcode");
    const std::string installCode = statistics_.Get("installcode");
    // The installer log is attached only for a non-empty install code other than "0".
    const std::u16string attachment =
        !installCode.empty() && installCode != "0" ? manager_.InstallerLogPath() : std::u16string();
    // For example, codes 3 and 0 give "download error_code=[ 3 ];install  error_code=[ 0 ]."
    // followed by blank lines, the remark and more blank lines.
    const std::u16string description = Utf8ToWide("download error_code=[ " + downloadCode + " ];" +
                                                  "install  error_code=[ " + installCode + " ].\r\n\r\n") +
                                       remark + u"\r\n\r\n";

    SessionView* view = view_.load();
    if (view != nullptr) {
        // SendReport returns only when it has finished, so the window stays hidden for the whole
        // send.
        view->Hide();
    }
    const std::int64_t started = services_.nowSeconds();
    CSupportReporter reporter;
    reporter.SetProductId(productId);
    reporter.SetProductVersion(version);
    reporter.SetTicketInfo(u"KIV Install Failed", description, contact);
    const bool sent = reporter.SendReport(attachment);
    const std::int64_t ended = services_.nowSeconds();
    if (!sent) {
        // The contact and the description stay as typed: the user may send again or close the page.
        LogError("report error log failed!");
        if (view != nullptr) {
            view->Reveal();
        }
        AskView(MessageQuestion(MessageKind::kWarning, u"", u"report_not_sent", u"ok"), [](Answer) {});
        return;
    }
    ReportSentLogPop();
    // A send that took more than 10 s closes without the confirmation box: a 12 s send closes at
    // once.
    if (ended - started > kReportConfirmSeconds) {
        LogWarn("report error log, takes more than 10 seconds.");
        RequestClose(CloseType::kReportSent);
        return;
    }
    // The run closes as kReportSent only after the confirmation is answered.
    AskView(MessageQuestion(MessageKind::kInformation, u"", u"reported_tip", u"ok"),
            [this](Answer) { RequestClose(CloseType::kReportSent); });
}

// ---- The run's closing -----------------------------------------------------------------------------------

void InstallSession::Close() {
    // Repeated calls run the teardown only once.
    if (closed_) {
        return;
    }
    closed_ = true;
    Stop();
    // A finished run removes the desktop shortcut. Any other run outside fork mode creates one to
    // its own file, and the fork instance makes none.
    if (page_.load() == KivPage::kFinish) {
        RemoveDesktopShortcut();
    } else if (!forkMode_) {
        CreateDesktopShortcut(OwnFileName(), ParentFolder(OwnModulePath()));
    }
    manager_.StopAllTasks();
    // The language is written just before collecting, so the report carries the final choice.
    statistics_.SetText("selectlang", LangCatalog::GetLangCode(manager_.State().run.selectLang));
    // The report is sent only when collection succeeds.
    if (manager_.CollectStatistics()) {
        services_.sendStatisticsReport(statistics_);
    }
    // The event worker stops last, after the report has been handed to sendStatisticsReport.
    StopEventWorker();
}
