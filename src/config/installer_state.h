// The configuration records of one installer process: the embedded product configuration, the folders
// derived from it and the run configuration of an earlier run. The install manager owns the one instance
// and hands it on by reference.
#pragma once

#include <string>

#include "config/product_config.h"
#include "config/run_config.h"
#include "config/server_config.h"

struct InstallerState {
    ProductConfig product;
    // What the configuration server said about the product; empty until LoadServerXml has run.
    ServerRuntimeConfig server;
    // Holds the run configuration file and the downloaded packages; ends with '/'.
    std::u16string configFolder;
    // configFolder + "KIV_DOWNTASK_" + product id + ".xml"; empty while there is no config folder.
    std::u16string runConfigPath;
    // The installation folder proposed to the user.
    std::u16string defaultInstallFolder;
    RunConfig run;
    // The previous run began a download that has not been installed yet.
    bool resumeDownload = false;
};

// A fresh state whose proposed installation folder is the system's program files folder (the native one).
InstallerState MakeInstallerState();

// The run configuration of the state's product.
void ReadRunConfig(InstallerState& state);
void WriteRunConfig(const InstallerState& state, bool forkMode);
