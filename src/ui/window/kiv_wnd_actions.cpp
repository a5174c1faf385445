// What the main window does when the user presses its controls: closing by page, the install flow with
// its checks, the settings strip and the licence links, the folder choice, the run and the error report.
#include <chrono>
#include <thread>

#include "catalog/catalog_format.h"
#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/text_values.h"
#include "install/install_checks.h"
#include "install/kiv_mgr.h"
#include "platform/system_queries.h"
#include "telemetry/installer_events.h"
#include "telemetry/service_api.h"
#include "telemetry/statistics_store.h"
#include "ui/window/kiv_wnd.h"
#include "ui/window/privacy_box_wnd.h"
#include "ui/window/window_messages.h"

namespace {

std::u16string WithFinalSlash(std::u16string path) {
    if (!path.empty() && path.back() != u'/') {
        path += u'/';
    }
    return path;
}

}  // namespace

void KivWnd::OnClick(const Notification& notification) {
    if (notification.sender == nullptr) {
        return;
    }
    const std::u16string& name = notification.sender->Name();
    if (name == u"btn_close") {
        OnClose();
    } else if (name == u"btn_install") {
        OnInstallClicked();
    } else if (name == u"btn_settings" || name == u"btn_downIcon" || name == u"btn_upIcon") {
        OnSettingsClicked();
    } else if (name == u"btn_eula") {
        OnLinkClicked(true);
    } else if (name == u"btn_privacy") {
        OnLinkClicked(false);
    } else if (name == u"btn_select_dir") {
        LogInfo("OnClick slect folder.");
        PickInstallFolder();
    } else if (name == u"btn_minimal") {
        LogInfo("OnClick minmal.");
        MinimiseToTray();
    } else if (name == u"btn_run") {
        OnRun();
    } else if (name == u"btn_download_pkg") {
        LogInfo("on download pgk.");
        ReportDownloaderClick("re-download");
        session_.SetCloseType(CloseType::kRedownloadOrForkFailure);
        manager_.OpenPackagePage();
    } else if (name == u"btn_help") {
        LogInfo("on help");
        ReportDownloaderClick("help");
        manager_.OpenInstallErrorPage();
    } else if (name == u"btn_send_report") {
        OnSendReport();
    }
}

void KivWnd::OnClose() {
    const KivPage page = page_.load();
    if (page == KivPage::kStart) {
        if (!IsProductRegistered(session_.Brand(), static_cast<std::uint32_t>(session_.ProductId()))) {
            LogWarn("OnClick close, get product installed failed!");
            if (ShowMessage(1, u"", catalogue_.GetText(u"tipmsg_close"), catalogue_.GetText(u"ok"),
                            catalogue_.GetText(u"cancel")) != kAnswerFirst) {
                LogInfo("OnClick close, tipmsg1 btn cancel.");
                return;
            }
        }
        LogInfo("OnClick close, page before.");
        AfterStartupWork(FindControl(u"btn_close"), std::chrono::milliseconds(500), [this] {
            ReportDownloaderClick("close");
            session_.SetCloseType(CloseType::kClosedOnStartPage);
            CloseFromPage(KivPage::kStart);
        });
        return;
    }
    if (page == KivPage::kFinish) {
        LogInfo("OnClick close, page after.");
        ReportDownloaderClick("end_close");
        manager_.OpenFinishPages();
        session_.SetCloseType(CloseType::kClosedOnFinishPage);
    } else if (page == KivPage::kFailure) {
        LogInfo("OnClick close, page failed.");
        ReportDownloaderClick("close_error_tips");
        session_.SetCloseType(CloseType::kClosedOnFailurePage);
    }
    CloseFromPage(page);
}

void KivWnd::CloseFromPage(KivPage page) {
    // On the progress page the stopped download's cancellation names the close (11).
    if (page != KivPage::kProgress) {
        session_.KeepCloseType();
    }
    ShowWindow(false);
    PostWindowMessage(kMsgClose);
}

void KivWnd::AfterStartupWork(Control* busy, std::chrono::milliseconds bound, std::function<void()> work) {
    // The main loop goes on meanwhile: the window keeps drawing, and the clicked control, disabled,
    // shows that the click is taken.
    auto disabled = std::make_shared<bool>(false);
    const bool ranAtOnce = session_.WhenPrepared(bound, [busy, disabled, work = std::move(work)] {
        if (*disabled) {
            busy->SetEnabled(true);
        }
        work();
    });
    if (!ranAtOnce && busy != nullptr && busy->IsEnabled()) {
        busy->SetEnabled(false);
        *disabled = true;
    }
}

