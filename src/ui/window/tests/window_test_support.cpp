/*
 * Assembles a complete headless installer run for the window tests. HeadlessWindows builds a skin
 * UI on a headless backend, loads the embedded resource zip into it and attaches a driver.
 * WindowRun does the rest in order: it fills a temporary CDN folder with packages, starts a
 * services emulator from a JSON scenario, and points analytics, the service API and statistics at
 * it. It then loads the catalogue, builds the manager, writes the installer state and session
 * services, and creates the window. Tests drive the run by pumping the UI's GLib main context
 * through RunUntil, while engine and worker threads post back into it.
 */
#include "ui/window/tests/window_test_support.h"

#include <gtest/gtest.h>

#include "platform/resources.h"
#include "skin/skin_log.h"

// Wraps entries in the root element, giving a complete catalogue document.
std::string CatalogDocument(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lang>\n" + items + "</Lang>\n";
}

// The extra entries go just before the last closing tag, after the embedded ones. If that tag is
// not found, the document is loaded without them.
void LoadCatalogue(LangCatalog& catalogue, const std::string& extraItems) {
    std::string document(FindEmbeddedResource(LangCatalog::kResourceType, LangCatalog::kResourceId));
    const auto end = document.rfind("</Lang>");
    if (end != std::string::npos) {
        document.insert(end, extraItems);
    }
    catalogue.loadLangXML(u"Velmora", document);
}

HeadlessWindows::HeadlessWindows() {
    ui_ = std::make_unique<SkinUi>(std::make_unique<HeadlessBackend>());
    ui_->SetResourceZip(FindEmbeddedResource(u"ZIPRES", 133));
    driver_ = std::make_unique<HeadlessDriver>(*ui_);
}

// The driver is built on the UI, so it is dropped first; the skin log is closed only after both
// are gone.
HeadlessWindows::~HeadlessWindows() {
    driver_.reset();
    ui_.reset();
    CloseSkinLog();
}

#include <chrono>
#include <thread>

#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "install/install_checks.h"
#include "install/tests/install_test_support.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_report.h"
#include "testing/telemetry_emulator.h"

namespace {

// The default runtime has one package and an empty bind list, so no companion offer appears.
std::string DefaultRuntime() {
    return R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<md5>{md5:pkgs/lumio.run}</md5>
<filesize>{size:pkgs/lumio.run}</filesize>
</runtime><bind></bind></downloader></vlrp>)";
}

}  // namespace

