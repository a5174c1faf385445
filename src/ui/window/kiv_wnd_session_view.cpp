// What the main window shows of its install session: the session's work handed to the user-interface
// thread, its questions in the window's message box, the start page's prepared values, the companion's
// offer, the progress display on each tick of the session's clock, the banner, the finish and failure
// pages; and the licence timer.

#include <utility>

#include "catalog/catalog_format.h"
#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "skin/skin_ui.h"
#include "ui/window/kiv_wnd.h"
#include "ui/window/privacy_box_wnd.h"
#include "ui/window/window_messages.h"

// Work is posted, not run here. The posted closure holds its own copy of alive_, so work still
// queued after the window has marked itself dead is skipped. Without a Ui() the work is dropped.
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

// The close goes through the window's message queue, so it runs after whatever the user-interface
// thread is already doing.
void KivWnd::EndRun() {
    PostWindowMessage(kMsgClose);
}

// The reply is called before Ask returns. An agreement question goes to the privacy box. Every
// other question goes to the message box, where an empty item key gives empty text, for example
// for a box with no second button.
void KivWnd::Ask(const SessionQuestion& question, std::function<void(Answer)> reply) {
    if (question.form == SessionQuestion::Form::kAgreement) {
        reply(static_cast<Answer>(ShowAgreementBox()));
        return;
    }
    const auto text = [this](const std::u16string& item) {
        return item.empty() ? std::u16string() : catalogue_.GetText(item);
    };
    const int answer =
        ShowMessage(static_cast<int>(question.kind), text(question.title), QuestionText(catalogue_, question),
                    text(question.firstButton), text(question.secondButton));
    reply(static_cast<Answer>(answer));
}

// A stop in progress, a missing Ui() or a failed Create all answer kAnswerClosed without showing
// anything. While the modal loop runs, the box sits in openBoxes_ so that CloseWindow can end it.
// modalOpen_ stays true while any box is still open, and ProgressTick passes it to
// NextInstallBonus. The box lives on this stack frame, so it is removed from the list before
// returning.
int KivWnd::ShowAgreementBox() {
    if (stop_.load() || Ui() == nullptr) {
        return kAnswerClosed;
    }
    CPrivacyBoxWnd box(manager_, catalogue_, catalogue_.GetText(u"privacy_wnd_title"),
                       catalogue_.GetText(u"privacy_wnd_tip"),
                       catalogue_.GetText(u"privacy_wnd_agree_install"),
                       catalogue_.GetText(u"privacy_wnd_not_agree"));
    if (!box.Create(*Ui(), this)) {
        return kAnswerClosed;
    }
    box.CenterWindow();
    if (PageVisible(u"lay_download")) {
        box.SetTopmost(true);
    }
    modalOpen_.store(true);
    openBoxes_.push_back(&box);
    const int answer = box.ShowModal();
    std::erase(openBoxes_, &box);
    modalOpen_.store(!openBoxes_.empty());
    return answer;
}

// A stop in progress or a cancelled dialog both reply with an empty string.
void KivWnd::PickFolder(const std::u16string& start, std::function<void(std::u16string)> reply) {
    if (stop_.load() || Ui() == nullptr) {
        reply({});
        return;
    }
    reply(Desktop().PickFolder(this, catalogue_.GetText(u"SelectFolderTip"), start).value_or(u""));
}

// std::exchange stores the new state first, then each part is compared with the previous one and
// redrawn only if it changed. Languages and the licence address are refilled only when the
// prepared values change. The page is drawn before the progress figures.
void KivWnd::StateChanged(const SessionState& state) {
    const SessionState before = std::exchange(shown_, state);
    if (state.prepared != before.prepared) {
        if (auto* licence = FindControl<BrowserControl>(u"web_license"); licence != nullptr) {
            licence->SetHomePage(state.licenceUrl);
        }
        ShowLanguages(state.languages);
    }
    if (state.installFolder != before.installFolder) {
        SetControlText(u"edit_install_dir", state.installFolder);
    }
    if (state.companionOffer != before.companionOffer) {
        OfferCompanion(state.companionOffer);
    }
    if (state.page != before.page) {
        DrawPage(state.page);
    }
    if (state.installClick != before.installClick) {
        // A click that waits for the start-up work shows that it was taken: the button is disabled.
        if (Control* install = FindControl(u"btn_install"); install != nullptr) {
            install->SetEnabled(state.installClick != InstallClick::kWaiting);
        }
    }
    if (state.ticks != before.ticks) {
        DrawProgress(state);
    }
}

