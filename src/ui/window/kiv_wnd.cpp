// The main window's life: construction, creation and initialisation, and the dispatch of window
// messages, notifications and timers to the pages, workers and actions.
#include "ui/window/kiv_wnd.h"

#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "skin/skin_ui.h"
#include "telemetry/statistics_store.h"
#include "ui/window/message_box_wnd.h"
#include "ui/window/web_browser_ex.h"
#include "ui/window/window_messages.h"

namespace {

// What the banner page is told once it shows (its global function "VLAppInvoke").
constexpr char16_t kShowContentCall[] =
    u"{\"action\":\"VL_APP_SHOW_CONTENT\",\"mode\":\"app_no_resp\",\"session_id\":\"1234567\",\"version\":"
    u"\"1.0\","
    u"\"params\":{}}";

}  // namespace

KivWnd::KivWnd(LangCatalog& catalogue, KivMgr& manager, InstallSession& session, KivWndServices services)
    : catalogue_(catalogue),
      manager_(manager),
      services_(std::move(services)),
      productName_(manager.State().product.productName),
      forkMode_(manager.ForkMode()),
      session_(session) {
    session_.AttachView(*this);
}

KivWnd::~KivWnd() {
    session_.Detach();
    stop_.store(true);
    *alive_ = false;
    mask_.reset();
    Destroy();
}

bool KivWnd::Create(SkinUi& ui) {
    return SkinWindow::Create(
        ui, {.owner = nullptr, .title = productName_, .style = 0, .bounds = {0, 0, 500, 400}});
}

std::unique_ptr<Control> KivWnd::CreateControl(std::u16string_view typeName) {
    if (CWebBrowserExCtrl::IsTypeName(typeName)) {
        return std::make_unique<CWebBrowserExCtrl>(
            [this](const std::u16string& url) { return manager_.OpenURL(url, false); });
    }
    return nullptr;
}

void KivWnd::InitWindow() {
    windowRect_ = GetWindowRect();
    manager_.SetMainWindow(Handle());

    if (Control* folderBack = FindControl(u"lbl_folder_bk"); folderBack != nullptr) {
        folderBack->SetAttribute(u"bkimage", u"file='folder_bk.png' corner='5,5,5,5'");
    }
    if (Control* folder = FindControl(u"edit_install_dir"); folder != nullptr) {
        folder->SetAttribute(u"pos", u"174,404,442,428");
    }
    if (Control* install = FindControl(u"btn_install"); install != nullptr) {
        install->SetEnabled(true);
    }

    ShowLanguages(session_.OpenLanguages());
    const InstallerState state = manager_.State();

    SetTexts();
    trayTips_[0] = catalogue_.GetText(u"TrayIconTip1");
    trayTips_[1] = catalogue_.GetText(u"TrayIconTip2");
    trayTips_[2] = catalogue_.GetText(u"TrayIconTip3");

    // Neither browser shows scroll bars; the banner is a picture without a context menu, the licence
    // text keeps the browser's menu (to copy from it). The licence browser's events are not needed.
    if (auto* banner = FindControl<BrowserControl>(u"web_banner"); banner != nullptr) {
        banner->SetAttribute(u"contextmenu", u"false");
        banner->SetAttribute(u"scrollbars", u"false");
        banner->SetListener(this);
        banner->Navigate(u"about:blank");
    }
    if (auto* licence = FindControl<BrowserControl>(u"web_license"); licence != nullptr) {
        licence->SetAttribute(u"scrollbars", u"false");
        licence->Navigate(u"about:blank");
    }

    SetShown(u"lay_before", true);
    SetShown(u"lay_caption", true);
    ResizeTo(kFoldedHeight);

    SetControlText(u"edit_install_dir", session_.InstallFolder());
    if (auto* extInstall = FindControl<CheckBoxControl>(u"cbx_ext_install"); extInstall != nullptr) {
        extInstall->SetTicked(!state.run.agreeExtInstall.empty());
    }

    if (session_.Begin()) {
        StartTimer(FindControl(u"web_license"), kLicenceTimer, 10);
    }

    if (state.product.foldBottom == u"0") {
        Fold(1);
    }
    LayoutAgreementLine();
}

