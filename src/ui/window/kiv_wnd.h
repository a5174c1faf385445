// The installer's main window: the start, progress, finish and failure pages, the settings strip and the
// licence view, the tray icon, the three workers that drive the install manager, the progress display,
// the reactions to the user and to the install manager, and the orderly closing with its close type.
//
// Threads. Controls and message boxes belong to the user-interface thread. The workers and the install
// manager's notifications (which arrive on the download engine's threads and on the install worker) hand
// their control work to it with PostToUiThread, in the order of their effects, and never wait for it
// without also watching the stop flag: closing sets the flag first, so nothing that the user-interface
// thread waits for while it closes (the engine's threads, the workers) can be waiting for it in turn.
// A question that the engine's thread needs answered (a full disk) is asked on the user-interface thread
// while that thread waits for the answer or for the stop flag. What several threads share is atomic or
// under the retry list's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install/kiv_notify_handler.h"
#include "skin/browser_control.h"
#include "skin/desktop_shell.h"
#include "skin/skin_window.h"
#include "ui/window/mask_wnd.h"

class KivMgr;
class LangCatalog;
class StatStore;

// What the window works with besides the manager and the catalogue; the defaults are the process's.
struct KivWndServices {
    // The desktop's disk-usage tool on a folder's volume (its exit code, -1 when it could not run; nothing
    // when the desktop has none); empty: RunDiskUsageAnalyser. The tray icon, the taskbar progress and the
    // folder picker are the framework's desktop services.
    std::function<std::optional<int>(const std::u16string&)> diskUsageTool;
    StatStore* statistics = nullptr;  // nullptr: the process's store (the one the manager uses)
    // Sends the run's statistics report at the end.
    std::function<void(StatStore&)> sendStatisticsReport;
    // Ends the process's main loop once the window has closed; empty: SkinUi::Quit.
    std::function<void()> quit;
    // Seconds of a clock that the error report's duration is measured on.
    std::function<std::int64_t()> nowSeconds;
    // A local disk with room for that many bytes, for a download that ran out of space: its download
    // folder, or empty.
    std::function<std::u16string(std::uint64_t)> autoSelectFolder;
    // Whether the operating system is 64-bit.
    std::function<bool()> is64BitSystem;
};

enum class KivPage : int { kStart = 0, kProgress = 1, kFinish = 2, kFailure = 3 };

class KivWnd final : public SkinWindow, public KivNotifyHandler, private BrowserListener {
  public:
    static constexpr int kWidth = 600;
    static constexpr int kFoldedHeight = 400;
    static constexpr int kSettingsHeight = 440;
    static constexpr int kSettingsWithOfferHeight = 472;
    static constexpr int kLicenceHeight = 536;
    static constexpr int kRetryBudget = 8;
    static constexpr int kProgressTimer = 1982;
    // The progress display's figure once the download and the installers are done; before that it stays
    // below, whatever an installer reports.
    static constexpr int kDonePercent = 100;
    static constexpr int kLicenceTimer = 1988;

    // Registers itself as the manager's notification sink.
    KivWnd(LangCatalog& catalogue, KivMgr& manager, KivWndServices services);
    // Stops and joins the workers; the manager hears nothing more of this window.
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

    // ---- KivNotifyHandler (any thread)
    void OnFinished(const PackageTask& task, int code) override;
    void OnDownloadProgress(std::int64_t totalBytes, std::int64_t doneBytes, int taskCount,
                            int activeCount) override;
    void OnInstall(const PackageTask& task, int result) override;

    // ---- State for the console front end and the tests
    KivPage Page() const { return page_.load(); }
    int WindowHeight() const { return height_; }
    int SettingsView() const { return settingsView_; }
    int RetryCount() const;
    bool Stopping() const { return stop_.load(); }
    bool Closed() const { return closed_; }
    CMaskWnd* Mask() const { return mask_.get(); }
    // The start-up worker has prepared the run (server configuration, tasks, start page).
    bool Prepared() const { return prepared_.load(); }
    int HighestShown() const { return highestShown_.load(); }
    float InstallBonus() const { return installBonus_; }

    // The user ends the run from outside the window's controls (the console's Ctrl-C): on the progress
    // page as a download the user cancelled (close type 11), on the other pages as the window's system
    // close (2).
    void InterruptByUser();