// The start page needs no switch. The failure branch brings the window back from the tray, centres
// it and sets the taskbar's error state at the session's highest shown percent.
void KivWnd::DrawPage(KivPage page) {
    switch (page) {
        case KivPage::kStart:
            break;
        case KivPage::kProgress:
            ShowProgressPage();
            break;
        case KivPage::kFinish:
            ShowFinishPage();
            break;
        case KivPage::kFailure:
            RemoveTrayIcon();
            ShowWindow(true);
            CenterWindow();
            ShowFailurePage();
            Desktop().SetTaskbarProgress(*this, TaskbarState::kError, session_.HighestShown());
            break;
    }
}

// The tray icon goes as well, so a hidden window leaves nothing on the desktop to restore it from.
void KivWnd::Hide() {
    RemoveTrayIcon();
    ShowWindow(false);
    if (mask_ != nullptr) {
        mask_->ShowWindow(false);
    }
}

void KivWnd::Reveal() {
    ShowWindow(true);
}

// Fold(1) grows the strip to its taller height when the plain settings strip is open. If the
// window is folded or shows the licence view, only the box's text changes.
void KivWnd::OfferCompanion(const std::u16string& offer) {
    SetControlText(u"cbx_ext_install", offer);
    if (height_ == kSettingsHeight) {
        Fold(1);
    }
}

void KivWnd::LoadBanner(const std::u16string& url) {
    if (auto* banner = FindControl<BrowserControl>(u"web_banner"); banner != nullptr) {
        banner->SetHomePage(url);
        banner->Navigate(url);
    }
}

// The banner is shown only on the progress page. On any other page the ready notice is dropped.
void KivWnd::BannerReady() {
    if (session_.Page() == KivPage::kProgress) {
        // Shown first, then the page is called: the call goes through the queue, after this.
        SetShown(u"web_banner", true);
        PostWindowMessage(kMsgBannerLoaded);
    }
}

// This has the same alive_ guard as OnUi, applied after the delay. Work still pending when the
// window dies never runs.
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

// The list is rebuilt from scratch. A selected index below 0 leaves no item selected. The drop box
// is as tall as the entry count times kEntryHeight plus 2.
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

void KivWnd::DrawProgress(const SessionState& state) {
    // The figures come already worked out in the session state. The taskbar follows the highest
    // percent shown, while the tray tip uses the current one, cut to 127 characters.
    const ProgressState& progress = state.progress;
    const ProgressTexts& texts = state.progressTexts;
    if (auto* bar = FindControl<ProgressControl>(u"progress_download"); bar != nullptr) {
        bar->SetValue(texts.barValue);
    }
    SetControlText(u"lbl_progress_value", texts.percent);
    SetShown(u"lbl_wait_for_time_tip", false);
    SetControlText(u"lbl_progress_tip", texts.tip);
    Desktop().SetTaskbarProgress(*this, TaskbarState::kNormal, progress.highest);
    const std::u16string tip =
        FormatCatalogText(trayTips_[1], {productName_, static_cast<long long>(progress.shown), u"%"});
    if (trayShown_) {
        Desktop().SetTrayTip(kTrayIconId, tip.substr(0, 127));
    }
}

// This is a one-shot timer: it reloads the licence view from the product's licence address and
// then stops itself. StopTimer is reached even when the view is missing.
void KivWnd::OnLicenceTimer() {
    auto* licence = FindControl<BrowserControl>(u"web_license");
    if (licence != nullptr) {
        licence->SetHomePage(manager_.State().product.urlLicense);
        licence->Refresh();
    }
    StopTimer(licence, kLicenceTimer);
}