void KivWnd::OnSettingsClicked() {
    LogInfo("OnClick ext_btn.");
    Fold(SettingsStripHeight() == height_ ? 0 : 1);
    AfterStartupWork(nullptr, std::chrono::milliseconds(500), [] { ReportDownloaderClick("settings"); });
}

void KivWnd::OnLinkClicked(bool licence) {
    LogInfo(licence ? "OnClick license." : "OnClick privacy.");
    const std::u16string url = licence ? manager_.UserAgreementUrl() : manager_.PrivacyAgreementUrl();
    const int view = licence ? 2 : 3;
    if (!url.empty()) {
        manager_.OpenURL(url, false);
    } else {
        Fold(height_ == kLicenceHeight && settingsView_ == view ? 0 : view);
    }
    AfterStartupWork(nullptr, std::chrono::milliseconds(500),
                     [licence] { ReportDownloaderClick(licence ? "eula" : "privacy_policy"); });
}

void KivWnd::OnInstallClicked() {
    LogInfo("OnClick install.");
    AfterStartupWork(FindControl(u"btn_install"), std::chrono::milliseconds(5000), [this] { Install(); });
}

void KivWnd::Install() {
    ReportDownloaderClick("install");

    auto* agree = FindControl<CheckBoxControl>(u"cbx_agree");
    if (agree == nullptr || !agree->IsTicked()) {
        int answer = kAnswerClosed;
        if (!stop_.load() && Ui() != nullptr) {
            CPrivacyBoxWnd box(manager_, catalogue_, catalogue_.GetText(u"privacy_wnd_title"),
                               catalogue_.GetText(u"privacy_wnd_tip"),
                               catalogue_.GetText(u"privacy_wnd_agree_install"),
                               catalogue_.GetText(u"privacy_wnd_not_agree"));
            if (box.Create(*Ui(), this)) {
                box.CenterWindow();
                if (PageVisible(u"lay_download")) {
                    box.SetTopmost(true);
                }
                modalOpen_.store(true);
                openBoxes_.push_back(&box);
                answer = box.ShowModal();
                std::erase(openBoxes_, &box);
                modalOpen_.store(!openBoxes_.empty());
            }
        }
        if (answer != kAnswerFirst) {
            LogInfo("OnClick install. user not agree privacy and eula");
            return;
        }
    }
    if (!CheckInstalledCover() || CheckProductRunning()) {
        return;
    }
    statistics_.SetText("isjoinexp", u"1");
    statistics_.SetEnabled(true);
    manager_.UpdateState([](InstallerState& state) { state.run.joinExp = u"1"; });
    if (!CheckInstallPath()) {
        return;
    }
    std::u16string path = ControlText(u"edit_install_dir");
    LogInfo("install path=[%s].", WideToAnsi(path).c_str());
    if (!path.empty() && !CreateFolderTree(path)) {
        LogWarn("install path no exist.");
        ShowMessage(2, u"", catalogue_.GetText(u"errmsg_pathnoexist"), catalogue_.GetText(u"ok"), u"");
        return;
    }
    if (!path.empty()) {
        path = WithFinalSlash(path);
        manager_.UpdateState([&](InstallerState& state) { state.run.installPath = path; });
    }
    PostWindowMessage(kMsgStartDownload);
}

bool KivWnd::CheckInstalledCover() {
    const std::u16string installed =
        InstalledProductVersion(session_.Brand(), static_cast<std::uint32_t>(session_.ProductId()));
    const std::u16string server = manager_.State().server.version;
    const int cmp = CompareVersions(server, installed);
    LogInfo("server_ver=[%s], installed_ver=[%s], cmp=[%d]", WideToAnsi(server).c_str(),
            WideToAnsi(installed).c_str(), cmp);
    if (cmp >= 1 || installed.empty()) {
        return true;
    }
    LogInfo("installed.");
    ReportDownloaderCoverPop();
    const int answer = ShowMessage(1, u"", catalogue_.GetText(u"tipmsg_installed"), catalogue_.GetText(u"ok"),
                                   catalogue_.GetText(u"cancel"));
    if (answer == kAnswerFirst) {
        LogInfo("installed tipmsg btn_ok.");
        ReportDownloaderCover(WideToUtf8(installed), "downloader_cover_yes");
        return true;
    }
    LogInfo("installed tipmsg btn_cancel.");
    ReportDownloaderCover(WideToUtf8(installed), "downloader_cover_no");
    return false;
}

