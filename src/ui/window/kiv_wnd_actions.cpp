// What the main window does when the user presses its controls: each press is told to the install session
// as a command, with the choices of the start page it needs; the window itself only folds its strip and
// shows its licence view.
#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_values.h"
#include "ui/window/kiv_wnd.h"

void KivWnd::OnClick(const Notification& notification) {
    if (notification.sender == nullptr) {
        return;
    }
    const std::u16string& name = notification.sender->Name();
    if (name == u"btn_close") {
        session_.CloseFromControls();
    } else if (name == u"btn_install") {
        OnInstallClicked();
    } else if (name == u"btn_settings" || name == u"btn_downIcon" || name == u"btn_upIcon") {
        OnSettingsClicked();
    } else if (name == u"btn_eula") {
        OnLinkClicked(true);
    } else if (name == u"btn_privacy") {
        OnLinkClicked(false);
    } else if (name == u"btn_select_dir") {
        session_.SetInstallFolder(ControlText(u"edit_install_dir"));
        session_.PickFolder();
    } else if (name == u"btn_minimal") {
        LogInfo("OnClick minmal.");
        MinimiseToTray();
    } else if (name == u"btn_run") {
        if (Control* run = FindControl(u"btn_run"); run != nullptr) {
            run->SetEnabled(false);
        }
        session_.Launch();
    } else if (name == u"btn_download_pkg") {
        session_.Redownload();
    } else if (name == u"btn_help") {
        session_.Help();
    } else if (name == u"btn_send_report") {
        session_.SendReport(ControlText(u"edit_contact"), ControlText(u"edit_remark"));
    } else if (name == u"cbx_ext_install") {
        TellCompanionChoice();
    }
}

void KivWnd::TellCompanionChoice() {
    if (const auto* box = FindControl<CheckBoxControl>(u"cbx_ext_install"); box != nullptr) {
        session_.ChooseCompanion(box->IsTicked());
    }
}

void KivWnd::OnInstallClicked() {
    // The choices as the page shows them now: the agreement's box, the companion's, the folder's field.
    const auto* agree = FindControl<CheckBoxControl>(u"cbx_agree");
    session_.ChooseAgreement(agree != nullptr && agree->IsTicked());
    TellCompanionChoice();
    session_.SetInstallFolder(ControlText(u"edit_install_dir"));
    // Until the start-up work has ended the click waits in the session; the main loop goes on meanwhile
    // (the window keeps drawing) and the button, disabled, shows that the click is taken.
    session_.Install();
}

void KivWnd::OnSettingsClicked() {
    LogInfo("OnClick ext_btn.");
    Fold(SettingsStripHeight() == height_ ? 0 : 1);
    session_.SettingsClicked();
}

void KivWnd::OnLinkClicked(bool licence) {
    LogInfo(licence ? "OnClick license." : "OnClick privacy.");
    const int view = licence ? 2 : 3;
    if (!session_.OpenTerms(licence)) {
        Fold(height_ == kLicenceHeight && settingsView_ == view ? 0 : view);
    }
}

void KivWnd::OnContactChanged() {
    if (Control* send = FindControl(u"btn_send_report"); send != nullptr) {
        send->SetEnabled(!TrimSpaces(ControlText(u"edit_contact")).empty());
    }
}

void KivWnd::InterruptByUser() {
    session_.Interrupt();
}
