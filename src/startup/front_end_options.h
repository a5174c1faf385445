// How the user wants the installer to run, beside the keys of the product's own command line: the console
// front end, an unattended run and its answers. They come through the same key=value arguments, so
// "--install-dir=/opt/x" is the key "--install-dir" with its value and "--console" a key without one.
#pragma once

#include <string>

#include "startup/command_line.h"

struct FrontEndOptions {
    bool help = false;           // --help: print the options and end
    bool console = false;        // --console: the terminal front end even where a display is
    bool unattended = false;     // --unattended: no questions; needs --accept-terms
    bool acceptTerms = false;    // --accept-terms: the user accepts the licence and the privacy policy
    bool launch = false;         // --launch: start the product after an unattended install
    bool reinstall = false;      // --reinstall: an unattended run installs over the same or a newer version
    bool withCompanion = false;  // --with-companion: an unattended run installs the offered companion too
    std::u16string installDir;   // --install-dir=PATH (absolute); empty: the product's default
    std::u16string language;     // --lang=NAME; empty: the configured language
    std::u16string logFile;      // --log=FILE (absolute): a copy of the run's log; empty: none
};

// Reads the options from the arguments without the program's path. False, with problem saying what to
// change, for an argument that begins with '-' or '/' and is no option of this program (a mistyped one
// must not start an interactive install), an option that wants a value and has none, a
// relative installation folder, or an unattended run without --accept-terms.
bool ReadFrontEndOptions(const CommandLineArgs& args, FrontEndOptions& options, std::string& problem);

// The text of --help.
std::string FrontEndHelp(const std::string& program);
