// The demo products that kiv-demo-package installs, and how it installs and registers one.
#pragma once

#include <cstdint>
#include <string>

struct DemoProduct {
    std::uint32_t id = 0;
    std::string name;  // also the registry key under Software\Velmora
    std::string exe;   // the file name of the product's program in its folder
};

// The product of the demo configuration with that id; any other id gives "Velmora Demo <id>" with the
// program "velmora-demo".
DemoProduct DemoProductFor(std::uint32_t id);

// folder + exe, with one '/' between them.
std::string InstalledExePath(const DemoProduct& product, const std::string& folder);

// Makes the folder (with its parents) and writes the product's program (a small script that prints the
// product's name and version) and "version.txt" into it. False, with the reason in error, on failure.
bool InstallDemoProduct(const DemoProduct& product, const std::string& folder, const std::string& version,
                        std::string& error);

// Records the product under HKLM "Software\Velmora\<name>" in both views: PID, InstallInfo (the time of
// installation), Version, InstallName (the program's path) and InstallPath (the folder).
bool RegisterDemoProduct(const DemoProduct& product, const std::string& folder, const std::string& version);