bool KivWnd::CheckProductRunning() {
    const std::u16string exe =
        InstalledProductInstallName(session_.Brand(), static_cast<std::uint32_t>(session_.ProductId()));
    if (exe.empty() || !IsProcessRunning(exe)) {
        return false;
    }
    const auto slash = exe.find_last_of(u'/');
    const std::u16string name = slash == std::u16string::npos ? exe : exe.substr(slash + 1);
    LogInfo("show product running tip, product=[%s].", WideToAnsi(name).c_str());
    ReportPopView("install_error_software");
    const std::u16string text = FormatCatalogText(catalogue_.GetText(u"product_is_running_tip"), {name}, 255);
    const int answer = ShowMessage(1, u"", text, catalogue_.GetText(u"ok"), u"");
    LogInfo("show product running tip, ret=[%d].", answer);
    ReportPopClick("install_error_software", answer == kAnswerFirst ? "ok" : "close");
    return true;
}

bool KivWnd::CheckAdminPath(const std::u16string& folder) {
    const InstallerState state = manager_.State();
    const std::u16string allow = !state.server.isAllowInstallAdminPath.empty()
                                     ? state.server.isAllowInstallAdminPath
                                     : state.product.isAllowInstallAdminPath;
    if (allow != u"0" || !IsAdminPath(folder)) {
        return true;
    }
    ShowMessage(1, u"", catalogue_.GetText(u"tipmsg_adminpath"), catalogue_.GetText(u"ok"),
                catalogue_.GetText(u"cancel"));
    return false;
}

bool KivWnd::CheckInstallPath() {
    LogInfo("check install path, begin.");
    bool result = false;
    while (!stop_.load()) {
        const std::u16string path = TrimSpaces(ControlText(u"edit_install_dir"));
        if (!CheckAdminPath(path)) {
            break;
        }
        // A name with control characters is no folder to make or install into; nothing is made for it.
        if (HasControlCharacters(path) ||
            (!CanWriteFolder(path) && !(CreateFolderTree(path) && CanWriteFolder(path)))) {
            LogWarn("check dir=[%s] no write access.", WideToAnsi(path).c_str());
            ReportPopView("install_error_folder");
            if (ShowMessage(1, catalogue_.GetText(u"install_error"),
                            catalogue_.GetText(u"unavailable_dir_tip"), catalogue_.GetText(u"ok"),
                            u"") == kAnswerFirst) {
                ReportPopClick("install_error_folder", "ok");
                LogInfo("unavailable dir, call change location.");
                if (PickInstallFolder()) {
                    continue;
                }
                // Cancel in the picker keeps the old folder and ends the question instead of asking again.
                LogInfo("unavailable dir, change location cancelled.");
                break;
            }
            LogInfo("unavailable dir, close.");
            ReportPopClick("install_error_folder", "close");
            break;
        }
        if (manager_.CheckInstallSpace(path, true)) {
            result = true;
            break;
        }
        ReportPopView("install_error_disk");
        LogInfo("show not enough disk space tip.");
        const int answer =
            ShowMessage(1, catalogue_.GetText(u"install_error"),
                        catalogue_.GetText(u"not_enough_disk_space") + u" " +
                            catalogue_.GetText(u"change_dir_or_clean_disk"),
                        catalogue_.GetText(u"change_install_location"), catalogue_.GetText(u"clean_disk"));
        LogInfo("show not enough disk space tip, ret=[%d].", answer);
        if (answer == kAnswerFirst) {
            LogInfo("call change location.");
            ReportPopClick("install_error_disk", "change_install_location");
            if (PickInstallFolder()) {
                continue;
            }
            LogInfo("change location cancelled.");
            break;
        }
        if (answer == kAnswerSecond) {
            LogInfo("call clean_mgr.");
            ReportPopClick("install_error_disk", "clean_disk");
            const auto ran = services_.diskUsageTool(path);
            LogInfo("call clean_mgr, ret=[%d].", ran.value_or(-1));
            // Without a disk-usage tool the user can still pick a folder on another disk; a cancel there
            // ends the question.
            if (!ran && !PickInstallFolder()) {
                LogInfo("change location cancelled.");
                break;
            }
            continue;
        }
        LogWarn("close not enough disk space tip.");
        ReportPopClick("install_error_disk", "close");
        result = manager_.CheckInstallSpace(path, false);
        if (!result) {
            LogError("disk space less then package size.");
        }
        break;
    }
    LogInfo("check install path, end ret=[%d].", result ? 1 : 0);
    return result;
}

