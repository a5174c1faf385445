// The installer in a terminal: the run's install session on a loop of its own, its pages shown as text and
// its questions answered from the terminal, or, unattended, by the front end itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "session/install_session.h"
#include "session/run_outcome.h"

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
    kConsoleNoWindow = 1,               // the run's message channel could not be made (the log says why)
    kConsoleRefusedOptions = 2,         // the command line was refused (the entry's)
    kConsoleTermsNotAccepted = 3,       // an unattended run without --accept-terms
    // The window's outcomes (run_outcome.h), which the window front end returns as well.
    kConsoleNotStarted = kRunNotStarted,
    kConsoleCancelled = kRunCancelled,
    kConsoleDownloadFailed = kRunDownloadFailed,
    kConsoleInstallFailed = kRunInstallFailed,
};

// What the terminal's run works with besides the manager and the catalogue.
struct ConsoleServices {
    SessionServices session;  // the session's; empty members: the process's and the machine's
    // Called once the run has closed (its report sent) and its workers are joined.
    std::function<void()> closed;
};

// Runs the installer's session with its pages and questions on the terminal of inFd and outFd, until the
// run closes, and returns the exit code. The run's options are applied to the manager first. announced,
// when given, gets the run's window handle (its message channel) once it exists, before the run starts
// (to publish it for later starts, say).
int RunConsoleFrontEnd(KivMgr& manager, LangCatalog& catalogue, ConsoleServices services,
                       const ConsoleOptions& options, int inFd, int outFd,
                       const std::function<void(std::uint32_t handle)>& announced = {});
