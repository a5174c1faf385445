// The install session: the workflow of one run, apart from any way of showing it. It runs the start-up,
// download and install workers, decides what the install manager's reports mean (the retry budget that
// download and install failures share, the full disk during a download, the last failure, the tray exit
// that a later failure completes, the one close type of the run), takes the user's commands with the
// install click's flow and its checks, ticks the progress display's clock, and closes the run. The window,
// the terminal and the hidden fork instance's empty view are its views.
//
// Threads. The manager's notifications arrive on the download engine's threads and on the install
// worker; the commands and every flow run on the view's main context, which never waits for a worker.
// What they share is atomic or under the session's locks. The session hands view work to the main context
// (SessionView::OnMainContext) in the order of its effects; a question's answer continues its flow in the
// reply, and a worker that needs the user's answer waits for it or for Stop, never for the main context
// alone: the view stops the session before it waits for the session's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/lang_catalog.h"
#include "install/kiv_notify_handler.h"
#include "platform/window_message.h"
#include "session/session_codes.h"

class KivMgr;
class StatStore;

// What the progress display shows after a tick of its clock.
struct ProgressState {
    // The figure once the download and the installers are done; before that it stays below, whatever an
    // installer reports.
    static constexpr int kDonePercent = 100;

    int shown = 0;            // the download and the simulated installation, at least 1
    int highest = 0;          // the highest shown so far: the bar never goes back
    bool installing = false;  // from 90 percent on, the display speaks of the installation
    // Above 90 while installing: 90 plus a tenth of the installer's own report, below kDonePercent.
    int installerPercent = 0;
    int remainingSeconds = 0;
};

// A question the session asks its view: texts by their catalogue item names, so that every view says
// them in the run's language; an empty name leaves the title to the view's default for the kind, or the
// button out.
struct SessionQuestion {
    enum class Form {
        kMessage,    // a message box with up to two buttons
        kAgreement,  // the terms' box: agree and install (kFirst), or not
    };
    Form form = Form::kMessage;
    MessageKind kind = MessageKind::kWarning;
    std::u16string title;
    std::u16string text;
    std::u16string firstButton;
    std::u16string secondButton;
    std::optional<std::u16string> textArgument;  // fills the text's placeholder
    std::u16string moreText;                     // a second item, after the text and a space
};

// A message box's question: its kind, and the item names of its title, text and buttons.
SessionQuestion MessageQuestion(MessageKind kind, std::u16string title, std::u16string text,
                                std::u16string firstButton, std::u16string secondButton = u"");
// The question's text as every view shows it, in the catalogue's language.
std::u16string QuestionText(const LangCatalog& catalogue, const SessionQuestion& question);

// The progress display's texts after a tick, as every view shows them.
struct ProgressTexts {
    int barValue = 0;
    std::u16string percent;  // "42%"
    std::u16string tip;      // what is done and the time it still takes
};
ProgressTexts ProgressTextsOf(const LangCatalog& catalogue, const ProgressState& progress);

// Where the install button's click is.
enum class InstallClick {
    kIdle,      // not clicked, or its flow has ended
    kWaiting,   // clicked before the start-up work ended: it runs once that has (at most 5 s later)
    kChecking,  // its flow runs: the agreement, the checks, their questions
};

// Everything the views show of the run, as one value: the session pushes it to its view on the main
// context whenever a part changes, and the view draws what differs from the value it drew last.
struct SessionState {
    KivPage page = KivPage::kStart;
    // The start-up work has ended: the start page's offer and folder are final. Counts the ends (a
    // restart prepares anew).
    int startUpEnds = 0;
    // What the start-up work prepared, counted the same way: the licence view's address and the product's
    // languages with the run's one selected.
    int prepared = 0;
    std::u16string licenceUrl;
    LanguageListModel languages;
    std::u16string installFolder;   // the folder the run installs into
    std::u16string companionOffer;  // the companion offer's text; empty: none
    bool companionWanted = false;
    InstallClick installClick = InstallClick::kIdle;
    // The progress display after the latest tick of the session's clock; ticks counts them.
    int ticks = 0;
    ProgressState progress;
    ProgressTexts progressTexts;
};

