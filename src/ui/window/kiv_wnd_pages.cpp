// The main window's pages: texts, the agreement line, the settings strip and the licence view, the page
// switches, the tray and the orderly closing.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "catalog/catalog_format.h"
#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "skin/markup.h"
#include "skin/skin_ui.h"
#include "ui/window/control_placement.h"
#include "ui/window/kiv_wnd.h"
#include "ui/window/message_box_wnd.h"
#include "ui/window/window_messages.h"

namespace {

// The agreement line wraps when one line would be this wide.
constexpr int kAgreementLineLimit = 480;
// Where the companion offer's check box goes in the strip's band.
constexpr int kOfferLeft = 171;
constexpr int kOfferRight = 570;

}  // namespace

void KivWnd::SetTexts() {
    const struct {
        const char16_t* control;
        const char16_t* item;
    } texts[] = {
        {u"btn_install", u"Btn_Install"},
        {u"btn_run", u"Btn_Run"},
        {u"btn_settings", u"Btn_Modify"},
        {u"lbl_install_dir", u"Lbl_InstallFolder"},
        {u"lbl_language", u"Lbl_selectlang"},
        {u"lbl_progress_tip", u"downloading_tip"},
        {u"lbl_install_failed", u"install_failed"},
        {u"lbl_tip1", u"if_install_failed_tip"},
        {u"lbl_tip2", u"check_network"},
        {u"lbl_tip3", u"check_disk"},
        {u"lbl_tip4", u"retry"},
        {u"btn_download_pkg", u"download_pkg"},
        {u"lbl_contact", u"report_contact_tip"},
        {u"btn_help", u"get_help"},
        {u"btn_send_report", u"send_error_report"},
    };
    for (const auto& text : texts) {
        SetControlText(text.control, catalogue_.GetText(text.item));
    }
    SetControlText(u"lbl_progress_value",
                   std::u16string(Utf8ToWide(std::to_string(session_.ShownPercent()))) + u"%");
    if (auto* progress = FindControl<ProgressControl>(u"progress_download"); progress != nullptr) {
        progress->SetValue(0);
    }
    for (const auto& [name, item] :
         {std::pair{u"edit_contact", u"contact_tip"}, std::pair{u"edit_remark", u"remark_tip"}}) {
        if (auto* edit = FindControl<EditControl>(name); edit != nullptr) {
            edit->SetPlaceholder(catalogue_.GetText(item));
            edit->SetToolTip(catalogue_.GetText(item));
        }
    }
}

