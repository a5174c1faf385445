#include "ui/console/console_run.h"

#include <cstdlib>

#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "skin/skin_ui.h"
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

int RunConsoleFrontEnd(SkinUi& ui, KivMgr& manager, LangCatalog& catalogue, KivWndServices services,
                       const ConsoleOptions& options, int inFd, int outFd,
                       const std::function<void(KivWnd&)>& created) {
    // Standard error is the terminal's too: what the libraries have to say goes to the log.
    SendGLibMessagesToLog();
    ConsoleTerminal terminal(ui.Context(), inFd, outFd);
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
            // With its final '/', as the window's install click takes a folder: a resumed run goes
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

    StatStore& statistics = services.statistics != nullptr ? *services.statistics : Statistics();
    ConsoleOptions taken = options;
    if (!knownLanguage) {
        taken.language.clear();
    }
    ConsoleFrontEnd front(ui, manager, catalogue, statistics, taken, terminal);
    services.quit = [&front, &ui, quit = services.quit] {
        front.WindowClosed();
        if (quit) {
            quit();
        }
        ui.Quit();
    };
    KivWnd window(catalogue, manager, services);
    if (!window.Create(ui)) {
        LogError("console: the window could not be created.");
        terminal.Line(CatalogueLine(catalogue, u"console_no_window"));
        return kConsoleNoWindow;
    }
    if (created) {
        created(window);
    }
    window.CenterWindow();
    window.ShowWindow();
    front.Attach(window);
    ui.Run();
    front.Detach();
    return front.ExitCode();
}
