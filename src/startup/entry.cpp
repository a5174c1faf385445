#include "startup/entry.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "catalog/lang_catalog.h"
#include "config/installer_state.h"
#include "config/local_xml.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "platform/folders.h"
#include "platform/resources.h"
#include "platform/single_instance.h"
#include "session/run_outcome.h"
#include "session/session_without_view.h"
#include "skin/gtk/gtk_backend.h"
#include "skin/skin_log.h"
#include "skin/skin_ui.h"
#include "startup/elevation.h"
#include "startup/running_instance.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_store.h"
#include "ui/console/console_run.h"
#include "ui/window/disk_usage_tool.h"
#include "ui/window/kiv_wnd.h"
#include "ui/window/window_messages.h"

namespace {

constexpr char kNotAdministrator[] = "You must be logged in as administrator when installing this program.";
constexpr int kSkinArchiveId = 133;

bool HasVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A window handle as the normal instance writes it: a decimal number in the handles' range (1 to
// 0x7FFFFFFF). Anything else names no window.
std::uint32_t ReadHostWindow(const std::u16string& text) {
    std::uint64_t value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9' || text.size() > 10) {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    return value <= 0x7FFFFFFF ? static_cast<std::uint32_t>(value) : 0;
}

// Not root: a desktop user is asked for the password through pkexec and this process ends with the
// elevated run's code; everywhere else the run ends here.
std::optional<int> CheckAdministrator(FrontEnd frontEnd, bool forkMode,
                                      const std::vector<std::string>& arguments) {
    if (::geteuid() == 0) {
        return std::nullopt;
    }
    ElevationOutcome outcome;
    outcome.kind = ElevationOutcome::Kind::kNoSession;
    if (!forkMode) {
        outcome = ElevateIfNeeded(arguments);
        if (outcome.kind == ElevationOutcome::Kind::kRanElevated) {
            return outcome.exitCode;
        }
    }
    LogError("%s", kNotAdministrator);
    std::string advice;
    switch (outcome.kind) {
        case ElevationOutcome::Kind::kNoPkexec:
            advice = "pkexec is not installed (Debian's package pkexec). " + SudoAdvice(OwnModulePathUtf8());
            break;
        case ElevationOutcome::Kind::kRefused:
            break;
        default:
            advice = SudoAdvice(OwnModulePathUtf8());
            break;
    }
    ReportStartupFailure(forkMode ? FrontEnd::kHidden : frontEnd, kNotAdministrator, advice);
    return kStartupFailed;
}

// Ctrl-C in the terminal that started the window, or the session ending it: the window closes as if the
// user had ended the run from outside its controls, so that the report and the resume state are kept.
class InterruptWatch {
  public:
    InterruptWatch(SkinUi& ui, KivWnd& window) {
        for (const int signal : {SIGINT, SIGTERM}) {
            GSource* source = g_unix_signal_source_new(signal);
            g_source_set_callback(source, &InterruptWatch::OnSignal, &window, nullptr);
            g_source_attach(source, ui.Context());
            sources_.push_back(source);
        }
    }
    ~InterruptWatch() {
        for (GSource* source : sources_) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    static gboolean OnSignal(gpointer window) {
        LogInfo("interrupted, the window closes.");
        static_cast<KivWnd*>(window)->InterruptByUser();
        return G_SOURCE_CONTINUE;
    }
    std::vector<GSource*> sources_;
};

// The run's window handle (its message channel), for later starts to find; the run gave the manager the
// handle as it was made.
void Publish(std::uint32_t handle, SingleInstance* instance) {
    LogInfo("KivWnd handle=[%x]", handle);
    if (instance != nullptr && !instance->PublishWindow(handle)) {
        LogWarn("cannot publish the window for later starts.");
    }
}

// The main window on ui until it ends the loop.
int RunWindow(SkinUi& ui, KivMgr& manager, LangCatalog& catalogue, SingleInstance* instance) {
    ui.SetResourceZip(FindEmbeddedResource(u"ZIPRES", kSkinArchiveId));
    // The run holds its session; the window is its view.
    SessionServices services;
    services.diskUsageTool = RunDiskUsageAnalyser;
    InstallSession session(manager, catalogue, services);
    KivWnd window(catalogue, manager, session, KivWndServices{});
    if (!window.Create(ui)) {
        LogError("create KivWnd failed!");
        return kStartupFailed;
    }
    Publish(window.Handle(), instance);
    window.SetIcon(kAppIconId);
    window.CenterWindow();
    window.ShowWindow(true, true);
    const InterruptWatch interrupts(ui, window);
    LogInfo("MessageLoop");
    ui.Run();
    LogInfo("MessageLoop end");
    // The terminal's codes for the same outcome, so that a script that starts the window reads it too.
    const RunOutcome outcome =
        OutcomeOfRun(window.Page(), Statistics().Get("closetype"), false, manager.Tasks());
    LogInfo("window: run ended, exit=[%d].", outcome.exitCode);
    return outcome.exitCode;
}

// The run answered in the terminal; its code says how the run ended.
int RunTerminal(KivMgr& manager, LangCatalog& catalogue, SingleInstance* instance,
                const FrontEndOptions& options) {
    ConsoleOptions console;
    console.unattended = options.unattended;
    console.acceptTerms = options.acceptTerms;
    console.launch = options.launch;
    console.reinstall = options.reinstall;
    console.withCompanion = options.withCompanion;
    console.installDir = options.installDir;
    console.language = options.language;
    LogInfo("MessageLoop");
    const int code =
        RunConsoleFrontEnd(manager, catalogue, ConsoleServices{}, console, STDIN_FILENO, STDOUT_FILENO,
                           [&](std::uint32_t handle) { Publish(handle, instance); });
    LogInfo("MessageLoop end");
    return code;
}

}  // namespace

bool IsForkMode(const CommandLineArgs& args) {
    return ArgValue(args, u"OnlyForkInstallDependent") == u"1";
}

const char* LogFileName(bool forkMode) {
    return forkMode ? "vlForkKIV.log" : "vlKIV.log";
}

FrontEnd ChooseFrontEnd(bool forkMode, const FrontEndOptions& options) {
    if (forkMode) {
        return FrontEnd::kHidden;
    }
    if (options.console || options.unattended ||
        (!HasVariable("DISPLAY") && !HasVariable("WAYLAND_DISPLAY"))) {
        return FrontEnd::kTerminal;
    }
    return FrontEnd::kWindow;
}

int RunInstaller(KivMgr& manager, const CommandLineArgs& args, const FrontEndOptions& options,
                 const std::vector<std::string>& arguments) {
    const bool forkMode = IsForkMode(args);
    FrontEnd frontEnd = ChooseFrontEnd(forkMode, options);
    // What the user reads of a failure: nothing from the hidden instance.
    auto fail = [&](const char* logLine, const char* userText) {
        LogError("%s", logLine);
        if (userText != nullptr) {
            ReportStartupFailure(frontEnd, userText);
        }
        return kStartupFailed;
    };

    if (const std::optional<int> ended = CheckAdministrator(frontEnd, forkMode, arguments)) {
        return *ended;
    }
    manager.SetForkMode(forkMode);

    InstallerState state = manager.State();
    if (!LoadLocalXml(state)) {
        return fail("LoadLocalXml failed!", "Load product xml error.");
    }
    ReadRunConfig(state);
    std::u16string hostVersion;
    std::uint32_t hostWindow = 0;
    if (forkMode) {
        if (const std::u16string lang = ArgValue(args, u"HostLang"); !lang.empty()) {
            LogInfo("set select lang=[%s].", WideToAnsi(lang).c_str());
            state.run.selectLang = lang;
        }
        hostVersion = ArgValue(args, u"HostVersion");
        if (const std::u16string hwnd = ArgValue(args, u"HostHwnd"); !hwnd.empty()) {
            hostWindow = ReadHostWindow(hwnd);
            if (hostWindow == 0) {
                LogWarn("HostHwnd=[%s] names no window, ignored.", WideToAnsi(hwnd).c_str());
            } else {
                LogInfo("set host hwnd=[%x].", hostWindow);
            }
        }
    } else if (frontEnd == FrontEnd::kWindow) {
        // The window proposes what the command line asked for (the terminal's front end takes the options
        // itself); a language the installer does not know leaves the window's own choice.
        if (!options.installDir.empty()) {
            state.run.installPath = options.installDir;
        }
        if (IsSupportedLanguage(options.language)) {
            state.run.selectLang = options.language;
        }
    }
    manager.UpdateState([&](InstallerState& current) { current = state; });
    manager.SetForkMode(forkMode, hostVersion, hostWindow);

    LangCatalog catalogue;
    if (!catalogue.loadLangXML(state.product.productBrand)) {
        return fail("loadLangXML failed!", "Load lang xml error.");
    }

    const std::u16string instanceName = InstanceName(state.product.productName, forkMode);
    SingleInstance::Outcome held = SingleInstance::Outcome::kUnavailable;
    const std::unique_ptr<SingleInstance> instance = SingleInstance::Acquire(instanceName, held);
    if (held == SingleInstance::Outcome::kHeldElsewhere) {
        LogWarn("Already exist PreInstance.");
        if (forkMode) {
            return kStartupFailed;
        }
        ActivateRunningInstance(instanceName);
        std::fputs("The installer is already running; its window was asked to come forward.\n", stderr);
        return kAnotherInstanceRuns;
    }
    if (held == SingleInstance::Outcome::kUnavailable) {
        LogWarn("no single-instance lock can be made; going on without one.");
    }

    int code = kStartupFailed;
    if (frontEnd == FrontEnd::kWindow) {
        if (std::unique_ptr<GtkBackend> desktop = GtkBackend::Open()) {
            SkinUi ui(std::move(desktop));
            code = RunWindow(ui, manager, catalogue, instance.get());
        } else {
            LogWarn("no display can be opened; the installer asks in the terminal.");
            frontEnd = FrontEnd::kTerminal;
        }
    }
    if (frontEnd == FrontEnd::kHidden) {
        // The fork instance shows nothing: its session runs without a view; nobody reads its code.
        LogInfo("MessageLoop");
        code = RunSessionWithoutView(manager, catalogue, SessionServices{},
                                     [&](std::uint32_t handle) { Publish(handle, instance.get()); })
                   ? 0
                   : kStartupFailed;
        LogInfo("MessageLoop end");
    }
    if (frontEnd == FrontEnd::kTerminal) {
        code = RunTerminal(manager, catalogue, instance.get(), options);
    }
    manager.StopAllTasks();
    ShutdownAnalytics();
    CloseSkinLog();
    LogInfo("exit!");
    return code;
}