void KivWnd::LayoutAgreementLine() {
    Control* box = FindControl(u"cbx_agree");
    Control* lead = FindControl(u"lbl_agree");
    Control* privacy = FindControl(u"btn_privacy");
    Control* conjunction = FindControl(u"lbl_and");
    Control* eula = FindControl(u"btn_eula");
    Control* tail = FindControl(u"lbl_tail");
    const struct {
        Control* control;
        std::u16string text;
    } parts[] = {
        {lead, catalogue_.GetText(u"main_privacy_tip")},
        {privacy, catalogue_.GetText(u"privacy_wnd_privacy")},
        {conjunction, catalogue_.GetText(u"privacy_wnd_and")},
        {eula, catalogue_.GetText(u"privacy_wnd_eula")},
        {tail, catalogue_.GetTextOrEmpty(u"main_privacy_tip_tail")},
    };
    SkinSize sizes[5];
    for (int i = 0; i < 5; ++i) {
        if (parts[i].control == nullptr) {
            continue;
        }
        parts[i].control->SetAttribute(u"textcolor", u"#7a7b7f");
        parts[i].control->SetText(parts[i].text);
        // The privacy link is shown with its markup; its braces take no room.
        const std::u16string measured = i == 1 ? StripMarkup(parts[i].text) : parts[i].text;
        sizes[i] = MeasureText(parts[i].control->GetFont(), measured);
    }
    const auto [wA, hA] = sizes[0];
    const auto [wP, hP] = sizes[1];
    const auto [wN, hN] = sizes[2];
    const auto [wE, hE] = sizes[3];
    const auto [wT, hT] = sizes[4];

    int total = wA + wP + wN + wE + 36;
    if (wT < 1) {
        SetShown(u"lbl_tail", false);
    } else {
        total += wT + 5;
    }
    int first = 0;
    int second = 0;
    bool privacyOpensSecondLine = false;
    if (total < kAgreementLineLimit) {
        first = total;
    } else {
        first = wA + 21;
        second = wP + wN + wE + 10 + (wT >= 1 ? wT + 5 : 0);
        if (second <= kAgreementLineLimit) {
            privacyOpensSecondLine = true;
        } else {
            second = second - wP - 5;
            first = wA + wP + 26;
        }
    }
    LogInfo("totalWidth = %d", total);
    LogInfo("firstLineWidth = %d", first);
    LogInfo("secondLineWidth = %d", second);

    const int y = second > 0 ? 320 : 330;
    const int x1 = (kWidth - first) / 2;
    const int x2 = (kWidth - second) / 2;
    if (auto* check = ControlAs<CheckBoxControl>(box); check != nullptr) {
        check->SetText(u"");
    }
    PlaceControl(box, x1, y + 4, 16, 16);
    PlaceControl(lead, x1 + 21, y, wA + 2, hA + 2);
    const SkinPoint privacyAt =
        privacyOpensSecondLine ? SkinPoint{x2, y + 20} : SkinPoint{x1 + 21 + wA + 5, y};
    PlaceControl(privacy, privacyAt.x, privacyAt.y, wP + 2, hP + 2);
    // The conjunction opens the second line when the privacy link stayed on the first.
    const SkinPoint andAt = second > 0 && !privacyOpensSecondLine
                                ? SkinPoint{x2, y + 20}
                                : SkinPoint{privacyAt.x + wP + 5, privacyAt.y};
    PlaceControl(conjunction, andAt.x, andAt.y, wN + 2, hN + 2);
    const int eulaX = andAt.x + wN + 5;
    PlaceControl(eula, eulaX, andAt.y, wE + 2, hE + 2);
    if (wT >= 1) {
        PlaceControl(tail, eulaX + wE + 5, andAt.y, wT + 2, hT + 2);
    }
}

int KivWnd::SettingsStripHeight() const {
    return !session_.CompanionOfferText().empty() ? kSettingsWithOfferHeight : kSettingsHeight;
}

void KivWnd::ResizeTo(int height) {
    ResizeClient(windowRect_.Width(), height);
    height_ = height;
}

void KivWnd::ShowCompanionOffer(bool shown) {
    // The band that the taller strip adds below the folder row, from the folder field's left edge to the
    // settings button's right one: the skin's own place for the box lies over the settings button.
    if (shown) {
        PlaceControl(FindControl(u"cbx_ext_install"), kOfferLeft, kSettingsHeight + 6,
                     kOfferRight - kOfferLeft, 16);
    }
    SetShown(u"cbx_ext_install", shown);
}