// What the session needs of the one view that shows it. Everything but OnMainContext is called on the
// view's main context.
class SessionView {
  public:
    // Runs work on the view's main context later, in the order given; dropped once the view is gone.
    // Any thread.
    virtual void OnMainContext(std::function<void()> work) = 0;
    // Runs work on the main context once the delay has passed; dropped once the view is gone.
    virtual void OnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Asks the user; reply is called once, on the main context, now or later, with Answer::kClosed when
    // nobody can answer (a closing view).
    virtual void Ask(const SessionQuestion& question, std::function<void(Answer)> reply) = 0;
    // Asks the user for a folder, opening on start (empty: the view's choice); reply is called once with
    // the folder, or empty when the user cancelled.
    virtual void PickFolder(const std::u16string& start, std::function<void(std::u16string)> reply) = 0;
    // The run's state has changed (one part or more): the view draws what differs from what it drew.
    virtual void StateChanged(const SessionState& state) = 0;
    // The banner page to load in the progress page's browser.
    virtual void LoadBanner(const std::u16string& url) = 0;
    // The banner page has loaded: the view shows it if the progress page shows.
    virtual void BannerReady() = 0;
    // The window goes out of sight (and out of the tray) while the run goes on or closes; Reveal shows it
    // again.
    virtual void Hide() = 0;
    virtual void Reveal() = 0;
    // The run ends with the close type the session keeps. Any thread; the view queues its closing, which
    // ends in the session's Close.
    virtual void EndRun() = 0;

  protected:
    ~SessionView() = default;
};

// The session's statistics store and the 64-bit check are the install manager's (KivMgrServices).
struct SessionServices {
    // A local disk with room for that many bytes, for a download that ran out of space: its download
    // folder, or empty; empty function: the machine's local disks.
    std::function<std::u16string(std::uint64_t)> autoSelectFolder;
    // The desktop's disk-usage tool on a folder's volume: its exit code, -1 when it could not run, nothing
    // when the desktop has none.
    std::function<std::optional<int>(const std::u16string&)> diskUsageTool;
    // Sends the run's statistics report at the end; empty: to the statistics collector.
    std::function<void(StatStore&)> sendStatisticsReport;
    // Seconds of a clock that the error report's sending is timed on; empty: the system's.
    std::function<std::int64_t()> nowSeconds;
};

class InstallSession final : public KivNotifyHandler {
  public:
    static constexpr int kRetryBudget = 8;

    // Registers itself as the manager's notification sink.
    InstallSession(KivMgr& manager, LangCatalog& catalogue, SessionView& view, SessionServices services);
    // A session whose view comes later (AttachView), for a run that makes its window after the session.
    InstallSession(KivMgr& manager, LangCatalog& catalogue, SessionServices services);
    // The view that shows the session from now on; before the run's start (Begin). Main context.
    void AttachView(SessionView& view) { view_.store(&view); }
    // Stops and joins the install worker and detaches, if the view did not.
    ~InstallSession();
    InstallSession(const InstallSession&) = delete;
    InstallSession& operator=(const InstallSession&) = delete;

    // The manager tells the session nothing more, its install worker ends, and the view hears nothing
    // more of it.
    void Detach();
    // The run is closing: every wait for the user's answer ends with Answer::kClosed.
    void Stop();

    // The product's id (its leading digits) and brand, as the registry store knows the product.
    std::int32_t ProductId() const { return productId_; }
    const std::u16string& Brand() const { return brand_; }

    // ---- The run's start, on the main context once the view shows. The languages first: the earlier
    // run's choice, else the catalogue's, narrowed to the product's list and made the run's language.
    LanguageListModel OpenLanguages();
    // Starts the start-up work and, in a resumed run or the fork instance, the downloads. True when the
    // start page waits for the user.
    bool Begin();
    // The page the run shows. Any thread.
    KivPage Page() const { return page_.load(); }
    // The state the view was last told. Main context.
    const SessionState& State() const { return state_; }
    // The progress page and the download worker (also a window message of its own); Restart prepares
    // anew first. Main context.
    void StartDownload();
    void Restart();
    // Every package installer succeeded: the finish page, or the fork instance's end. Main context.
    void OnInstallSucceeded();
    // A window message of the workflow (session_messages.h) that the view's channel received: the
    // installer's progress and events, the start and restart requests. False for any other message.
    // Main context.
    bool HandleWindowMessage(const WindowMessage& message);

    // ---- Commands: what the user did, told by a view on the main context. Each is checked against the
    // run's state; one that does not fit the page does nothing.
    // The run's choices on the start page; the folder is checked when the install starts.
    void ChooseAgreement(bool agreed);
    void ChooseCompanion(bool wanted);
    void ChooseLanguage(const std::u16string& language);
    void SetInstallFolder(const std::u16string& folder);
    std::u16string InstallFolder() const;
    // The folder button: the view's picker, then the administrator's-folder check.
    void PickFolder();
    // The install button: once the start-up work has ended (at most 5 s later), the agreement, the
    // installed version, the running product, the folder with its room, then the downloads. The view
    // sees the state's install click go back to idle.
    void Install();
    // The settings strip was opened or closed; the terms' links: true when the terms have an address of
    // their own, which the browser opened; false leaves them to the view's licence view.
    void SettingsClicked();
    bool OpenTerms(bool licence);
    // The page's close button.
    void CloseFromControls();
    // The desktop's close: on the progress page the window only goes out of sight.
    void CloseFromOutside();
    // The user ends the run from outside the window's controls (the terminal's Ctrl-C): on the progress
    // page as a download the user cancelled (close type 11), on the other pages as the desktop's close (2).
    void Interrupt();
    // The tray menu's exit.
    void TrayExit();
    // The finish page's run button, the failure page's re-download and help buttons.
    void Launch();
    void Redownload();
    void Help();
    // The failure page's error report with the user's contact and description.
    void SendReport(const std::u16string& contact, const std::u16string& description);

