#include "ui/console/console_run.h"

#include <cstdlib>

#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "session/session_loop.h"
#include "telemetry/statistics_store.h"
#include "ui/console/console_front_end.h"
#include "ui/console/console_terminal.h"
#include "ui/console/console_text.h"
#include "ui/console/glib_messages.h"

namespace {

bool DesktopPresent() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

int RunConsoleFrontEnd(KivMgr& manager, LangCatalog& catalogue, ConsoleServices services,
                       const ConsoleOptions& options, int inFd, int outFd,
                       const std::function<void(std::uint32_t handle)>& announced) {
    // Standard error is the terminal's too: what the libraries have to say goes to the log.
    SendGLibMessagesToLog();
    SessionLoop loop;
    ConsoleTerminal terminal(loop.Context(), inFd, outFd);
    if (options.unattended && !options.acceptTerms) {
        LogError("console: unattended run without accepted terms.");
        terminal.Line(CatalogueLine(catalogue, u"console_terms_not_accepted"));
        return kConsoleTermsNotAccepted;
    }
    LogInfo("console: front end, unattended=[%d], launch=[%d].", options.unattended ? 1 : 0,
            options.launch ? 1 : 0);
    // An unattended run opens no page; a terminal without a desktop has nothing to show one on, so its
    // run shows the addresses that matter (the terms) instead.
    manager.SetWebPagesAllowed(!options.unattended && DesktopPresent());
    // A language name the installer does not know would travel on as no language at all; the configured
    // choice stays then, as other installers' silent modes ignore an unknown language.
    const bool knownLanguage = IsSupportedLanguage(options.language);
    if (!options.language.empty() && !knownLanguage) {
        LogWarn("console: unknown language [%s].", WideToAnsi(options.language).c_str());
        terminal.Line(CatalogueLine(catalogue, u"console_language_unknown", {options.language}));
    }
    manager.UpdateState([&](InstallerState& state) {
        if (!options.installDir.empty()) {
            // With its final '/', as the install click's flow takes a folder: a resumed run goes
            // straight to its downloads without that click, and the product folder is appended to it.
            state.run.installPath = options.installDir;
            if (state.run.installPath.back() != u'/') {
                state.run.installPath += u'/';
            }
        }
        if (knownLanguage) {
            state.run.selectLang = options.language;
        }
    });

    ConsoleOptions taken = options;
    if (!knownLanguage) {
        taken.language.clear();
    }
    ConsoleFrontEnd front(loop, manager, catalogue, services.session, taken, terminal);
    // The run's window handle: package installers post their progress to it, later starts ask it forward.
    if (!loop.OpenChannel("KIV",
                          [&front](const WindowMessage& message) { front.OnWindowMessage(message); })) {
        LogError("console: the run's message channel could not be made.");
        terminal.Line(CatalogueLine(catalogue, u"console_no_window"));
        return kConsoleNoWindow;
    }
    manager.SetMainWindow(loop.Handle());
    if (announced) {
        announced(loop.Handle());
    }
    front.Start();
    loop.Run();
    front.Stop();
    if (services.closed) {
        services.closed();
    }
    return front.ExitCode();
}
