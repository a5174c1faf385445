// The main window's three workers (start-up, download, install), the progress tick and the licence
// timer. Workers call the install manager on their own threads and hand every control change to the
// user-interface thread, in the order of their effects.
#include <chrono>
#include <cmath>

#include "catalog/catalog_format.h"
#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "install/kiv_mgr.h"
#include "platform/system_queries.h"
#include "skin/skin_ui.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_store.h"
#include "ui/window/kiv_wnd.h"
#include "ui/window/window_messages.h"

namespace {

constexpr char16_t kInternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char16_t kSecureProtocols[] = u"SecureProtocols";
constexpr std::uint32_t kTls11 = 0x200;
constexpr std::uint32_t kTls12 = 0x800;

}  // namespace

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

std::optional<int> KivWnd::AskUi(std::function<int()> work) {
    struct Result {
        std::mutex lock;
        std::condition_variable ready;
        std::optional<int> value;
    };
    auto answer = std::make_shared<Result>();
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

void KivWnd::WakeWaiters() {
    std::lock_guard guard(waitLock_);
    waitChanged_.notify_all();
}

void KivWnd::JoinWorkers() {
    if (downloadWorker_.joinable()) {
        downloadWorker_.join();
    }
}

void KivWnd::ShowLanguages(const LanguageListModel& list) {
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

// ---- Download worker -------------------------------------------------------------------------------------

void KivWnd::StartDownloadWorker() {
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

void KivWnd::DownloadWork() {
    LogInfo("KivWnd Download");
    statistics_.SetText("preinstalled",
                        IsProductRegistered(brand_, static_cast<std::uint32_t>(productId_)) ? u"1" : u"0");
    if (!session_.WaitUntilPrepared()) {
        LogWarn("KivWnd Download, stop.");
        return;
    }
    LogInfo("KivWnd Download, call kiv mgr.");
    session_.PreparingTaken();

    if (session_.CompanionOfferApplies()) {
        const auto ticked = AskUi([this] {
            auto* box = FindControl<CheckBoxControl>(u"cbx_ext_install");
            return box != nullptr && box->IsTicked() ? 1 : 0;
        });
        if (!ticked) {
            return;
        }
        manager_.UpdateState(
            [&](InstallerState& state) { state.run.agreeExtInstall = *ticked == 1 ? u"1" : u""; });
    }

    const std::u16string language = catalogue_.CurrentLanguage();
    const std::u16string langCode = LangCatalog::GetLangCode(language);
    LogInfo("lang_name=[%s], lang_code=[%s]", WideToAnsi(language).c_str(), WideToAnsi(langCode).c_str());
    if (language != session_.LanguageAtStart()) {
        session_.StartAnalytics(language);
        ReportLanguageChanged();
    }
    const InstallerState state = manager_.State();
    if (state.run.installPath != state.defaultInstallFolder &&
        state.run.installPath != state.defaultInstallFolder + u"/") {
        LogInfo("install folder changed 1.");
        ReportInstallationFolderChanged();
    }

    manager_.BuildInstallPara({langCode});
    for (const std::int32_t kind : {kKindDotNet, kKindDependent, kKindProduct}) {
        manager_.StartDownTask(kind);
    }
    WriteRunConfig(manager_.State(), forkMode_);
    OnUi([this] { StartTimer(FindControl(u"progress_download"), kProgressTimer, 1000); });
    session_.StartInstalling();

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

// ---- Progress
// ----------------------------------------------------------------------------------------------

void KivWnd::ProgressTick() {
    const ProgressState progress = session_.Tick(modalOpen_.load());
    auto* bar = FindControl<ProgressControl>(u"progress_download");
    if (bar != nullptr) {
        bar->SetValue(progress.highest);
    }
    SetControlText(u"lbl_progress_tip",
                   catalogue_.GetText(progress.installing ? u"installing_tip" : u"downloading_tip"));
    SetControlText(u"lbl_progress_value", Utf8ToWide(std::to_string(progress.highest)) + u"%");
    if (progress.installerPercent > 0) {
        SetControlText(u"lbl_progress_value", Utf8ToWide(std::to_string(progress.installerPercent)) + u"%");
        if (bar != nullptr) {
            bar->SetValue(progress.installerPercent);
        }
    }

    const int remaining = progress.remainingSeconds;
    const std::u16string format =
        catalogue_.GetText(progress.installing ? u"new_install_time_tip" : u"new_download_time_tip");
    SetShown(u"lbl_wait_for_time_tip", false);
    SetControlText(
        u"lbl_progress_tip",
        FormatCatalogText(
            format, {static_cast<long long>(remaining / 60), static_cast<long long>(remaining % 60)}, 127));
    Desktop().SetTaskbarProgress(*this, TaskbarState::kNormal, progress.highest);
    const std::u16string tip =
        FormatCatalogText(trayTips_[1], {productName_, static_cast<long long>(progress.shown), u"%"});
    if (trayShown_) {
        Desktop().SetTrayTip(kTrayIconId, tip.substr(0, 127));
    }
}

void KivWnd::OnLicenceTimer() {
    auto* licence = FindControl<BrowserControl>(u"web_license");
    if (licence != nullptr) {
        licence->SetHomePage(manager_.State().product.urlLicense);
        licence->Refresh();
    }
    StopTimer(licence, kLicenceTimer);
}