    // The run's closing, once the view has closed its boxes: the desktop shortcut, the downloads stopped,
    // the statistics report, the analytics' end. Main context; once.
    void Close();

    // ---- Close type. The first closing path names the close: closing stops the downloads, and their
    // cancellation (kDownloadCancelled) may come before the report goes out.
    // Closes the run with the type, unless an earlier path has decided it.
    void RequestClose(CloseType type);
    // Records the type without closing (the re-download button, a close button that closes next); a
    // later path may still replace it unless KeepCloseType is called.
    void SetCloseType(CloseType type);
    void KeepCloseType() { closeDecided_.store(true); }

    // ---- The tray's exit: a failure after the user asked to exit from the tray closes the run silently.
    void ArmTrayExit() { trayExitArmed_.store(true); }
    void DisarmTrayExit() { trayExitArmed_.store(false); }

    // ---- The start-up work, on a worker of its own: the server's configuration and the tasks
    // (PrepareDown), the default folder, the start page's values, the analytics, the companion's offer,
    // and the refusal of a 32-bit system that the product does not support. Starts it unless one runs or
    // its end has not been taken by the downloads yet (PreparingTaken).
    void StartPreparing();
    // The start-up work has ended at least once.
    bool Prepared() const { return prepared_.load(); }
    // Runs the action on the main context once the start-up work has ended or the bound has passed,
    // whichever comes first, without holding the main context up meanwhile; at once when no start-up work
    // runs. True when it ran at once. Main context.
    bool WhenPrepared(std::chrono::milliseconds bound, std::function<void()> action);
    // Waits for the start-up work to end; false when the session stopped first.
    bool WaitUntilPrepared();
    // The downloads have taken the start-up work's end: a restart may prepare anew.
    void PreparingTaken() { preparingRecorded_.store(false); }

    // ---- Languages
    // Narrows the language list to the product's languages (all when it names none) and makes the
    // choice the run's language; the first choice of the run is kept as the language at the start.
    LanguageListModel NarrowLanguages(const std::u16string& languages);
    std::u16string LanguageAtStart() const;
    // Starts the analytics for the product in that language.
    void StartAnalytics(const std::u16string& language) const;

    // ---- The companion product, offered by a check box outside the fork instance.
    bool CompanionOfferApplies() const;
    // The offer's text; empty when it does not apply or the companion is installed already.
    std::u16string CompanionOfferText() const;

    // ---- The download work, on a worker of its own once the user agreed (or the run resumed, or is the
    // fork instance): it waits for the start-up work, takes the companion choice, the language and the
    // folder, starts the downloads of the kinds 0, 1 and 2, writes the run configuration, starts the
    // progress clock and the install worker, and loads the banner, staying until the banner has loaded
    // (its address empty: at once) or the session stops. Starts it unless one runs.
    void StartDownloading();
    // The download worker runs (it stays until the banner has loaded). Any thread.
    bool DownloadWorkRunning() const { return downloadRunning_.load(); }
    // The view's banner browser says how the banner's load went. Main context.
    void OnBannerLoaded();
    void OnBannerFailed();

    // ---- The install worker: once the downloads are started, it runs the package installers of the
    // kinds 0, 1 and 2 in that order, round after round (one a second), retrying the tasks granted a
    // retry, until all succeeded, the failure page is shown, or the session stops. Starts it once.
    void StartInstalling();

    // ---- Retries: tasks granted another try, for the install worker's next round.
    int RetryCount() const;
    std::vector<std::int32_t> TakeRetries();

    // The download's percent as the manager last reported it (0 before).
    int DownloadPercent() const { return downloadPercent_.load(); }

    // ---- The progress display, ticked once a second on the main context by the session's clock.
    static constexpr std::chrono::milliseconds kProgressClock{1000};
    // One tick now: the figures computed anew and shown. Main context.
    void ProgressClockTick();
    // The package installer's own percent (its window message; 0 to 100). Any thread.
    void OnInstallerProgress(int percent);
    // One second more: the simulated installation grows (not while a box is open) and the figures are
    // computed anew.
    ProgressState Tick(bool boxOpen);
    // The download and every installer are done: the display ends full and no later tick takes it back.
    void ProgressDone() { highestShown_.store(ProgressState::kDonePercent); }
    // What the last tick showed. Any thread.
    int ShownPercent() const { return shownPercent_.load(); }
    int HighestShown() const { return highestShown_.load(); }
    float InstallBonus() const { return installBonus_.load(); }

