// The installer's main window: the start, progress, finish and failure pages, the settings strip and the
// licence view, the mask, the tray icon, the progress display, the message boxes and the folder picker.
// It is the view of the run's install session (session.md), which runs the workflow: the window draws what
// the session tells it, turns the user's presses into the session's commands, and answers the session's
// questions with its boxes.
//
// Threads. Controls and boxes belong to the user-interface thread, the session's main context. The
// session's workers hand their view work to it with PostToUiThread, in the order of their effects, and
// never wait for it without also watching the session's stop: closing stops the session first.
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

#include "session/install_session.h"
#include "skin/browser_control.h"
#include "skin/desktop_shell.h"
#include "skin/skin_window.h"
#include "ui/window/mask_wnd.h"

class KivMgr;
class LangCatalog;
class StatStore;

// What the window works with besides the manager, the catalogue and the session. The tray icon, the
// taskbar progress and the folder picker are the framework's desktop services.
struct KivWndServices {
    // Ends the process's main loop once the window has closed; empty: SkinUi::Quit.
    std::function<void()> quit;
};

class KivWnd final : public SkinWindow, private SessionView, private BrowserListener {
  public:
    static constexpr int kWidth = 600;
    static constexpr int kFoldedHeight = 400;
    static constexpr int kSettingsHeight = 440;
    static constexpr int kSettingsWithOfferHeight = 472;
    static constexpr int kLicenceHeight = 536;
    static constexpr int kDonePercent = ProgressState::kDonePercent;
    static constexpr int kLicenceTimer = 1988;

    // Becomes the view of the run's session, which outlives the window.
    KivWnd(LangCatalog& catalogue, KivMgr& manager, InstallSession& session, KivWndServices services);
    // Detaches the session: its workers are joined, the manager tells it nothing more.
    ~KivWnd() override;

    // Creates the window ("KIV", titled with the product name, 500 by 400 at 0,0) and initialises it.
    bool Create(SkinUi& ui);

    // ---- SkinWindow
    std::u16string GetWindowClassName() const override { return u"KIV"; }
    std::u16string GetSkinFile() const override { return u"skin.xml"; }
    std::unique_ptr<Control> CreateControl(std::u16string_view typeName) override;
    void InitWindow() override;
    bool HandleMessage(const WindowMessage& message, std::int64_t& result) override;
    void Notify(const Notification& notification) override;
    void OnClick(const Notification& notification) override;
    HitArea HitTest(SkinPoint point, Control* topmost) override;

    // ---- State for the console front end and the tests
    KivPage Page() const { return session_.Page(); }
    int WindowHeight() const { return height_; }
    int SettingsView() const { return settingsView_; }
    int RetryCount() const { return session_.RetryCount(); }
    InstallSession& Session() { return session_; }
    bool Stopping() const { return stop_.load(); }
    bool Closed() const { return closed_; }
    CMaskWnd* Mask() const { return mask_.get(); }
    // The start-up worker has prepared the run (server configuration, tasks, start page).
    bool Prepared() const { return session_.Prepared(); }
    int HighestShown() const { return session_.HighestShown(); }
    float InstallBonus() const { return session_.InstallBonus(); }

    // The user ends the run from outside the window's controls (the console's Ctrl-C).
    void InterruptByUser();

  private:
    // ---- SessionView
    void OnMainContext(std::function<void()> work) override { OnUi(std::move(work)); }
    void OnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
    void Ask(const SessionQuestion& question, std::function<void(Answer)> reply) override;
    void PickFolder(const std::u16string& start, std::function<void(std::u16string)> reply) override;
    void StateChanged(const SessionState& state) override;
    void LoadBanner(const std::u16string& url) override;
    void BannerReady() override;
    void Hide() override;
    void Reveal() override;
    void EndRun() override;

    // The message box of the window: answers 1 (first button), 2 (second) or 8 (closed, whenever the
    // window is closing).
    int ShowMessage(int kind, const std::u16string& title, const std::u16string& text,
                    const std::u16string& firstButton, const std::u16string& secondButton);
    // The terms' box, which agrees for one install: the same answers.
    int ShowAgreementBox();

    // What the state's parts draw.
    void OfferCompanion(const std::u16string& offer);
    void DrawPage(KivPage page);
    void DrawProgress(const SessionState& state);

    // ---- Layout and pages (kiv_wnd_pages.cpp)
    void SetTexts();
    void LayoutAgreementLine();
    void Fold(int mode);
    // Shows the companion offer's check box in the band of the strip made for it, or hides it.
    void ShowCompanionOffer(bool shown);
    int SettingsStripHeight() const;
    void ResizeTo(int height);
    void ShowProgressPage();
    void ShowFinishPage();
    void ShowFailurePage();
    void MinimiseToTray();
    bool ShowTrayIcon(const std::u16string& balloon);
    void RemoveTrayIcon();
    void RestoreFromTray();
    // An action on the tray icon: a click (kTrayActivated) or the menu's command.
    void OnTrayCallback(std::int64_t action);
    DesktopShell& Desktop();
    void CloseWindow();
    void MoveMaskWith(SkinPoint corner);

    // ---- What the window shows of the session (kiv_wnd_session_view.cpp)
    void OnLicenceTimer();
    // Fills the language drop-down with the list and its selection.
    void ShowLanguages(const LanguageListModel& list);
    // Work for the user-interface thread, dropped when the window is gone by then.
    void OnUi(std::function<void()> work);

    // ---- User actions (kiv_wnd_actions.cpp)
    void OnInstallClicked();
    void TellCompanionChoice();
    void OnSettingsClicked();
    void OnLinkClicked(bool licence);
    void OnContactChanged();

    std::u16string ControlText(const char16_t* name) const;
    void SetControlText(const char16_t* name, const std::u16string& text);
    void SetShown(const char16_t* name, bool shown);
    bool PageVisible(const char16_t* container) const;

    // The banner page's "VLAppInvoke" (0x8068), once the banner shows.
    void InvokeBannerPage();
    // BrowserListener (the banner)
    void OnDocumentComplete(BrowserControl& browser, const std::u16string& url) override;
    void OnNavigateError(BrowserControl& browser, const std::u16string& url, int status) override;

    LangCatalog& catalogue_;
    KivMgr& manager_;
    KivWndServices services_;
    const std::u16string productName_;
    const bool forkMode_;

    // User-interface thread only.
    std::u16string trayTips_[3];
    SkinRect windowRect_;
    int height_ = kFoldedHeight;
    int settingsView_ = 0;
    bool trayShown_ = false;
    bool closed_ = false;
    std::unique_ptr<CMaskWnd> mask_;
    std::vector<SkinWindow*> openBoxes_;
    SessionState shown_;  // the session's state as last drawn

    std::atomic<bool> stop_{false};  // closing: no box opens any more
    // A box is open: the mask's minimise waits.
    std::atomic<bool> modalOpen_{false};

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read on the user-interface thread only
    InstallSession& session_;
};
