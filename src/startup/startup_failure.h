// How the installer tells its user that it cannot start, before its own window exists.
#pragma once

#include <string>

// Where the run's questions and answers go.
enum class FrontEnd {
    kWindow,    // the skinned window on the desktop
    kTerminal,  // the console front end (no display, --console or --unattended)
    kHidden,    // the fork instance: no window, no question, the log only
};

// Shows text as the failure's message box ("Error", error icon, no owner) on the desktop, and always
// writes it to standard error, with advice (what to do, for a terminal) on a line of its own, so that a
// user who started the installer from a terminal reads it there too. The hidden instance reports nothing.
void ReportStartupFailure(FrontEnd frontEnd, const std::string& text, const std::string& advice = {});
