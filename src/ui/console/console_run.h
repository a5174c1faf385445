// The installer in a terminal: the main window's logic on the headless backend, its visible page shown as
// text and the user's answers read from the terminal, or, unattended, answered by the front end itself.
#pragma once

#include <functional>
#include <string>

#include "ui/window/kiv_wnd.h"
#include "ui/window/run_outcome.h"

class KivMgr;
class LangCatalog;
class SkinUi;

// What the command line asked of the terminal's front end.
struct ConsoleOptions {
    bool unattended = false;   // answer every question without asking
    bool acceptTerms = false;  // the user accepts the licence and the privacy policy
    bool launch = false;       // start the product after an unattended install
    bool reinstall = false;    // unattended: install over the same or a newer installed version
    // Unattended: install the companion product that the start page offers. Accepting one product's terms
    // is no consent to another's, so without it an unattended run leaves the companion out.
    bool withCompanion = false;
    std::u16string installDir;  // absolute; empty: the proposed folder
    std::u16string language;    // a language name of the product's list; empty: the configured one
};

// The process's exit codes of a run in the terminal (docs/console.md).
enum ConsoleExitCode : int {
    kConsoleInstalled = kRunInstalled,  // the product is installed
    kConsoleNoWindow = 1,               // the window could not be made (the log says why)
    kConsoleRefusedOptions = 2,         // the command line was refused (the entry's)
    kConsoleTermsNotAccepted = 3,       // an unattended run without --accept-terms
    // The window's outcomes (run_outcome.h), which the window front end returns as well.
    kConsoleNotStarted = kRunNotStarted,
    kConsoleCancelled = kRunCancelled,
    kConsoleDownloadFailed = kRunDownloadFailed,
    kConsoleInstallFailed = kRunInstallFailed,
};

// Runs the installer's window on ui (which must run on a HeadlessBackend with the skin archive set)
// with its questions on the terminal of inFd and outFd, until the window closes, and returns the exit
// code. The manager and the catalogue are set up as for the window; the run's options are applied to
// the manager before the window exists. services' quit hook, when given, is called before the loop ends.
// created, when given, gets the window once it exists, before it shows (to publish its handle, say).
int RunConsoleFrontEnd(SkinUi& ui, KivMgr& manager, LangCatalog& catalogue, KivWndServices services,
                       const ConsoleOptions& options, int inFd, int outFd,
                       const std::function<void(KivWnd&)>& created = {});
