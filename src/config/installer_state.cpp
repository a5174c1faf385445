/*
 * Builds the installer state with its proposed installation folder and reads or writes the run
 * configuration stored at the state's runConfigPath.
 */
#include "config/installer_state.h"

#include "platform/system_queries.h"

InstallerState MakeInstallerState() {
    InstallerState state;
    std::u16string folder32;
    std::u16string nativeFolder;
    ProgramFilesFolders(folder32, nativeFolder);
    // Under WOW64 the native folder is proposed; otherwise the 32-bit one.
    state.defaultInstallFolder = IsWow64() ? nativeFolder : folder32;
    return state;
}

void ReadRunConfig(InstallerState& state) {
    // With no path nothing is read and resumeDownload keeps its value.
    if (!state.runConfigPath.empty()) {
        state.resumeDownload = ReadRunConfig(state.runConfigPath, state.run);
    }
}

void WriteRunConfig(const InstallerState& state, bool forkMode) {
    WriteRunConfig(state.runConfigPath, state.run, forkMode);
}
