// What the window tests share: a headless framework with the embedded skins on a private machine, and
// a catalogue made of given items.
#pragma once

#include <memory>
#include <string>

#include "catalog/lang_catalog.h"
#include "skin/headless/headless_backend.h"
#include "skin/headless/headless_driver.h"
#include "skin/skin_ui.h"
#include "testing/logged_machine.h"

// A catalogue document of the given <item> elements.
std::string CatalogDocument(const std::string& items);
// A catalogue of the embedded Italian texts with the given items added (later items win).
void LoadCatalogue(LangCatalog& catalogue, const std::string& extraItems = "");

// The headless framework on this thread with the embedded skin archive, its log in the machine's
// temporary folder.
class HeadlessWindows {
  public:
    HeadlessWindows();
    ~HeadlessWindows();
    SkinUi& ui() { return *ui_; }
    HeadlessDriver& driver() { return *driver_; }
    HeadlessBackend& backend() { return static_cast<HeadlessBackend&>(ui_->Backend()); }

  private:
    std::unique_ptr<SkinUi> ui_;
    std::unique_ptr<HeadlessDriver> driver_;
};

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator/harness.h"
#include "install/kiv_mgr.h"
#include "skin/headless/headless_shell.h"
#include "telemetry/statistics_store.h"
#include "testing/temp_dir.h"
#include "ui/window/kiv_wnd.h"

// How a window test's run is set up.
struct WindowRunOptions {
    // The configuration server's runtime document (placeholders of the emulator allowed); empty: a product
    // whose package the CDN serves (the demo package installer) without dependents.
    std::string runtimeXml;
    // How long the configuration server takes to answer with it.
    int runtimeDelayMs = 0;
    // Behaviour members of the CDN (JSON members without braces), e.g. "\"delay_ms\":600000".
    std::string cdnBehaviour;
    // A folder that the configuration server also serves as web pages (the licence's, say); empty: none.
    std::string configPages;
    // More members of the configuration server's section, e.g. "\"banner\":{\"status\":404}".
    std::string configServer;
    // Members of the service API section.
    std::string serviceApi;
    // Members of the analytics collectors' section, e.g. "\"hosts\":[{\"refuse\":true}]".
    std::string analytics;
    std::function<void(InstallerState&)> configure;
    // Adds packages to the CDN's folder (ends without '/') before the emulator starts.
    std::function<void(const std::string& cdnFolder)> preparePackages;
    bool forkMode = false;
    // The main instance's window that a fork instance was started for (its /KIVWIN handle); 0: none.
    std::uint32_t hostWindow = 0;
    bool is64BitSystem = true;
    // The local disks that a full disk's download may move to; empty: none has room.
    std::vector<std::string> drives;
    // The clock the error report is timed on; empty: the real one.
    std::function<std::int64_t()> nowSeconds;
    std::string catalogueItems;
    // How the manager starts programs (the browser among them); empty: it starts them.
    ProgramStarter startProgram;
    // The framework the window runs on (the desktop backend's, say); null: a headless one of the run's
    // own, with its driver and the in-memory desktop.
    SkinUi* ui = nullptr;
    // Runs on the user-interface thread as the closing window is about to send its statistics report.
    std::function<void()> beforeStatisticsReport;
    // False: everything but the session and the window, which the test makes itself with
    // SessionServices() (the console front end's run does).
    bool createWindow = true;
};

// The desktop's disk-usage tool as a test plays it: absent until given an exit code. The download
// engine's thread runs it too, so what it records is guarded.
class DiskToolStandIn {
  public:
    void Install(std::optional<int> exitCode);
    std::optional<int> Run(const std::u16string& folder);
    // The folders it was run for, in order.
    std::vector<std::u16string> Folders() const;

  private:
    mutable std::mutex lock_;
    std::optional<int> exitCode_;
    std::vector<std::u16string> folders_;
};

// A main window on the headless backend (or on a given framework), its install manager against the
// services emulator, the desktop's tray and picker in memory, and the run's statistics store.
class WindowRun {
  public:
    explicit WindowRun(const WindowRunOptions& options = {});
    ~WindowRun();

    KivWnd& window() { return *window_; }
    // The services the run's session is made with; Closed() tells a session's close hook.
    const ::SessionServices& SessionServices() const { return sessionServices_; }
    void Closed() { quit_ = true; }
    KivMgr& manager() { return *manager_; }
    // The headless framework's driver; only for a run on its own headless framework.
    HeadlessDriver& driver() { return windows_->driver(); }
    SkinUi& ui() { return *ui_; }
    // The desktop's tray, notices, taskbar and folder picker (the headless backend's; only for a run on
    // its own headless framework).
    HeadlessShell& desktop();
    DiskToolStandIn& diskTool() { return diskTool_; }
    StatStore& statistics() { return statistics_; }
    ServicesEmulator& emulator() { return *emulator_; }
    LangCatalog& catalogue() { return catalogue_; }
    const LoggedMachine& machine() const { return machine_; }
    std::string LogText() const { return machine_.Log().Text(); }
    bool ok() const { return ok_; }

    // Runs the user-interface loop until done holds; false when it did not within the bound.
    bool RunUntil(const std::function<bool()>& done, int seconds = 60);
    // Until the window has closed (its quit reached the loop).
    bool RunUntilClosed(int seconds = 60) {
        return RunUntil([this] { return quit_; }, seconds);
    }
    bool Quit() const { return quit_; }
    // Ticks the agreement box and presses install.
    bool Install();
    // The statistics reports the emulator received, as JSON texts.
    std::vector<std::string> StatisticsReports(std::size_t count = 1);
    std::string ControlText(const char16_t* name);
    bool Shown(const char16_t* name);
    // Answers the next message boxes with the buttons in order (by control name); boxes beyond them stay
    // open until the test closes them. Headless only.
    void AnswerBoxes(std::vector<std::u16string> buttons);
    std::vector<std::u16string> BoxTexts() const { return boxTexts_; }

  private:
    LoggedMachine machine_;
    TempDir dir_;
    std::unique_ptr<HeadlessWindows> windows_;
    SkinUi* ui_ = nullptr;
    DiskToolStandIn diskTool_;
    StatStore statistics_;
    LangCatalog catalogue_{0, 0x0410};
    std::unique_ptr<ServicesEmulator> emulator_;
    std::unique_ptr<KivMgr> manager_;
    ::SessionServices sessionServices_;
    std::unique_ptr<InstallSession> session_;
    std::unique_ptr<KivWnd> window_;
    bool quit_ = false;
    bool ok_ = false;
    std::vector<std::u16string> answers_;
    std::vector<std::u16string> boxTexts_;
};