void KivWnd::Fold(int mode) {
    LogInfo("ShowExtendAera, flag=[%d].", mode);
    static constexpr const char16_t* kLanguageRow[] = {u"cmb_language", u"lbl_language"};
    static constexpr const char16_t* kFolderRow[] = {u"lbl_install_dir", u"edit_install_dir",
                                                     u"btn_select_dir"};
    switch (mode) {
        case 0:
            if (height_ != kFoldedHeight) {
                SetShown(u"btn_downIcon", true);
                SetShown(u"btn_upIcon", false);
                for (const auto* name : kFolderRow) {
                    SetShown(name, false);
                }
                SetShown(u"lay_license", false);
                for (const auto* name : kLanguageRow) {
                    SetShown(name, false);
                }
                SetShown(u"cbx_ext_install", false);
                ResizeTo(kFoldedHeight);
            }
            settingsView_ = 0;
            break;
        case 1: {
            const int height = SettingsStripHeight();
            if (height != height_) {
                SetShown(u"btn_downIcon", false);
                SetShown(u"btn_upIcon", true);
                for (const auto* name : kFolderRow) {
                    SetShown(name, true);
                }
                SetShown(u"lay_license", false);
                for (const auto* name : kLanguageRow) {
                    SetShown(name, false);
                }
                ShowCompanionOffer(height == kSettingsWithOfferHeight);
                ResizeTo(height);
            }
            break;
        }
        case 2:
        case 3: {
            if (height_ != kLicenceHeight) {
                SetShown(u"btn_upIcon", false);
                SetShown(u"btn_downIcon", true);
                for (const auto* name : kFolderRow) {
                    SetShown(name, false);
                }
                for (const auto* name : kLanguageRow) {
                    SetShown(name, false);
                }
                SetShown(u"cbx_ext_install", false);
                SetShown(u"lay_license", true);
                ResizeTo(kLicenceHeight);
            }
            // Navigated once the view shows at its size: the engine scrolls to the section as it goes
            // there, and a view still hidden would keep a scroll that misses the section once shown.
            if (auto* licence = FindControl<BrowserControl>(u"web_license"); licence != nullptr) {
                licence->SetHomePage(manager_.Effective().licenseUrl +
                                     (mode == 2 ? u"#license" : u"#privacy"));
                licence->GoHome();
            }
            settingsView_ = mode;
            break;
        }
        default:
            break;
    }
}

void KivWnd::ShowProgressPage() {
    SetShown(u"lay_before", false);
    SetShown(u"lay_caption", false);
    SetShown(u"lay_download", true);
    ResizeTo(kFoldedHeight);
    if (mask_ == nullptr && Ui() != nullptr) {
        auto mask = std::make_unique<CMaskWnd>();
        const SkinRect rect = GetWindowRect();
        if (mask->Create(*Ui(), this, {rect.left, rect.top})) {
            mask->SetMainWindow(Handle());
            if (Control* minimise = mask->FindControl(u"btn_minimal"); minimise != nullptr) {
                minimise->SetFixedXY(CMaskWnd::kMinimiseAt);
            }
            if (Control* close = mask->FindControl(u"btn_close"); close != nullptr) {
                close->SetVisible(false);
            }
            if (!forkMode_) {
                mask->ShowWindow(true, false);
            }
            mask_ = std::move(mask);
        }
    }
}

void KivWnd::ShowFinishPage() {
    // The download and the installers are done: the progress display ends full, and no later tick
    // takes it back to its estimate (the terminal reads these figures as the page changes).
    if (auto* bar = FindControl<ProgressControl>(u"progress_download"); bar != nullptr) {
        bar->SetValue(kDonePercent);
    }
    SetControlText(u"lbl_progress_value", Utf8ToWide(std::to_string(kDonePercent)) + u"%");
    SetControlText(u"lbl_progress_tip", u"");
    SetShown(u"lay_before", false);
    SetShown(u"lay_download", false);
    SetShown(u"lay_caption", true);
    if (mask_ != nullptr) {
        mask_->ShowWindow(false);
    }
    SetShown(u"lay_after", true);
    std::u16string package;
    for (const auto& task : manager_.Tasks()) {
        if (task.kind == kKindProduct) {
            package = task.installerPath;
        }
    }
    SetControlText(u"edit_package", catalogue_.GetText(u"Lbl_offlineInstaller") + u" " + package);
    SetShown(u"edit_package", true);
    ResizeTo(kFoldedHeight);
    RemoveTrayIcon();
    ShowWindow(true);
    Desktop().SetTaskbarProgress(*this, TaskbarState::kNormal, kDonePercent);
}

void KivWnd::ShowFailurePage() {
    const std::u16string serverName = manager_.State().server.name;
    SetControlText(u"lbl_title", !serverName.empty() ? serverName : productName_);
    SetShown(u"lay_before", false);
    SetShown(u"lay_download", false);
    SetShown(u"lay_caption", true);
    if (mask_ != nullptr) {
        mask_->ShowWindow(false);
    }
    SetShown(u"lay_after", false);
    SetShown(u"lay_failed", true);
}