bool KivWnd::HandleMessage(const WindowMessage& message, std::int64_t&) {
    if (session_.HandleWindowMessage(message)) {
        return true;
    }
    switch (message.message) {
        case kMsgCommand:
            if (message.wParam == kTrayExitCommand) {
                session_.TrayExit();
                return true;
            }
            return false;
        case kSkinMessageActivate:
            // Another start of the installer: out of the tray first, then the framework brings the window
            // and its open question to the front.
            if (closed_) {
                return true;
            }
            LogInfo("KivWnd brought to the front by another start.");
            if (trayShown_) {
                RestoreFromTray();
            }
            return false;
        case kMsgBannerLoaded:
            InvokeBannerPage();
            return true;
        case kMsgMinimizeToTray:
            if (!modalOpen_.load()) {
                MinimiseToTray();
            }
            return true;
        case kMsgClose:
            CloseWindow();
            return true;
        case kMsgTrayCallback:
            if (message.wParam == static_cast<std::uint64_t>(kTrayIconId)) {
                OnTrayCallback(message.lParam);
            }
            return true;
        case kSkinMessageMove:
            MoveMaskWith({static_cast<int>(static_cast<std::int32_t>(message.lParam & 0xFFFFFFFF)),
                          static_cast<int>(static_cast<std::int32_t>(message.lParam >> 32))});
            return false;
        case kSkinMessageClose:
            session_.CloseFromOutside();
            return true;
        default:
            return false;
    }
}

void KivWnd::Notify(const Notification& notification) {
    if (notification.type == "timer") {
        if (notification.wParam == kLicenceTimer) {
            OnLicenceTimer();
        }
        return;
    }
    if (notification.type == "click") {
        OnClick(notification);
    } else if (notification.type == "textchanged" && notification.sender != nullptr &&
               notification.sender->Name() == u"edit_contact") {
        OnContactChanged();
    } else if (notification.type == "itemselect" && notification.sender != nullptr &&
               notification.sender->Name() == u"cmb_language") {
        if (auto* combo = FindControl<ComboControl>(u"cmb_language"); combo != nullptr) {
            session_.ChooseLanguage(combo->GetSelectedText());
        }
    }
}

HitArea KivWnd::HitTest(SkinPoint, Control* topmost) {
    if (topmost == nullptr) {
        return HitArea::kClient;
    }
    const std::u16string& name = topmost->Name();
    return name == u"lay_main" || name == u"lay_caption" || name == u"lay_before" || name == u"lay_after" ||
                   name == u"lay_failed"
               ? HitArea::kCaption
               : HitArea::kClient;
}

void KivWnd::OnDocumentComplete(BrowserControl& browser, const std::u16string& url) {
    if (browser.Name() != u"web_banner" || url.empty()) {
        return;
    }
    LogInfo("DocumentComplete: %s", WideToAnsi(url).c_str());
    const std::u16string bannerUrl = manager_.Effective().bannerUrl;
    // Only the banner's own document counts, compared exactly: the blank page that the browser shows
    // before, or a frame of the banner, may complete after the download worker has cleared the flags.
    if (bannerUrl.empty() || url != bannerUrl) {
        return;
    }
    LogInfo("DocumentComplete");
    session_.OnBannerLoaded();
}

void KivWnd::InvokeBannerPage() {
    auto* banner = FindControl<BrowserControl>(u"web_banner");
    if (banner == nullptr) {
        return;
    }
    // The page may lack the function or fail in it; that is only logged, the banner stays as it is.
    banner->CallPageFunction(u"VLAppInvoke", kShowContentCall,
                             [](bool ran, const std::u16string& description) {
                                 if (!ran && !description.empty()) {
                                     LogInfo("bstrDescription = %s", WideToAnsi(description).c_str());
                                 }
                             });
}

void KivWnd::OnNavigateError(BrowserControl& browser, const std::u16string& url, int status) {
    // The browser reports the failures of its top-level document only; a frame that fails inside the
    // banner leaves the banner as it is.
    if (browser.Name() == u"web_banner") {
        LogWarn("banner navigate error, url=[%s], status=[%d].", WideToAnsi(url).c_str(), status);
        session_.OnBannerFailed();
    }
}

std::u16string KivWnd::ControlText(const char16_t* name) const {
    const Control* control = FindControl(name);
    return control == nullptr ? std::u16string() : control->GetText();
}

void KivWnd::SetControlText(const char16_t* name, const std::u16string& text) {
    if (Control* control = FindControl(name); control != nullptr) {
        control->SetText(text);
    }
}

void KivWnd::SetShown(const char16_t* name, bool shown) {
    if (Control* control = FindControl(name); control != nullptr) {
        control->SetVisible(shown);
    }
}

bool KivWnd::PageVisible(const char16_t* container) const {
    const Control* control = FindControl(container);
    return control != nullptr && control->IsVisible();
}

int KivWnd::ShowMessage(int kind, const std::u16string& title, const std::u16string& text,
                        const std::u16string& firstButton, const std::u16string& secondButton) {
    if (stop_.load() || Ui() == nullptr) {
        return kAnswerClosed;
    }
    modalOpen_.store(true);
    const int answer = RunMessageBox(*Ui(), this, catalogue_, kind, title, text, firstButton, secondButton,
                                     PageVisible(u"lay_download"), &openBoxes_);
    modalOpen_.store(!openBoxes_.empty());
    return answer;
}
