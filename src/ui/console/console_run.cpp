#include "ui/console/console_run.h"

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "skin/skin_ui.h"
#include "telemetry/statistics_store.h"
#include "ui/console/console_front_end.h"
#include "ui/console/console_terminal.h"

int RunConsoleFrontEnd(SkinUi& ui, KivMgr& manager, LangCatalog& catalogue, KivWndServices services,
                       const ConsoleOptions& options, int inFd, int outFd) {
    ConsoleTerminal terminal(ui.Context(), inFd, outFd);
    if (options.unattended && !options.acceptTerms) {
        LogError("console: unattended run without accepted terms.");
        terminal.Line(
            "--unattended installs without asking, so it needs --accept-terms: with it you accept the "
            "product's licence and privacy policy.");
        return kConsoleTermsNotAccepted;
    }
    LogInfo("console: front end, unattended=[%d], launch=[%d].", options.unattended ? 1 : 0,
            options.launch ? 1 : 0);
    // A terminal has no browser to show a page in (one started from here could even take the terminal
    // over); the pages' addresses are shown instead.
    manager.SetWebPagesAllowed(false);
    manager.UpdateState([&](InstallerState& state) {
        if (!options.installDir.empty()) {
            state.run.installPath = options.installDir;
        }
        if (!options.language.empty()) {
            state.run.selectLang = options.language;
        }
    });

    StatStore& statistics = services.statistics != nullptr ? *services.statistics : Statistics();
    ConsoleFrontEnd front(ui, manager, catalogue, statistics, options, terminal);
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
        terminal.Line("The installer could not start its window (see the log).");
        return kConsoleNoWindow;
    }
    window.CenterWindow();
    window.ShowWindow();
    front.Attach(window);
    ui.Run();
    front.Detach();
    return front.ExitCode();
}
