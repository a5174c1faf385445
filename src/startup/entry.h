// The process entry's steps: from the command line to the end of the message loop.
//
// main reads the command line, sets up the log and the crash handler, and calls RunInstaller, which
// checks the rights, loads the configurations and the catalogue, takes the single instance, creates the
// main window on the chosen front end and runs the loop until the window ends it. Every early exit is
// -1 with one log line, and in normal mode a message to the user.
#pragma once

#include <string>
#include <vector>

#include "startup/command_line.h"
#include "startup/front_end_options.h"
#include "startup/startup_failure.h"

class KivMgr;

// The exit code of every early exit (255 to the shell).
inline constexpr int kStartupFailed = -1;
// A normal start that found the same product's installer running and asked its window forward.
inline constexpr int kAnotherInstanceRuns = 8;

// Fork mode is on exactly when OnlyForkInstallDependent is "1".
bool IsForkMode(const CommandLineArgs& args);
// "vlForkKIV.log" for the fork instance, else "vlKIV.log".
const char* LogFileName(bool forkMode);

// The fork instance runs hidden; --console, --unattended or a session without a display (neither
// DISPLAY nor WAYLAND_DISPLAY) run in the terminal; otherwise the window.
FrontEnd ChooseFrontEnd(bool forkMode, const FrontEndOptions& options);

// The steps after the log and the crash handler. arguments are the process's own without the program
// (for a start again through pkexec). Returns the process's exit code: how the window's run ended
// (RunOutcome, the same codes as the console front end's; 0 for the fork instance), kAnotherInstanceRuns,
// kStartupFailed on an early exit, or the code of the elevated run that did the work.
int RunInstaller(KivMgr& manager, const CommandLineArgs& args, const FrontEndOptions& options,
                 const std::vector<std::string>& arguments);
