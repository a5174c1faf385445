/*
 * Runs one install session's three workers and reads the install manager's notifications. The
 * start-up worker prepares the manager's configuration and pushes the start page's values to the
 * view. The download worker waits for that work to end, starts the download tasks, launches the
 * install worker and then stays until the banner has loaded. The install worker polls the package
 * installers once a second and applies the retries that failure notifications granted. Every
 * worker waits on answerLock_ with answerChanged_, so Stop wakes all of them. View work is posted
 * to the main context, where Publish changes state_ and pushes it whole.
 */
#include "session/install_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "config/installer_state.h"
#include "download/download_observer.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "install/install_checks.h"
#include "install/kiv_mgr.h"
#include "platform/system_queries.h"
#include "session/progress_figures.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_report.h"
#include "telemetry/statistics_store.h"

namespace {

// The per-user registry key and value that LoadBanner reads, widens with these two bits when
// neither is set, and later writes back.
constexpr char16_t kInternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char16_t kSecureProtocols[] = u"SecureProtocols";
constexpr std::uint32_t kTls11 = 0x200;
constexpr std::uint32_t kTls12 = 0x800;

// Reads the product id's leading decimal digits and stops at the first other character: "123ab"
// gives 123, and an empty id or one with no leading digit gives 0.
std::int32_t ProductIdOf(const KivMgr& manager) {
    std::int32_t id = 0;
    const std::string text = WideToUtf8(manager.State().product.productId);
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        id = id * 10 + (c - '0');
    }
    return id;
}

}  // namespace

// Delegates to the view-less constructor, which registers the notification sink, and then attaches
// the view.
InstallSession::InstallSession(KivMgr& manager, LangCatalog& catalogue, SessionView& view,
                               SessionServices services)
    : InstallSession(manager, catalogue, std::move(services)) {
    AttachView(view);
}

InstallSession::InstallSession(KivMgr& manager, LangCatalog& catalogue, SessionServices services)
    : manager_(manager),
      catalogue_(catalogue),
      view_(nullptr),
      services_(std::move(services)),
      statistics_(manager.RunStatistics()),
      forkMode_(manager.ForkMode()),
      productId_(ProductIdOf(manager)),
      brand_(manager.State().product.productBrand) {
    // Empty service functions are replaced by defaults so callers can invoke them unchecked;
    // diskUsageTool gets no default and is checked where it is used.
    if (!services_.autoSelectFolder) {
        services_.autoSelectFolder = [](std::uint64_t neededBytes) { return AutoSelectFolder(neededBytes); };
    }
    if (!services_.sendStatisticsReport) {
        services_.sendStatisticsReport = [](StatStore& statistics) {
            StatisticsReportServices report;
            report.statistics = &statistics;
            SendStatisticsReport(report);
        };
    }
    if (!services_.nowSeconds) {
        services_.nowSeconds = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    }
    // The start page shows the earlier run's folder when one is recorded, else the default folder.
    const InstallerState state = manager_.State();
    state_.installFolder =
        !state.run.installPath.empty() ? state.run.installPath : state.defaultInstallFolder;
    // A non-empty agreeExtInstall (DownloadWork writes "1" or empty) means the companion was
    // wanted.
    companionWanted_.store(!state.run.agreeExtInstall.empty());
    state_.companionWanted = companionWanted_.load();
    // Registered last, once every field is set, because notifications may arrive on any thread
    // right away.
    manager_.SetNotifyHandler(this);
}

InstallSession::~InstallSession() {
    Detach();
}

// The order matters: unregistering first stops new notifications, Stop wakes every wait, and the
// join ends the workers. The view is cleared only after that, so workers still running until the
// join can reach it.
void InstallSession::Detach() {
    manager_.SetNotifyHandler(nullptr);
    Stop();
    JoinWorkers();
    view_.store(nullptr);
}