// The folder the picker opens on: the field's folder, or its nearest existing parent when the folder is not
// made yet (a picker given a missing folder falls back to its "Recent" list).
static std::u16string PickerStartFolder(std::u16string folder) {
    while (!folder.empty() && !IsDirectory(folder)) {
        while (folder.size() > 1 && folder.back() == u'/') {
            folder.pop_back();
        }
        const auto slash = folder.find_last_of(u'/');
        if (slash == std::u16string::npos || folder == u"/") {
            return {};
        }
        folder.resize(slash == 0 ? 1 : slash);
    }
    return folder;
}

bool KivWnd::PickInstallFolder() {
    const std::u16string start = PickerStartFolder(TrimSpaces(ControlText(u"edit_install_dir")));
    const std::u16string picked =
        TrimSpaces(Desktop().PickFolder(this, catalogue_.GetText(u"SelectFolderTip"), start).value_or(u""));
    if (picked.empty()) {
        return false;
    }
    if (!CheckAdminPath(picked)) {
        return true;  // refused, but the user still wants another folder: the caller asks again
    }
    const std::u16string folder = WithFinalSlash(picked);
    SetControlText(u"edit_install_dir", folder);
    manager_.UpdateState([&](InstallerState& state) { state.run.installPath = folder; });
    return true;
}

void KivWnd::OnRun() {
    LogInfo("OnClick run.");
    ReportDownloaderClick("start_product");
    if (Control* run = FindControl(u"btn_run"); run != nullptr) {
        run->SetEnabled(false);
    }
    ShowWindow(false);
    RemoveTrayIcon();
    if (manager_.StartProduct()) {
        LogInfo("OnClick run, open product page.");
        manager_.OpenFinishPages();
    }
    session_.RequestClose(CloseType::kFinished);
}

void KivWnd::OnContactChanged() {
    if (Control* send = FindControl(u"btn_send_report"); send != nullptr) {
        send->SetEnabled(!TrimSpaces(ControlText(u"edit_contact")).empty());
    }
}

void KivWnd::OnSendReport() {
    LogInfo("on send report");
    ReportDownloaderClick("send_error_report");
    manager_.CollectStatistics();
    const std::u16string contact = ControlText(u"edit_contact");
    const std::u16string remark = ControlText(u"edit_remark");
    const std::string productId = statistics_.Get("product_id");
    std::string version = statistics_.Get("prodcutver");
    if (version.empty()) {
        version = statistics_.Get("xmlprodcutver");
    }
    const std::string downloadCode = statistics_.Get("downcode");
    const std::string installCode = statistics_.Get("installcode");
    const std::u16string attachment =
        !installCode.empty() && installCode != "0" ? manager_.InstallerLogPath() : std::u16string();
    const std::u16string description = Utf8ToWide("download error_code=[ " + downloadCode + " ];" +
                                                  "install  error_code=[ " + installCode + " ].\r\n\r\n") +
                                       remark + u"\r\n\r\n";

    ShowWindow(false);
    const std::int64_t started = services_.nowSeconds();
    CSupportReporter reporter;
    reporter.SetProductId(productId);
    reporter.SetProductVersion(version);
    reporter.SetTicketInfo(u"KIV Install Failed", description, contact);
    const bool sent = reporter.SendReport(attachment);
    const std::int64_t ended = services_.nowSeconds();
    if (sent) {
        ReportSentLogPop();
        if (ended - started <= 10) {
            ShowMessage(0, u"", catalogue_.GetText(u"reported_tip"), catalogue_.GetText(u"ok"), u"");
        } else {
            LogWarn("report error log, takes more than 10 seconds.");
        }
    } else {
        // The contact and the description stay as typed: the user may send again or close the page.
        LogError("report error log failed!");
        ShowWindow(true);
        ShowMessage(1, u"", catalogue_.GetText(u"report_not_sent"), catalogue_.GetText(u"ok"), u"");
        return;
    }
    session_.RequestClose(CloseType::kReportSent);
}

void KivWnd::InterruptByUser() {
    if (page_.load() == KivPage::kProgress) {
        LogInfo("user cancel download, close.");
        session_.RequestClose(CloseType::kDownloadCancelled);
        return;
    }
    session_.RequestClose(CloseType::kSystemClose);
}