// ok_ stays false on every early return, and tests assert on ok() before touching the window.
WindowRun::WindowRun(const WindowRunOptions& options) {
    // A UI passed in is borrowed, not owned; otherwise the run owns its own HeadlessWindows.
    if (options.ui != nullptr) {
        ui_ = options.ui;
    } else {
        windows_ = std::make_unique<HeadlessWindows>();
        ui_ = &windows_->ui();
    }
    // The emulator's CDN root is dir/cdn, so a runtime address of {cdn_url}/pkgs/name resolves to
    // a file here.
    const std::string packages = dir_.path() + "/cdn/pkgs";
    if (!CreatePrivateFolderTree(packages)) {
        return;
    }
    // All three package names get the same demo bytes.
    const std::string demo = ReadFileBytes(KIV_DEMO_PACKAGE);
    for (const char* name : {"lumio.run", "codecs.run", "orb.run"}) {
        WriteFileBytes(packages + "/" + name, demo);
    }
    // This hook runs after the demo copies, so it can replace them; the progress test writes a
    // sparse file of a chosen size this way.
    if (options.preparePackages) {
        options.preparePackages(packages);
    }
    const std::string runtime = options.runtimeXml.empty() ? DefaultRuntime() : options.runtimeXml;
    // Behaviour is appended as further JSON members of the cdn object, so it must be written as a
    // member list such as "stall":{…}.
    std::string cdn = R"("addresses":["127.0.0.2","127.0.0.3"],"root":)" + JsonText(dir_.path() + "/cdn");
    if (!options.cdnBehaviour.empty()) {
        cdn += "," + options.cdnBehaviour;
    }
    std::string pages = options.configPages.empty() ? "" : R"(,"pages":)" + JsonText(options.configPages);
    if (!options.configServer.empty()) {
        pages += "," + options.configServer;
    }
    // The runtime answer is keyed "*" in the config server, with the configured delay. Analytics
    // and the service API take their option strings verbatim as object members.
    const std::string scenario = R"({"config_server":{"runtime":{"*":{"xml":)" + JsonText(runtime) +
                                 R"(,"delay_ms":)" + std::to_string(options.runtimeDelayMs) + "}}" + pages +
                                 R"(},"statistics":{},"analytics":{)" + options.analytics +
                                 R"(},"service_api":{)" + options.serviceApi + R"(},"cdn":{)" + cdn + "}}";
    std::string error;
    // On failure the emulator's error is recorded as a test failure, and the run is left with ok()
    // false.
    emulator_ = ServicesEmulator::Start(scenario, &error);
    if (!emulator_) {
        ADD_FAILURE() << error;
        return;
    }
    UseEmulatorForAnalytics(*emulator_);
    UseEmulatorForServiceApi(*emulator_);
    statistics_.SetReportBaseUrl(Utf8ToWide(emulator_->ServerHost()));
    statistics_.SetText("client_sign", u"TESTSIGN");
    statistics_.SetText("product_id", u"10734");

    LoadCatalogue(catalogue_, options.catalogueItems);
    // The engine's own retries are limited to 2 attempts with 100 ms pauses, so test failures
    // surface quickly.
    KivMgrServices services = TestServices(statistics_, options.is64BitSystem);
    services.downloader.tasks.timings.attempts = 2;
    services.downloader.tasks.timings.retryPause = std::chrono::milliseconds(100);
    if (options.startProgram) {
        services.startProgram = options.startProgram;
    }
    manager_ = std::make_unique<KivMgr>(services);
    manager_->SetForkMode(options.forkMode, {}, options.hostWindow);
    // The state is edited as a copy and written back in one update. configure runs last, so its
    // changes override the defaults set just above.
    InstallerState state = manager_->State();
    UseDemoProduct(state, machine_.Folder("work"));
    state.runConfigPath = state.configFolder + u"KIV_DOWNTASK_10734.xml";
    state.defaultInstallFolder = Utf8ToWide(machine_.Folder("apps")) + u"/";
    state.product.serverHost = Utf8ToWide(emulator_->ServerHost());
    state.product.languages = u"Italiano,English";
    state.product.downurl.url = u"http://127.0.0.2:9/unused.run";
    state.run.agreeExtInstall = u"1";
    if (options.configure) {
        options.configure(state);
    }
    manager_->UpdateState([&](InstallerState& current) { current = state; });

    ::SessionServices& session = sessionServices_;
    session.diskUsageTool = [this](const std::u16string& folder) { return diskTool_.Run(folder); };
    session.nowSeconds = options.nowSeconds;
    if (options.beforeStatisticsReport) {
        // The hook runs on whichever thread sends the report, just before the report leaves; the
        // outcome tests inject a late cancellation through it.
        session.sendStatisticsReport = [before = options.beforeStatisticsReport](StatStore& store) {
            before();
            StatisticsReportServices report;
            report.statistics = &store;
            SendStatisticsReport(report);
        };
    }
    // Only the configured drives are offered as roots; with none configured, the folder search has
    // no roots to choose from.
    session.autoSelectFolder = [drives = options.drives](std::uint64_t neededBytes) {
        return AutoSelectFolder(neededBytes, [&drives] {
            std::vector<std::u16string> roots;
            for (const auto& drive : drives) {
                roots.push_back(Utf8ToWide(drive));
            }
            return roots;
        });
    };
    // Without a window there is no session, window or driver; such a run only prepares the
    // services.
    if (!options.createWindow) {
        ok_ = true;
        return;
    }
    session_ = std::make_unique<InstallSession>(*manager_, catalogue_, session);
    window_ = std::make_unique<KivWnd>(catalogue_, *manager_, *session_,
                                       KivWndServices{.quit = [this] { quit_ = true; }});
    if (windows_) {
        // Each modal box's text is recorded, preferring its content field over its title. Answers
        // are used in order, one per box; when none is left the box stays open, which the outcome
        // tests rely on.
        driver().OnModal([this](SkinWindow& box) {
            if (Control* text = box.FindControl(u"edit_content"); text != nullptr) {
                boxTexts_.push_back(text->GetText());
            } else if (Control* title = box.FindControl(u"lbl_title"); title != nullptr) {
                boxTexts_.push_back(title->GetText());
            }
            if (!answers_.empty()) {
                const std::u16string button = answers_.front();
                answers_.erase(answers_.begin());
                EXPECT_TRUE(driver().Click(box, button)) << WideToUtf8(button);
            }
        });
    }
    ok_ = window_->Create(ui());
    // As the process entry does: the fork instance stays hidden.
    if (ok_ && !options.forkMode) {
        window_->CenterWindow();
        window_->ShowWindow();
    }
}

