// The main window's three workers (start-up, download, install), the progress tick and the licence
// timer. Workers call the install manager on their own threads and hand every control change to the
// user-interface thread, in the order of their effects.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "install/kiv_mgr.h"
#include "platform/system_queries.h"
#include "skin/skin_ui.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_store.h"
#include "ui/catalog_format.h"
#include "ui/lang_catalog.h"
#include "ui/window/kiv_wnd.h"
#include "ui/window/progress_figures.h"
#include "ui/window/window_messages.h"

namespace {

// These are the per-user registry key and value that DownloadWork reads before the banner loads.
constexpr char16_t kInternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char16_t kSecureProtocols[] = u"SecureProtocols";
// These bits are ORed into SecureProtocols only when neither is set. The saved value is written
// back once the banner has loaded.
constexpr std::uint32_t kTls11 = 0x200;
constexpr std::uint32_t kTls12 = 0x800;

// This works from a snapshot of the manager's state. The product information, including the code
// of the given language, is set before InitAnalytics runs.
void InitAnalyticsFor(const KivMgr& manager, const std::u16string& language) {
    const InstallerState state = manager.State();
    SetAnalyticsProductInfo({WideToUtf8(state.product.productId), WideToUtf8(state.server.version),
                             WideToUtf8(state.product.channel), WideToUtf8(state.product.productBrand),
                             WideToUtf8(LangCatalog::GetLangCode(language))});
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
}

}  // namespace

// Posted work is guarded by alive_, so it is skipped once the window is dead. With no Ui() it is
// dropped.
void KivWnd::OnUi(std::function<void()> work) {
    if (Ui() == nullptr) {
        return;
    }
    Ui()->PostToUiThread([alive = alive_, work = std::move(work)] {
        if (*alive) {
            work();
        }
    });
}

// The answer lives in a shared_ptr, so the posted closure can still write it after this thread has
// stopped waiting. The wait checks every 20 ms. The result is empty only when the stop flag ends
// the wait before the user-interface thread has answered.
std::optional<int> KivWnd::AskUi(std::function<int()> work) {
    struct Answer {
        std::mutex lock;
        std::condition_variable ready;
        std::optional<int> value;
    };
    auto answer = std::make_shared<Answer>();
    OnUi([answer, work = std::move(work)] {
        const int value = work();
        std::lock_guard guard(answer->lock);
        answer->value = value;
        answer->ready.notify_all();
    });
    std::unique_lock guard(answer->lock);
    // The user-interface thread may be closing, and so waiting for this very thread: the stop flag ends
    // the wait, whatever the answer would have been.
    while (!answer->value && !stop_.load()) {
        answer->ready.wait_for(guard, std::chrono::milliseconds(20));
    }
    return answer->value;
}

// Notifying under waitLock_ keeps the wake from landing between a waiter's check of its flag and
// its wait.
void KivWnd::WakeWaiters() {
    std::lock_guard guard(waitLock_);
    waitChanged_.notify_all();
}

void KivWnd::JoinWorkers() {
    // The download worker starts the install worker, so it ends first.
    for (std::thread* worker : {&startupWorker_, &downloadWorker_, &installWorker_}) {
        // A thread that was never started, or was already joined, is skipped.
        if (worker->joinable()) {
            worker->join();
        }
    }
}

// This runs on the user-interface thread through AskUi. FilterLanglist narrows the list and
// returns the chosen language, which is stored back into the run state. languageAtStart_ keeps
// only the first choice, and DownloadWork compares the current language against it to report a
// change.
void KivWnd::FillLanguages(const std::u16string& languages) {
    std::u16string selectLang = manager_.State().run.selectLang;
    LanguageListModel list;
    const std::u16string chosen = FilterLanglist(catalogue_, languages, selectLang, list);
    manager_.UpdateState([&](InstallerState& state) { state.run.selectLang = chosen; });
    if (languageAtStart_.empty()) {
        languageAtStart_ = chosen;
    }
    auto* combo = FindControl<ComboControl>(u"cmb_language");
    if (combo == nullptr) {
        return;
    }
    combo->RemoveAll();
    for (const auto& entry : list.entries) {
        auto item = std::make_unique<ListLabelElement>();
        item->SetText(entry);
        combo->Add(std::move(item));
    }
    if (list.selected >= 0) {
        combo->SelectItem(list.selected);
    }
    combo->SetDropBoxSize({combo->GetWidth(), combo->GetCount() * LanguageListModel::kEntryHeight + 2});
    combo->SetSelectedItemBkColor(0xFF1398F0);
    combo->SetHotItemBkColor(0xFFAFDCFA);
}

