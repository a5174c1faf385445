// The installer needs root. A desktop user who starts it without root gets the system's own password
// prompt: the installer starts itself again through pkexec, waits for that run and ends with its exit
// code. In a terminal it tells the user to run it with sudo instead.
#pragma once

#include <string>
#include <vector>

struct ElevationOutcome {
    enum class Kind {
        kNotNeeded,    // the process runs as root: go on
        kRanElevated,  // the elevated run ended with exitCode: end with it
        kNoSession,    // no graphical session: only sudo can help (message for a terminal)
        kNoPkexec,     // pkexec is not installed
        kRefused,      // the prompt was dismissed or the user is not allowed
    };
    Kind kind = Kind::kNotNeeded;
    int exitCode = 0;
};

// The variables that the elevated run needs to reach the user's display and to speak the user's
// language, as "NAME=value" from the current environment (pkexec clears it): DISPLAY, XAUTHORITY (the
// user's ~/.Xauthority when unset), the locale variables, the session bus, and GDK_BACKEND=x11 on a
// Wayland session, where root may not use the user's compositor. Never the folders root works in
// (KIV_SYSTEM_ROOT, TMPDIR): those are root's own choice, not the caller's.
std::vector<std::string> ElevatedEnvironment();

// A run as root that pkexec started (PKEXEC_UID is set) forgets KIV_SYSTEM_ROOT and TMPDIR, whoever put
// them on its command line: root's folders are never where the caller pointed. A run as root through
// sudo keeps what sudo's policy kept. Called first thing, before anything uses a folder.
void ForgetCallerFolders();

// pkexec env NAME=value ... executable arguments...
std::vector<std::string> ElevationCommand(const std::string& pkexec, const std::string& executable,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment);

// Does what a start without root needs; arguments are the process's own, without the program.
ElevationOutcome ElevateIfNeeded(const std::vector<std::string>& arguments);

// The administrator failure's text for a terminal: how to run the installer with sudo.
std::string SudoAdvice(const std::string& executable);
