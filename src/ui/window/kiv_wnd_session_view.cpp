// What the main window shows of its install session: the session's work handed to the user-interface
// thread, its questions in the window's message box, the start page's prepared values, the companion's
// offer, the progress display on each tick of the session's clock, the banner, the finish and failure
// pages; and the licence timer.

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

void KivWnd::EndRun() {
    PostWindowMessage(kMsgClose);
}

void KivWnd::Ask(const SessionQuestion& question, std::function<void(Answer)> reply) {
    const auto text = [this](const std::u16string& item) {
        return item.empty() ? std::u16string() : catalogue_.GetText(item);
    };
    const int answer = ShowMessage(static_cast<int>(question.kind), text(question.title), text(question.text),
                                   text(question.firstButton), text(question.secondButton));
    reply(static_cast<Answer>(answer));
}

void KivWnd::InstallSucceeded() {
    PostWindowMessage(kMsgInstallSucceeded);
}

void KivWnd::InstallingEnded() {
    StopTimer(FindControl(u"progress_download"), kProgressTimer);
}

void KivWnd::ShowPrepared(const StartPage& page) {
    if (auto* licence = FindControl<BrowserControl>(u"web_license"); licence != nullptr) {
        licence->SetHomePage(page.licenceUrl);
    }
    SetControlText(u"edit_install_dir", page.installFolder);
    ShowLanguages(page.languages);
}

void KivWnd::OfferCompanion(const std::u16string& offer) {
    SetControlText(u"cbx_ext_install", offer);
    if (height_ == kSettingsHeight) {
        Fold(1);
    }
}

void KivWnd::ShowLastFailure() {
    RemoveTrayIcon();
    ShowWindow(true);
    CenterWindow();
    ShowFailurePage();
    Desktop().SetTaskbarProgress(*this, TaskbarState::kError, session_.HighestShown());
}

bool KivWnd::CompanionTicked() {
    auto* box = FindControl<CheckBoxControl>(u"cbx_ext_install");
    return box != nullptr && box->IsTicked();
}

void KivWnd::ProgressStarted() {
    StartTimer(FindControl(u"progress_download"), kProgressTimer, 1000);
}

void KivWnd::LoadBanner(const std::u16string& url) {
    if (auto* banner = FindControl<BrowserControl>(u"web_banner"); banner != nullptr) {
        banner->SetHomePage(url);
        banner->Navigate(url);
    }
}

void KivWnd::BannerReady() {
    if (page_.load() == KivPage::kProgress) {
        // Shown first, then the page is called: the call goes through the queue, after this.
        SetShown(u"web_banner", true);
        PostWindowMessage(kMsgBannerLoaded);
    }
}

void KivWnd::OnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    if (Ui() == nullptr) {
        return;
    }
    Ui()->PostToUiThreadAfter(delay, [alive = alive_, work = std::move(work)] {
        if (*alive) {
            work();
        }
    });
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