// ---- Start-up worker -------------------------------------------------------------------------------------

void KivWnd::StartStartupWorker() {
    // startupRecorded_ blocks a second start until DownloadWork clears it. A finished earlier
    // thread is joined before the handle is reassigned, since assigning to a joinable std::thread
    // terminates the program.
    if (startupRecorded_.load()) {
        return;
    }
    if (startupWorker_.joinable()) {
        startupWorker_.join();
    }
    startupDone_.store(false);
    startupRecorded_.store(true);
    // prepared_ and startupDone_ are set only after StartupWork returns, and the waiters are woken
    // last. DownloadWork therefore never sees startupDone_ without the prepared values.
    startupWorker_ = StartThread([this] {
        StartupWork();
        prepared_.store(true);
        startupDone_.store(true);
        WakeWaiters();
    });
}

// A stop during PrepareDown skips everything else. The folder shown in the window is taken from
// the same snapshot as the check above, so an empty install path shows the default folder that was
// just stored.
void KivWnd::StartupWork() {
    manager_.PrepareDown();
    if (stop_.load()) {
        return;
    }
    const InstallerState state = manager_.State();
    const EffectiveValues effective = manager_.Effective();
    if (state.run.installPath.empty()) {
        manager_.UpdateState(
            [&](InstallerState& current) { current.run.installPath = current.defaultInstallFolder; });
    }
    const std::u16string folder =
        state.run.installPath.empty() ? state.defaultInstallFolder : state.run.installPath;
    // Waited for: the download worker reads the language once this worker is done, and in a resumed run
    // or the fork instance it is already waiting for that, so the narrowed list must be applied first.
    AskUi([this, effective, folder] {
        if (auto* licence = FindControl<BrowserControl>(u"web_license"); licence != nullptr) {
            licence->SetHomePage(effective.licenseUrl);
        }
        SetControlText(u"edit_install_dir", folder);
        FillLanguages(effective.languages);
        return 0;
    });
    InitAnalyticsFor(manager_, catalogue_.CurrentLanguage());

    // The offer text is set on the user-interface thread. The strip grows only if the plain
    // settings strip is open at that moment.
    if (CompanionOfferApplies()) {
        LogInfo("show ext install.");
        const std::u16string offer = CompanionOfferText();
        if (!offer.empty()) {
            OnUi([this, offer] {
                SetControlText(u"cbx_ext_install", offer);
                if (height_ == kSettingsHeight) {
                    Fold(1);
                }
            });
        }
    }

    // A 32-bit system with a package that does not support x86 gets an error box. Once the box
    // returns, the window closes with code 12.
    if (!services_.is64BitSystem() && manager_.IsNotSupportX86()) {
        OnUi([this] {
            ReportPopView("not_support_x86");
            ShowMessage(1, catalogue_.GetText(u"install_error"), catalogue_.GetText(u"not_support_x86"), u"",
                        u"");
            LogInfo("not support x86, exit!");
            RequestClose(12);
        });
    }
}

// ---- Download worker -------------------------------------------------------------------------------------