// Tasks are stopped first so engine threads quit before teardown. The window goes before the
// session and the manager, because it holds references to both.
WindowRun::~WindowRun() {
    if (manager_) {
        manager_->StopAllTasks();
    }
    window_.reset();
    session_.reset();
    manager_.reset();
    ShutdownAnalytics();
}

// done is tested before each pass, so a condition already true returns at once. One non-blocking
// iteration runs per pass, with a 2 ms sleep when nothing was dispatched. The result is false once
// the deadline passes.
bool WindowRun::RunUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // Workers and the engine's threads wake the loop; a short nap keeps it from spinning meanwhile.
        if (!g_main_context_iteration(ui().Context(), FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

// The agreement box is ticked first, since the install click is expected to proceed only once it
// is ticked. The result is false if either control is missing or the click is not handled.
bool WindowRun::Install() {
    auto* agree = window_->FindControl<CheckBoxControl>(u"cbx_agree");
    if (agree == nullptr) {
        return false;
    }
    agree->SetTicked(true);
    Control* install = window_->FindControl(u"btn_install");
    return install != nullptr && window_->ClickControl(*install);
}

// Returns the bodies of the statistics requests the emulator reports for the given count.
std::vector<std::string> WindowRun::StatisticsReports(std::size_t count) {
    std::vector<std::string> bodies;
    for (const auto& request : emulator_->WaitForRequests("statistics", count)) {
        bodies.push_back(request.body);
    }
    return bodies;
}

std::string WindowRun::ControlText(const char16_t* name) {
    Control* control = window_->FindControl(name);
    return control == nullptr ? std::string("<none>") : WideToUtf8(control->GetText());
}

bool WindowRun::Shown(const char16_t* name) {
    Control* control = window_->FindControl(name);
    return control != nullptr && control->IsShown();
}

// Replaces any answers still queued.
void WindowRun::AnswerBoxes(std::vector<std::u16string> buttons) {
    answers_ = std::move(buttons);
}

// nullopt uninstalls the tool: Run then returns nullopt and records no folder.
void DiskToolStandIn::Install(std::optional<int> exitCode) {
    const std::lock_guard<std::mutex> guard(lock_);
    exitCode_ = exitCode;
}

// This can be called from the engine's thread, hence the lock. A folder is recorded only while an
// exit code is installed.
std::optional<int> DiskToolStandIn::Run(const std::u16string& folder) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!exitCode_) {
        return std::nullopt;
    }
    folders_.push_back(folder);
    return exitCode_;
}

// Returns a copy taken under the lock, so readers on the UI thread never see a list being appended
// to.
std::vector<std::u16string> DiskToolStandIn::Folders() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return folders_;
}

// The backend is cast to HeadlessBackend, so this holds only for a UI built on one, as
// HeadlessWindows builds it.
HeadlessShell& WindowRun::desktop() {
    return static_cast<HeadlessBackend&>(ui().Backend()).Shell();
}