void InstallSession::JoinWorkers() {
    // Taken under the lock, joined outside it: the download worker starts the install worker, which
    // takes the lock. The session is stopped by now, so no worker starts after this.
    std::thread workers[3];
    {
        std::lock_guard guard(workerLock_);
        workers[0] = std::move(prepareWorker_);
        workers[1] = std::move(downloadWorker_);
        workers[2] = std::move(installWorker_);
    }
    for (std::thread& worker : workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

// ---- The start-up work
// --------------------------------------------------------------------------------------

void InstallSession::StartPreparing() {
    // The lock keeps this start from racing with JoinWorkers and with another start.
    std::lock_guard guard(workerLock_);
    // preparingRecorded_ stays true from this start until the download worker calls
    // PreparingTaken, so repeated Begin or Restart calls start no second worker meanwhile.
    if (preparingRecorded_.load() || stop_.load()) {
        return;
    }
    // A finished earlier worker must be joined before the thread object is reassigned; assigning
    // to a joinable std::thread terminates.
    if (prepareWorker_.joinable()) {
        prepareWorker_.join();
    }
    // Cleared before the thread starts, so WhenPrepared and WaitUntilPrepared see the work
    // running; it starts true, so with no start-up work they go ahead at once.
    preparingDone_.store(false);
    preparingRecorded_.store(true);
    prepareWorker_ = StartThread([this] {
        PrepareWork();
        {
            // Set under answerLock_ so that a waiter in WaitUntilPrepared cannot miss this
            // notification between its check and its wait.
            std::lock_guard done(answerLock_);
            preparingDone_.store(true);
            answerChanged_.notify_all();
        }
        // After the end is marked: whoever sees Prepared has a click that runs at once.
        prepared_.store(true);
        if (SessionView* view = view_.load(); view != nullptr) {
            view->OnMainContext([this] { Publish([](SessionState& state) { ++state.startUpEnds; }); });
        }
        // Runs after preparingDone_ is true. WhenPrepared checks that flag and queues under
        // deferredLock_, so each action is either swapped out here or runs at once; none is left
        // behind.
        RunDeferred();
    });
}

// A deferred action is posted twice, by the bound's timer and by RunDeferred. Both copies run on
// the main context and share one Deferred, so its ran flag lets only the first run it, with no
// lock. With no view it runs at once.
bool InstallSession::WhenPrepared(std::chrono::milliseconds bound, std::function<void()> action) {
    SessionView* view = view_.load();
    {
        std::lock_guard guard(deferredLock_);
        if (!preparingDone_.load() && view != nullptr) {
            auto deferred = std::make_shared<Deferred>();
            deferred->action = std::move(action);
            deferred_.push_back(deferred);
            view->OnMainContextAfter(bound, [deferred] {
                if (!deferred->ran) {
                    deferred->ran = true;
                    deferred->action();
                }
            });
            return false;
        }
    }
    action();
    return true;
}

void InstallSession::RunDeferred() {
    // Swapped out under the lock so the actions are posted without holding it; with no view they
    // are dropped.
    std::vector<std::shared_ptr<Deferred>> waiting;
    {
        std::lock_guard guard(deferredLock_);
        waiting.swap(deferred_);
    }
    SessionView* view = view_.load();
    if (view == nullptr) {
        return;
    }
    for (const auto& deferred : waiting) {
        view->OnMainContext([deferred] {
            if (!deferred->ran) {
                deferred->ran = true;
                deferred->action();
            }
        });
    }
}

// The 500 ms timeout lets a Stop that came without a notify still end the wait. A finished
// start-up work wins over a stop, so the result is false only when the session stopped before the
// work ended.
bool InstallSession::WaitUntilPrepared() {
    std::unique_lock guard(answerLock_);
    while (!preparingDone_.load()) {
        answerChanged_.wait_for(guard, std::chrono::milliseconds(500));
        if (!preparingDone_.load() && stop_.load()) {
            return false;
        }
    }
    return true;
}

// A stop during PrepareDown ends the work before anything is shown; the worker still marks its end
// afterwards.
void InstallSession::PrepareWork() {
    manager_.PrepareDown();
    if (stop_.load()) {
        return;
    }
    const InstallerState state = manager_.State();
    const EffectiveValues effective = manager_.Effective();
    // The default folder is stored as the run's path when none was given. The folder shown is
    // computed from the snapshot taken before that update, so both name the same folder.
    if (state.run.installPath.empty()) {
        manager_.UpdateState(
            [&](InstallerState& current) { current.run.installPath = current.defaultInstallFolder; });
    }
    const std::u16string folder =
        state.run.installPath.empty() ? state.defaultInstallFolder : state.run.installPath;
    SessionView* view = view_.load();
    if (view == nullptr) {
        return;
    }
    // Waited for: the download work reads the language once this work is done, and in a resumed run or
    // the fork instance it is already waiting for that, so the narrowed list must be applied first. The
    // catalogue is the main context's: the list is narrowed there.
    auto shown = std::make_shared<bool>(false);
    view->OnMainContext(
        [this, folder, licenceUrl = effective.licenseUrl, languages = effective.languages, shown] {
            LanguageListModel list = NarrowLanguages(languages);
            Publish([&](SessionState& current) {
                ++current.prepared;
                current.licenceUrl = licenceUrl;
                current.languages = std::move(list);
                current.installFolder = folder;
            });
            // Set under answerLock_ for the same reason as the end mark in StartPreparing: the
            // wait below must not miss it.
            std::lock_guard guard(answerLock_);
            *shown = true;
            answerChanged_.notify_all();
        });
    {
        std::unique_lock guard(answerLock_);
        answerChanged_.wait(guard, [&] { return *shown || stop_.load(); });
        if (!*shown) {
            return;  // closing: the view drops that work once it is gone
        }
    }
    // Analytics start in the language that narrowing just made the catalogue's current one.
    StartAnalytics(catalogue_.CurrentLanguage());

    if (CompanionOfferApplies()) {
        LogInfo("show ext install.");
        const std::u16string offer = CompanionOfferText();
        if (!offer.empty()) {
            // The offer reaches the view only when it has a text, that is when the companion is
            // not installed already.
            view->OnMainContext(
                [this, offer] { Publish([&](SessionState& current) { current.companionOffer = offer; }); });
        }
    }

    // On a 32-bit system that the product refuses, the reply closes the run with kNo32BitSupport
    // whatever the user answered.
    if (!manager_.Is64BitSystem() && manager_.IsNotSupportX86()) {
        view->OnMainContext([this] {
            ReportPopView("not_support_x86");
            AskView(MessageQuestion(MessageKind::kWarning, u"install_error", u"not_support_x86", u""),
                    [this](Answer) {
                        LogInfo("not support x86, exit!");
                        RequestClose(CloseType::kNo32BitSupport);
                    });
        });
    }
}

// ---- The download work ------------------------------------------------------------------------------------

void InstallSession::StartDownloading() {
    std::lock_guard guard(workerLock_);
    // exchange checks and sets in one step, so two racing calls cannot both start a worker; the
    // flag is cleared when the work returns, so a Restart can start it again.
    if (stop_.load() || downloadRunning_.exchange(true)) {
        return;
    }
    if (downloadWorker_.joinable()) {
        downloadWorker_.join();
    }
    downloadWorker_ = StartThread([this] {
        DownloadWork();
        downloadRunning_.store(false);
    });
}

void InstallSession::DownloadWork() {
    LogInfo("KivWnd Download");
    // Whether the product was registered before this run is recorded as "1" or "0" before the
    // wait.
    statistics_.SetText("preinstalled",
                        IsProductRegistered(brand_, static_cast<std::uint32_t>(productId_)) ? u"1" : u"0");
    if (!WaitUntilPrepared()) {
        LogWarn("KivWnd Download, stop.");
        return;
    }
    LogInfo("KivWnd Download, call kiv mgr.");
    // From here a Restart may start the start-up work anew.
    PreparingTaken();
    SessionView* view = view_.load();
    if (view == nullptr) {
        return;
    }

    // The choice is persisted as "1" or empty, which the constructor of a later run reads back.
    if (CompanionOfferApplies()) {
        const bool wanted = companionWanted_.load();
        manager_.UpdateState([&](InstallerState& state) { state.run.agreeExtInstall = wanted ? u"1" : u""; });
    }

    const std::u16string language = catalogue_.CurrentLanguage();
    const std::u16string langCode = LangCatalog::GetLangCode(language);
    LogInfo("lang_name=[%s], lang_code=[%s]", WideToAnsi(language).c_str(), WideToAnsi(langCode).c_str());
    // A language other than the first one chosen restarts the analytics in that language and is
    // reported.
    if (language != LanguageAtStart()) {
        StartAnalytics(language);
        ReportLanguageChanged();
    }
    const InstallerState state = manager_.State();
    // The folder counts as changed unless it is the default, with or without a trailing slash.
    if (state.run.installPath != state.defaultInstallFolder &&
        state.run.installPath != state.defaultInstallFolder + u"/") {
        LogInfo("install folder changed 1.");
        ReportInstallationFolderChanged();
    }

    // The install parameters are built before any task starts; the kinds then start in the order
    // dot-net, dependent, product.
    manager_.BuildInstallPara({langCode});
    for (const std::int32_t kind : {kKindDotNet, kKindDependent, kKindProduct}) {
        manager_.StartDownTask(kind);
    }
    WriteRunConfig(manager_.State(), forkMode_);
    // The clock's fields belong to the main context, so it is started there.
    view->OnMainContext([this] { StartProgressClock(); });
    StartInstalling();
    // Called last: it holds this worker until the banner has loaded or the session stops.
    LoadBanner();
}

void InstallSession::LoadBanner() {
    SessionView* view = view_.load();
    const std::u16string bannerUrl = manager_.Effective().bannerUrl;
    LogInfo("KivWnd Download, banner url=[%s].", WideToAnsi(bannerUrl).c_str());
    // The value found now is the one written back once the banner has loaded.
    const std::uint32_t protocols = ReadUserDword(kInternetSettings, kSecureProtocols);
    bool protocolsChanged = false;
    // The configuration gives the banner address its time parameter even when the server named no
    // banner: an address that is only that parameter names no page, and the empty page that a browser
    // makes of it would cover the banner picture.
    if (!bannerUrl.empty() && bannerUrl.front() != u'?') {
        bannerFailed_.store(false);
        bannerLoaded_.store(false);
        // Only when neither bit is set are both added. The wait gives the setting up to 300 ms
        // before the page loads, and a stop cuts it short.
        if ((protocols & (kTls11 | kTls12)) == 0) {
            LogInfo("add support tls1.1 & tls1.2.");
            WriteUserDword(kInternetSettings, kSecureProtocols, protocols | kTls11 | kTls12);
            protocolsChanged = true;
            std::unique_lock guard(answerLock_);
            answerChanged_.wait_for(guard, std::chrono::milliseconds(300), [this] { return stop_.load(); });
        }
        view->OnMainContext([view, bannerUrl] { view->LoadBanner(bannerUrl); });
    } else {
        // With no banner both flags are set, so the wait below ends at once and BannerReady is
        // never called.
        bannerFailed_.store(true);
        bannerLoaded_.store(true);
    }

    std::unique_lock guard(answerLock_);
    answerChanged_.wait(guard, [this] { return bannerLoaded_.load() || stop_.load(); });
    // Reached without a loaded banner only when the session stopped; the worker then returns here.
    if (!bannerLoaded_.load()) {
        return;
    }
    guard.unlock();
    if (!bannerFailed_.load()) {
        view->OnMainContext([view] { view->BannerReady(); });
    }
    // Writes back the value read before the change.
    if (protocolsChanged) {
        WriteUserDword(kInternetSettings, kSecureProtocols, protocols);
        LogInfo("recover tls.");
    }
}

void InstallSession::OnBannerLoaded() {
    std::lock_guard guard(answerLock_);
    // Set under answerLock_ so that the banner wait in LoadBanner cannot miss the notify.
    bannerLoaded_.store(true);
    answerChanged_.notify_all();
}

void InstallSession::OnBannerFailed() {
    // Wakes no one: a failure counts only when it is reported before OnBannerLoaded.
    bannerFailed_.store(true);
}

// ---- Languages ------------------------------------------------------------------------------------------

LanguageListModel InstallSession::NarrowLanguages(const std::u16string& languages) {
    LanguageListModel list;
    // The earlier run's selection is passed in, and the filter's choice becomes the run's
    // selection.
    const std::u16string chosen =
        FilterLanglist(catalogue_, languages, manager_.State().run.selectLang, list);
    manager_.UpdateState([&](InstallerState& state) { state.run.selectLang = chosen; });
    std::lock_guard guard(languageLock_);
    // Only the first non-empty choice is kept; DownloadWork compares the final language against
    // it.
    if (languageAtStart_.empty()) {
        languageAtStart_ = chosen;
    }
    return list;
}

std::u16string InstallSession::LanguageAtStart() const {
    std::lock_guard guard(languageLock_);
    return languageAtStart_;
}

void InstallSession::StartAnalytics(const std::u16string& language) const {
    const InstallerState state = manager_.State();
    // The product fields and the language code are set before the analytics are initialised; this
    // runs again when the language changes.
    SetAnalyticsProductInfo({WideToUtf8(state.product.productId), WideToUtf8(state.server.version),
                             WideToUtf8(state.product.channel), WideToUtf8(state.product.productBrand),
                             WideToUtf8(LangCatalog::GetLangCode(language))});
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
}

bool InstallSession::CompanionOfferApplies() const {
    // The companion is the dependent that the fork instance installs; the fork instance offers nothing.
    return !forkMode_ && manager_.HasForkDependents();
}

std::u16string InstallSession::CompanionOfferText() const {
    if (!CompanionOfferApplies() || IsCompanionInstalled()) {
        return {};
    }
    return catalogue_.GetText(u"Lbl_Install_Orb");
}

void InstallSession::StartInstalling() {
    std::lock_guard guard(workerLock_);
    // A finished install worker stays joinable until JoinWorkers, so this starts at most one per
    // session.
    if (installWorker_.joinable() || stop_.load()) {
        return;
    }
    LogInfo("KivWnd Download, create install thread.");
    installWorker_ = StartThread([this] { InstallWork(); });
}

void InstallSession::InstallWork() {
    while (!stop_.load()) {
        // failureShown_ is set on the main context by LastRetryFailed, which ends the rounds once
        // the failure page shows.
        if (failureShown_.load()) {
            break;
        }
        // && stops at the first installer that is not done, so a kind is tried only after the
        // kinds before it returned true in this round.
        if (manager_.InstallTask(kKindDotNet) && manager_.InstallTask(kKindDependent) &&
            manager_.InstallTask(kKindProduct)) {
            LogInfo("KivWnd Install success.");
            if (!forkMode_) {
                // Outside the fork instance, the run configuration file is deleted once every
                // installer has succeeded.
                const std::string runConfig = WideToUtf8(manager_.State().runConfigPath);
                if (!runConfig.empty()) {
                    std::remove(runConfig.c_str());
                }
            }
            if (SessionView* view = view_.load(); view != nullptr) {
                view->OnMainContext([this] { OnInstallSucceeded(); });
            }
            break;
        }
        // The retries that GrantRetry queued since the last round are applied before the pause.
        for (const std::int32_t id : TakeRetries()) {
            LogWarn("KivWnd Install, retry down task, task_id=[%d]", id);
            manager_.RetryTask(id);
        }
        std::unique_lock guard(answerLock_);
        // One round a second; Stop cuts the pause short.
        answerChanged_.wait_for(guard, std::chrono::milliseconds(1000), [this] { return stop_.load(); });
    }
    // However the rounds end, the progress clock is stopped on the main context.
    if (SessionView* view = view_.load(); view != nullptr) {
        view->OnMainContext([this] { StopProgressClock(); });
    }
}

void InstallSession::Stop() {
    stop_.store(true);
    // Notifying under the lock makes sure no waiter is between its check and its wait when stop_
    // changes.
    std::lock_guard guard(answerLock_);
    answerChanged_.notify_all();
}

void InstallSession::SetCloseType(CloseType type) {
    statistics_.SetNumber("closetype", CloseTypeNumber(type));
}

void InstallSession::RequestClose(CloseType type) {
    // Only the first caller names the close type; every caller still asks the view to end the run.
    if (!closeDecided_.exchange(true)) {
        SetCloseType(type);
    }
    if (SessionView* view = view_.load(); view != nullptr) {
        view->EndRun();
    }
}

int InstallSession::RetryCount() const {
    std::lock_guard guard(retryLock_);
    return retryCount_;
}

std::vector<std::int32_t> InstallSession::TakeRetries() {
    std::vector<std::int32_t> retries;
    std::lock_guard guard(retryLock_);
    // Swapping empties the list, but retryCount_ stays, so a spent budget stays spent.
    retries.swap(retryList_);
    return retries;
}

Answer InstallSession::AskAndWait(const SessionQuestion& question) {
    SessionView* view = view_.load();
    // Without a view, or once stopped, nobody is asked and the answer is kClosed.
    if (view == nullptr || stop_.load()) {
        return Answer::kClosed;
    }
    struct Reply {
        std::optional<Answer> answer;
    };
    // Shared with the posted reply, which may run after this wait has ended on a stop.
    auto reply = std::make_shared<Reply>();
    view->OnMainContext([this, question, reply] {
        AskView(question, [this, reply](Answer answer) {
            std::lock_guard guard(answerLock_);
            reply->answer = answer;
            answerChanged_.notify_all();
        });
    });
    std::unique_lock guard(answerLock_);
    // The main context may be closing, and so waiting for this very thread: Stop ends the wait, whatever
    // the answer would have been.
    answerChanged_.wait(guard, [&] { return reply->answer.has_value() || stop_.load(); });
    // A stop without an answer gives kClosed.
    return reply->answer.value_or(Answer::kClosed);
}

void InstallSession::OnInstallerProgress(int percent) {
    // Reports outside 0 to 100 are ignored and the last valid one stays.
    if (percent >= 0 && percent <= 100) {
        installerProgress_.store(percent);
    }
}

void InstallSession::StartProgressClock() {
    // The flag keeps a second call from starting a second chain of ticks.
    if (clockRunning_ || stop_.load()) {
        return;
    }
    clockRunning_ = true;
    ScheduleProgressClock();
}

void InstallSession::StopProgressClock() {
    clockRunning_ = false;
    // Raising the generation makes any tick already scheduled return unrun: after a stop and a
    // restart within a second, the old tick carries generation 0 against 1 and ends, and only the
    // new chain goes on.
    ++clockGeneration_;
}

void InstallSession::ScheduleProgressClock() {
    SessionView* view = view_.load();
    if (view == nullptr) {
        return;
    }
    // Each tick schedules the next one, so the clock runs until it is stopped, the view is gone or
    // the session stops.
    view->OnMainContextAfter(kProgressClock, [this, generation = clockGeneration_] {
        if (!clockRunning_ || generation != clockGeneration_ || stop_.load()) {
            return;
        }
        ProgressClockTick();
        ScheduleProgressClock();
    });
}

void InstallSession::ProgressClockTick() {
    // An open question holds the simulated installation's growth.
    const ProgressState progress = Tick(questionsOpen_ > 0);
    Publish([&](SessionState& state) {
        ++state.ticks;
        state.progress = progress;
        state.progressTexts = ProgressTextsOf(catalogue_, progress);
    });
}

void InstallSession::Publish(const std::function<void(SessionState&)>& change) {
    // The whole state is pushed, and the view draws only what differs.
    change(state_);
    if (SessionView* view = view_.load(); view != nullptr) {
        view->StateChanged(state_);
    }
}

void InstallSession::SetPage(KivPage page) {
    page_.store(page);
    Publish([page](SessionState& state) { state.page = page; });
}

ProgressState InstallSession::Tick(bool boxOpen) {
    const float bonus = NextInstallBonus(installBonus_.load(), downloadPercent_.load(), boxOpen,
                                         manager_.Effective().installSeconds);
    installBonus_.store(bonus);
    ProgressState state;
    state.shown = ::ShownPercent(downloadPercent_.load(), bonus);
    shownPercent_.store(state.shown);
    // highest only rises, so the bar never goes back even when shown falls.
    state.highest = std::max(highestShown_.load(), state.shown);
    highestShown_.store(state.highest);
    state.installing = state.shown >= 90;
    const int installerProgress = installerProgress_.load();
    if (state.installing && installerProgress > 0) {
        // The installer's own 100 is not yet the end: the run is done when every installer has ended
        // well, which the finish page shows.
        state.installerPercent = std::min(installerProgress / 10 + 90, ProgressState::kDonePercent - 1);
        LogInfo("transfer install progress = %d", state.installerPercent);
    }
    state.remainingSeconds = RemainingSeconds(manager_.PackageSize(), state.shown);
    return state;
}

// ---- The manager's notifications
// ---------------------------------------------------------------------------

void InstallSession::OnDownloadProgress(std::int64_t totalBytes, std::int64_t doneBytes, int taskCount,
                                        int activeCount) {
    // A negative percent means no figure yet, and the report is skipped.
    const int percent = ::DownloadPercent(totalBytes, doneBytes, taskCount, activeCount);
    if (percent < 0) {
        return;
    }
    downloadPercent_.store(percent);
    statistics_.SetNumber("downgrogress", static_cast<std::uint32_t>(percent));
}

bool InstallSession::GrantRetry(std::int32_t taskId, bool install) {
    // One budget of kRetryBudget grants is shared by download and install failures: after 8 grants
    // of either kind, the ninth failure returns false.
    std::lock_guard guard(retryLock_);
    if (retryCount_ >= kRetryBudget) {
        return false;
    }
    retryList_.push_back(taskId);
    ++retryCount_;
    if (install) {
        manager_.CountInstallRetry(taskId);
        LogInfo("KivWnd OnInstall, retry=[%d].", retryCount_);
    } else {
        manager_.CountDownloadRetry(taskId);
        LogInfo("KivWnd OnFinished, retry=[%d].", retryCount_);
        statistics_.AddRemark(u"retry", Utf8ToWide(std::to_string(retryCount_)), false);
    }
    return true;
}

void InstallSession::OnFinished(const PackageTask& task, int code) {
    LogInfo("KivWnd OnFinished, result=[%d].", code);
    // A cancelled task closes the run only when it is the product itself; other kinds'
    // cancellations are ignored.
    if (code == kResultOk) {
        return;
    }
    if (code == kResultCancelled) {
        if (task.kind == kKindProduct) {
            LogInfo("user cancel download, close.");
            RequestClose(CloseType::kDownloadCancelled);
        }
        return;
    }
    if (code == kResultDiskFull) {
        // Moving a task to another folder still spends a retry, which then restarts the task
        // there.
        DiskFullWhileDownloading(task);
    }
    if (GrantRetry(task.productId, false)) {
        return;
    }
    // Once the budget is spent, an armed tray exit closes the run silently instead of showing the
    // failure.
    if (trayExitArmed_.load()) {
        LogInfo("KivWnd OnFinished, tray exit.");
        RequestClose(CloseType::kTrayExit);
        return;
    }
    LogWarn("KivWnd OnFinished, last retry failed!");
    // The duration is 0 when the end time is not after the start; attempts count the first try
    // too.
    const std::int64_t duration =
        task.downloadEnd > task.downloadStart ? task.downloadEnd - task.downloadStart : 0;
    ReportDownloaderDownload(KindName(task.kind), "finish", UrlHost(task.url),
                             statistics_.Get("resumedown") == "1" ? 1 : 0, task.downloadAttempts + 1,
                             static_cast<int>(task.speed), static_cast<int>(duration), task.downloadError);
    LastRetryFailed();
}

void InstallSession::DiskFullWhileDownloading(const PackageTask& task) {
    // The package's whole size is asked for; a folder found moves only this task.
    const std::u16string folder = services_.autoSelectFolder(manager_.PackageSize());
    if (!folder.empty()) {
        LogInfo("downloading, change save folder=[%s].", WideToAnsi(folder).c_str());
        manager_.SetTaskFolder(task.productId, folder);
        return;
    }
    // The fork instance asks no question and leaves the failure to the retries.
    if (forkMode_) {
        return;
    }
    LogInfo("downing, show not enough disk space tip.");
    ReportPopView("install_error_disk_full");
    // This blocks the notifying thread until the user answers or the session stops; kFirst is the
    // clean-disk button.
    const Answer answer = AskAndWait(
        MessageQuestion(MessageKind::kWarning, u"install_error", u"not_enough_disk_space", u"clean_disk"));
    LogInfo("downloading, show not enough disk space tip, ret=[%d].", static_cast<int>(answer));
    if (answer != Answer::kFirst) {
        LogWarn("downloading, close not enough disk space tip.");
        ReportPopClick("install_error_disk_full", "close");
        return;
    }
    LogInfo("downloading, call clean_mgr.");
    ReportPopClick("install_error_disk_full", "clean_disk");
    // The result is logged as -1 when the tool is absent or reports nothing.
    const auto ran = services_.diskUsageTool ? services_.diskUsageTool(task.folder) : std::nullopt;
    LogInfo("downloading, call clean_mgr, ret=[%d].", ran.value_or(-1));
}

void InstallSession::LastRetryFailed() {
    // The fork instance has no failure page and closes the run instead.
    if (forkMode_) {
        RequestClose(CloseType::kRedownloadOrForkFailure);
        return;
    }
    if (SessionView* view = view_.load(); view != nullptr) {
        view->OnMainContext([this] {
            // Set on the main context together with the page, so the install worker's next round
            // ends.
            failureShown_.store(true);
            StopProgressClock();
            SetPage(KivPage::kFailure);
            ReportDownloaderErrorPop();
        });
    }
}

void InstallSession::OnInstall(const PackageTask& task, int result) {
    LogInfo("KivWnd OnInstall, code=[%d].", result);
    if (result == kResultOk) {
        return;
    }
    if (GrantRetry(task.productId, true)) {
        return;
    }
    if (trayExitArmed_.load()) {
        RequestClose(CloseType::kTrayExit);
        return;
    }
    // A failed installer that is not forced records its failure in the statistics and shows no
    // failure page.
    if (!task.forced) {
        statistics_.UpdateBindTask(task.productId,
                                   [&](BindTaskStat& record) { record.installFailure = result; });
        return;
    }
    LogWarn("KivWnd OnInstall, last retry failed!");
    const std::int64_t duration =
        task.installEnd > task.installStart ? task.installEnd - task.installStart : 0;
    // An installer's retry counts as an attempt of the task too.
    ReportDownloaderInstall(KindName(task.kind), "finish", task.downloadAttempts + 1, 0,
                            static_cast<int>(duration), result);
    LastRetryFailed();
}