void KivWnd::StartDownloadWorker() {
    // exchange lets only one download worker run at a time. A later call while one is running
    // returns at once.
    if (downloadRunning_.exchange(true)) {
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

// The worker waits for the start-up worker in 500 ms slices. A stop ends the wait only while
// start-up is still unfinished; if start-up finishes at the same moment, the download goes ahead.
void KivWnd::DownloadWork() {
    LogInfo("KivWnd Download");
    statistics_.SetText("preinstalled",
                        IsProductRegistered(brand_, static_cast<std::uint32_t>(productId_)) ? u"1" : u"0");
    {
        std::unique_lock guard(waitLock_);
        while (!startupDone_.load()) {
            waitChanged_.wait_for(guard, std::chrono::milliseconds(500));
            if (!startupDone_.load() && stop_.load()) {
                LogWarn("KivWnd Download, stop.");
                return;
            }
        }
    }
    LogInfo("KivWnd Download, call kiv mgr.");
    // Clearing this flag lets StartStartupWorker run again.
    startupRecorded_.store(false);

    if (CompanionOfferApplies()) {
        const auto ticked = AskUi([this] {
            auto* box = FindControl<CheckBoxControl>(u"cbx_ext_install");
            return box != nullptr && box->IsTicked() ? 1 : 0;
        });
        // An empty answer means the stop flag ended AskUi's wait, so the worker returns without
        // starting any download.
        if (!ticked) {
            return;
        }
        manager_.UpdateState(
            [&](InstallerState& state) { state.run.agreeExtInstall = *ticked == 1 ? u"1" : u""; });
    }

    const std::u16string language = catalogue_.CurrentLanguage();
    const std::u16string langCode = LangCatalog::GetLangCode(language);
    LogInfo("lang_name=[%s], lang_code=[%s]", WideToAnsi(language).c_str(), WideToAnsi(langCode).c_str());
    // A language changed since start-up re-initialises analytics with the new language code and
    // reports the change.
    if (language != languageAtStart_) {
        InitAnalyticsFor(manager_, language);
        ReportLanguageChanged();
    }
    const InstallerState state = manager_.State();
    // A trailing slash does not count as a change: a default of "C:/X" and an install path of
    // "C:/X/" report nothing.
    if (state.run.installPath != state.defaultInstallFolder &&
        state.run.installPath != state.defaultInstallFolder + u"/") {
        LogInfo("install folder changed 1.");
        ReportInstallationFolderChanged();
    }

    manager_.BuildInstallPara({langCode});
    // Tasks start in the same order as InstallWork installs them: .NET, then dependencies, then
    // the product.
    for (const std::int32_t kind : {kKindDotNet, kKindDependent, kKindProduct}) {
        manager_.StartDownTask(kind);
    }
    WriteRunConfig(manager_.State(), forkMode_);
    OnUi([this] { StartTimer(FindControl(u"progress_download"), kProgressTimer, 1000); });
    // Only one install worker is created per window; later download runs rely on the one already
    // running.
    if (!installWorker_.joinable()) {
        LogInfo("KivWnd Download, create install thread.");
        installWorker_ = StartThread([this] { InstallWork(); });
    }

    const std::u16string bannerUrl = manager_.Effective().bannerUrl;
    LogInfo("KivWnd Download, banner url=[%s].", WideToAnsi(bannerUrl).c_str());
    const std::uint32_t protocols = ReadUserDword(kInternetSettings, kSecureProtocols);
    bool protocolsChanged = false;
    // The configuration gives the banner address its time parameter even when the server named no
    // banner: an address that is only that parameter names no page, and the empty page that a browser
    // makes of it would cover the banner picture.
    if (!bannerUrl.empty() && bannerUrl.front() != u'?') {
        bannerFailed_.store(false);
        bannerLoaded_.store(false);
        // The protocol bits are added only when neither TLS bit is set. The 300 ms pause before
        // navigating ends early on a stop.
        if ((protocols & (kTls11 | kTls12)) == 0) {
            LogInfo("add support tls1.1 & tls1.2.");
            WriteUserDword(kInternetSettings, kSecureProtocols, protocols | kTls11 | kTls12);
            protocolsChanged = true;
            std::unique_lock guard(waitLock_);
            waitChanged_.wait_for(guard, std::chrono::milliseconds(300), [this] { return stop_.load(); });
        }
        OnUi([this, bannerUrl] {
            if (auto* banner = FindControl<BrowserControl>(u"web_banner"); banner != nullptr) {
                banner->SetHomePage(bannerUrl);
                banner->Navigate(bannerUrl);
            }
        });
    } else {
        bannerFailed_.store(true);
        bannerLoaded_.store(true);
    }

    // The worker polls every 10 ms until the banner is loaded, or has been marked failed, or a
    // stop is requested. Restoring the protocols happens only on the loaded path.
    std::unique_lock guard(waitLock_);
    while (!stop_.load()) {
        if (bannerLoaded_.load()) {
            if (page_.load() == KivPage::kProgress && !bannerFailed_.load()) {
                // Shown first, then the page is called: both go through the one queue, in this order.
                OnUi([this] { SetShown(u"web_banner", true); });
                PostWindowMessage(kMsgBannerLoaded);
            }
            if (protocolsChanged) {
                WriteUserDword(kInternetSettings, kSecureProtocols, protocols);
                LogInfo("recover tls.");
            }
            return;
        }
        waitChanged_.wait_for(guard, std::chrono::milliseconds(10));
    }
}

// ---- Install worker --------------------------------------------------------------------------------------

void KivWnd::InstallWork() {
    // Each pass tries the installers in order. Because of &&, a failed .NET install skips the
    // dependent and product installs for that pass. On success the run configuration file is
    // deleted, except in fork mode, and the success message is posted. Otherwise the queued
    // retries are taken under retryLock_ and requeued, and the worker waits one second or until a
    // stop.
    while (!stop_.load()) {
        if (page_.load() == KivPage::kFailure) {
            break;
        }
        if (manager_.InstallTask(kKindDotNet) && manager_.InstallTask(kKindDependent) &&
            manager_.InstallTask(kKindProduct)) {
            LogInfo("KivWnd Install success.");
            if (!forkMode_) {
                const std::string runConfig = WideToUtf8(manager_.State().runConfigPath);
                if (!runConfig.empty()) {
                    std::remove(runConfig.c_str());
                }
            }
            PostWindowMessage(kMsgInstallSucceeded);
            break;
        }
        std::vector<std::int32_t> retries;
        {
            std::lock_guard guard(retryLock_);
            retries.swap(retryList_);
        }
        for (const std::int32_t id : retries) {
            LogWarn("KivWnd Install, retry down task, task_id=[%d]", id);
            manager_.RetryTask(id);
        }
        std::unique_lock guard(waitLock_);
        waitChanged_.wait_for(guard, std::chrono::milliseconds(1000), [this] { return stop_.load(); });
    }
    // The progress timer stops however the loop ended: success, the failure page or a stop.
    OnUi([this] { StopTimer(FindControl(u"progress_download"), kProgressTimer); });
}

// ---- Progress
// ----------------------------------------------------------------------------------------------

void KivWnd::ProgressTick() {
    // This runs on the user-interface thread, driven by the one-second timer. highestShown_ only
    // ever grows, so the bar and the percent label never move backwards even when the estimate
    // falls.
    const int downloadPercent = downloadPercent_.load();
    installBonus_ = NextInstallBonus(installBonus_, downloadPercent, modalOpen_.load(),
                                     manager_.Effective().installSeconds);
    const int shown = ShownPercent(downloadPercent, installBonus_);
    shownPercent_.store(shown);
    const int highest = std::max(highestShown_.load(), shown);
    highestShown_.store(highest);

    auto* bar = FindControl<ProgressControl>(u"progress_download");
    if (bar != nullptr) {
        bar->SetValue(highest);
    }
    // From 90 percent shown, the run counts as installing, which changes the tip texts.
    const bool installing = shown >= 90;
    SetControlText(u"lbl_progress_tip",
                   catalogue_.GetText(installing ? u"installing_tip" : u"downloading_tip"));
    SetControlText(u"lbl_progress_value", Utf8ToWide(std::to_string(highest)) + u"%");
    const int installerProgress = installerProgress_.load();
    // A positive installer progress overrides the label and the bar. For example, 45 gives 45 / 10
    // + 90 = 94, capped at kDonePercent - 1.
    if (installing && installerProgress > 0) {
        // The installer's own 100 is not yet the end: the run is done when every installer has ended
        // well, which the finish page shows.
        const int value = std::min(installerProgress / 10 + 90, kDonePercent - 1);
        LogInfo("transfer install progress = %d", value);
        SetControlText(u"lbl_progress_value", Utf8ToWide(std::to_string(value)) + u"%");
        if (bar != nullptr) {
            bar->SetValue(value);
        }
    }

    // The remaining seconds are split into minutes and seconds: 125 gives 2 and 5. The formatted
    // tip is limited to 127 characters.
    const int remaining = RemainingSeconds(manager_.PackageSize(), shown);
    const std::u16string format =
        catalogue_.GetText(installing ? u"new_install_time_tip" : u"new_download_time_tip");
    SetShown(u"lbl_wait_for_time_tip", false);
    SetControlText(
        u"lbl_progress_tip",
        FormatCatalogText(
            format, {static_cast<long long>(remaining / 60), static_cast<long long>(remaining % 60)}, 127));
    Desktop().SetTaskbarProgress(*this, TaskbarState::kNormal, highest);
    const std::u16string tip =
        FormatCatalogText(trayTips_[1], {productName_, static_cast<long long>(shown), u"%"});
    // The tray tip is updated only while the icon is shown, and is cut to 127 characters.
    if (trayShown_) {
        Desktop().SetTrayTip(kTrayIconId, tip.substr(0, 127));
    }
}

// This is a one-shot timer: it reloads the licence view from the product's licence address and
// then stops itself, even when the view is missing.
void KivWnd::OnLicenceTimer() {
    auto* licence = FindControl<BrowserControl>(u"web_license");
    if (licence != nullptr) {
        licence->SetHomePage(manager_.State().product.urlLicense);
        licence->Refresh();
    }
    StopTimer(licence, kLicenceTimer);
}