DesktopShell& KivWnd::Desktop() {
    return Ui()->Backend().Shell();
}

bool KivWnd::ShowTrayIcon(const std::u16string& balloon) {
    TrayIconRequest request;
    request.id = kTrayIconId;
    request.iconResourceId = kAppIconId;
    request.callbackMessage = kMsgTrayCallback;
    // The icon's one menu entry; on desktops whose icons only open their menu, a first entry stands for
    // the click that shows the window again.
    request.menu.push_back(
        TrayMenuEntry{static_cast<int>(kTrayExitCommand), catalogue_.GetText(u"TrayMenuTxt")});
    request.activateText = productName_;
    trayShown_ = Desktop().ShowTrayIcon(*this, request) || trayShown_;
    if (trayShown_) {
        // The balloon: the desktop's notice beside the icon, shown for as long as the desktop shows notices.
        Desktop().ShowNotice(kTrayIconId, productName_.substr(0, 62), balloon.substr(0, 254));
    }
    return trayShown_;
}

void KivWnd::RemoveTrayIcon() {
    if (trayShown_) {
        trayShown_ = false;
        Desktop().RemoveTrayIcon(kTrayIconId);
    }
}

void KivWnd::MinimiseToTray() {
    std::u16string balloon;
    switch (session_.Page()) {
        case KivPage::kStart:
            balloon = FormatCatalogText(trayTips_[0], {productName_});
            break;
        case KivPage::kFinish:
            balloon = FormatCatalogText(trayTips_[2], {productName_});
            break;
        default:
            balloon = FormatCatalogText(
                trayTips_[1], {productName_, static_cast<long long>(session_.ShownPercent()), u"%"});
            break;
    }
    if (ShowTrayIcon(balloon)) {
        ShowWindow(false);
        if (mask_ != nullptr) {
            mask_->ShowWindow(false);
        }
    } else {
        // No tray on this desktop: to the task bar, where the desktop restores the window in its place.
        Minimize();
    }
}

void KivWnd::RestoreFromTray() {
    ShowWindow(true);
    SetTopmost(false);
    CenterWindow();
    RemoveTrayIcon();
    if (mask_ != nullptr && session_.Page() == KivPage::kProgress) {
        mask_->ShowWindow(true, false);
    }
}

void KivWnd::OnTrayCallback(std::int64_t action) {
    // The desktop opens the icon's menu itself; what reaches the window is a click on the icon or on its
    // notice, or the menu's command.
    if (action == kTrayActivated) {
        RestoreFromTray();
    } else if (action == static_cast<std::int64_t>(kTrayExitCommand)) {
        session_.TrayExit();
    }
}

void KivWnd::MoveMaskWith(SkinPoint corner) {
    if (mask_ == nullptr) {
        return;
    }
    const SkinRect rect = mask_->GetWindowRect();
    if (rect.left != corner.x || rect.top != corner.y) {
        mask_->MoveWindow(corner);
    }
}

void KivWnd::CloseWindow() {
    if (closed_) {
        return;
    }
    stop_.store(true);
    session_.Stop();
    // A box still open (asked by a worker or the engine's thread) ends first; closing comes back after
    // its loop has unwound, so nothing below runs inside it.
    if (!openBoxes_.empty()) {
        for (SkinWindow* box : std::vector<SkinWindow*>(openBoxes_)) {
            box->Close(kAnswerClosed);
        }
        PostWindowMessage(kMsgClose);
        return;
    }
    closed_ = true;
    LogInfo("KivWnd CloseKIV, page_visible=[%d][%d][%d][%d].", PageVisible(u"lay_before"),
            PageVisible(u"lay_download"), PageVisible(u"lay_after"), PageVisible(u"lay_failed"));
    session_.Close();
    RemoveTrayIcon();
    if (services_.quit) {
        services_.quit();
    } else if (Ui() != nullptr) {
        Ui()->Quit();
    }
}