    // The message box of the window: answers 1 (first button), 2 (second) or 8 (closed, whenever the
    // window is closing, and always in the hidden fork instance, which shows no box).
    int ShowMessage(int kind, const std::u16string& title, const std::u16string& text,
                    const std::u16string& firstButton, const std::u16string& secondButton);

  private:
    // ---- Layout and pages (kiv_wnd_pages.cpp)
    void SetTexts();
    void LayoutAgreementLine();
    void Fold(int mode);
    // Shows the companion offer's check box in the band of the strip made for it, or hides it.
    void ShowCompanionOffer(bool shown);
    int SettingsStripHeight() const;
    std::u16string CompanionOfferText() const;
    bool CompanionOfferApplies() const;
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
    void TrayExit();
    void SystemClose();
    void CloseWindow();
    void MoveMaskWith(SkinPoint corner);

    // ---- Workers and progress (kiv_wnd_workers.cpp)
    void StartStartupWorker();
    void StartDownloadWorker();
    void StartupWork();
    void DownloadWork();
    void InstallWork();
    void ProgressTick();
    void OnLicenceTimer();
    void JoinWorkers();
    // Narrows the language drop-down to the languages and makes the choice the run's SelectLang.
    void FillLanguages(const std::u16string& languages);
    // Work for the user-interface thread, dropped when the window is gone by then.
    void OnUi(std::function<void()> work);
    // Runs work on the user-interface thread and waits for its result; nothing when the window started
    // to close before the answer came.
    std::optional<int> AskUi(std::function<int()> work);
    void WakeWaiters();

    // ---- User actions and outcomes (kiv_wnd_actions.cpp, kiv_wnd_outcomes.cpp)
    void OnClose();
    void OnInstallClicked();
    void OnSettingsClicked();
    void OnLinkClicked(bool licence);
    void OnRun();
    void OnSendReport();
    void OnContactChanged();
    bool CheckInstalledCover();
    bool CheckProductRunning();
    bool CheckInstallPath();
    bool CheckAdminPath(const std::u16string& folder);
    // Asks for the install folder, opening on the field's folder; false when the user cancelled (the field
    // keeps its folder). A refused folder keeps it too but counts as an answer: the caller may ask again.
    bool PickInstallFolder();
    void WaitForStartupWorker(int milliseconds);
    // Queues the task for the install worker's next retry while the budget lasts; false when it is spent.
    bool GrantRetry(std::int32_t taskId, bool install);
    void DiskFullWhileDownloading(const PackageTask& task);
    void LastRetryFailed();
    // Closes with the close type, unless an earlier close already decided it.
    void RequestClose(int closeType);
    void SetCloseType(int closeType);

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
    StatStore& statistics_;
    const std::int32_t productId_;
    const std::u16string brand_;
    const std::u16string productName_;
    const bool forkMode_;

    // User-interface thread only.
    std::u16string trayTips_[3];
    SkinRect windowRect_;
    int height_ = kFoldedHeight;
    int settingsView_ = 0;
    bool trayShown_ = false;
    bool closed_ = false;
    std::u16string languageAtStart_;
    std::unique_ptr<CMaskWnd> mask_;
    std::vector<SkinWindow*> openBoxes_;
    float installBonus_ = 0;

    // Shared with the workers and the engine's threads.
    std::atomic<KivPage> page_{KivPage::kStart};
    std::atomic<bool> stop_{false};
    std::atomic<int> downloadPercent_{0};
    std::atomic<int> installerProgress_{0};
    std::atomic<int> highestShown_{0};
    std::atomic<int> shownPercent_{0};
    std::atomic<bool> bannerLoaded_{false};
    std::atomic<bool> bannerFailed_{false};
    std::atomic<bool> modalOpen_{false};
    std::atomic<bool> trayExitRequested_{false};
    std::atomic<bool> startupDone_{true};
    std::atomic<bool> prepared_{false};
    std::atomic<bool> startupRecorded_{false};  // a start-up worker runs or has not been waited for
    std::atomic<bool> downloadRunning_{false};
    std::atomic<bool> closeDecided_{false};  // a closing path has set the close type

    mutable std::mutex retryLock_;
    std::vector<std::int32_t> retryList_;
    int retryCount_ = 0;

    // Waits of other threads for the user-interface thread; woken when the window starts to close.
    std::mutex waitLock_;
    std::condition_variable waitChanged_;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read on the user-interface thread only
    std::thread startupWorker_;
    std::thread downloadWorker_;
    std::thread installWorker_;
};
