// The command line that the installer gives a package installer, as the demo package reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DemoArguments {
    bool verySilent = false;
    bool noPage = false;
    bool noRun = false;
    std::string language;
    std::string logPath;
    std::string installPath;   // after "/installpath:"
    std::string dir;           // "/DIR="
    std::uint32_t window = 0;  // "/KIVWIN=", 0 without a valid handle
    std::optional<std::uint32_t> productId;
    std::optional<std::string> productInstallArg;
    std::string hostInfoPath;
    std::vector<std::string> ignored;  // anything else, kept for the log

    // Where to install: /DIR, else /installpath:.
    const std::string& Folder() const { return dir.empty() ? installPath : dir; }
};

// Reads the arguments after the program name. Switch names compare without regard to case;
// "/installpath:" takes the next argument as its value (or the text right after the colon).
DemoArguments ParseDemoArguments(const std::vector<std::string>& arguments);