    // ---- KivNotifyHandler (any thread)
    void OnFinished(const PackageTask& task, int code) override;
    void OnDownloadProgress(std::int64_t totalBytes, std::int64_t doneBytes, int taskCount,
                            int activeCount) override;
    void OnInstall(const PackageTask& task, int result) override;

  private:
    // ---- The install click's flow (install_flow.cpp), each step on the main context, continuing when
    // the view has answered its question.
    void AskView(const SessionQuestion& question, std::function<void(Answer)> reply);
    void InstallFlow();
    void EndInstallFlow(bool started);
    void CheckInstalledCover(std::function<void(bool)> next);
    // next(true) when the installed product runs (the user was told).
    void CheckProductRunning(std::function<void(bool)> next);
    void CheckInstallPath(std::function<void(bool)> next);
    // One round of the folder's checks; a folder picked on the way is checked in a round of its own.
    void CheckFolderOnce(std::function<void(bool)> done);
    // next(false) after the administrator's-folder question, when the folder is one the product may not
    // go to.
    void CheckAdminPath(const std::u16string& folder, std::function<void(bool)> next);
    void CloseFromPage(KivPage page);
    // Changes the state (main context) and tells the view.
    void Publish(const std::function<void(SessionState&)>& change);
    void SetPage(KivPage page);
    // The picker, then the administrator's-folder check: next(false) when the user cancelled (the folder
    // stays); next(true) when the folder was taken or refused (the caller may ask again).
    void PickInstallFolder(std::function<void(bool)> next);
    void TakeFolder(const std::u16string& folder);

    // Queues the task for the install worker's next round while the budget lasts; false when it is spent.
    bool GrantRetry(std::int32_t taskId, bool install);
    void DiskFullWhileDownloading(const PackageTask& task);
    void LastRetryFailed();
    // Asks on the main context and waits for the answer, or for Stop.
    Answer AskAndWait(const SessionQuestion& question);
    void PrepareWork();
    // Hands the actions that waited for the start-up work to the main context.
    void RunDeferred();
    void DownloadWork();
    // The registry's secure-protocols value is widened for the banner's page while it loads.
    void LoadBanner();
    void InstallWork();
    void StartProgressClock();
    void StopProgressClock();
    void ScheduleProgressClock();
    void JoinWorkers();

    KivMgr& manager_;
    LangCatalog& catalogue_;
    std::atomic<SessionView*> view_;  // null once detached
    SessionServices services_;
    StatStore& statistics_;
    const bool forkMode_;
    const std::int32_t productId_;
    const std::u16string brand_;

    std::atomic<KivPage> page_{KivPage::kStart};
    SessionState state_;  // main context only
    // The run's choices; main context only.
    bool agreed_ = false;
    bool installFlowRunning_ = false;
    bool closed_ = false;
    int questionsOpen_ = 0;    // asked and not answered yet: they hold the simulated installation
    int clockGeneration_ = 0;  // a stopped clock's scheduled ticks see a newer generation
    bool clockRunning_ = false;
    std::atomic<bool> companionWanted_{false};

    std::atomic<bool> stop_{false};
    std::atomic<bool> closeDecided_{false};
    std::atomic<bool> trayExitArmed_{false};
    std::atomic<int> downloadPercent_{0};
    std::atomic<int> installerProgress_{0};
    std::atomic<float> installBonus_{0};
    std::atomic<int> shownPercent_{0};
    std::atomic<int> highestShown_{0};

    mutable std::mutex retryLock_;
    std::vector<std::int32_t> retryList_;
    int retryCount_ = 0;

    std::atomic<bool> failureShown_{false};
    std::atomic<bool> downloadRunning_{false};
    std::atomic<bool> bannerLoaded_{false};
    std::atomic<bool> bannerFailed_{false};
    std::atomic<bool> prepared_{false};
    std::atomic<bool> preparingDone_{true};
    std::atomic<bool> preparingRecorded_{false};  // start-up work runs or its end was not taken yet

    // Actions waiting for the start-up work's end (WhenPrepared); each runs once.
    struct Deferred {
        std::function<void()> action;
        bool ran = false;  // the main context's only
    };
    std::mutex deferredLock_;
    std::vector<std::shared_ptr<Deferred>> deferred_;

    mutable std::mutex languageLock_;
    std::u16string languageAtStart_;

    // Waits for the user's answer and the install worker's pause between rounds; woken by Stop.
    std::mutex answerLock_;
    std::condition_variable answerChanged_;

    std::mutex workerLock_;  // starting and joining the workers
    std::thread prepareWorker_;
    std::thread downloadWorker_;
    std::thread installWorker_;
};
