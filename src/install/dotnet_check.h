// Whether the machine's .NET Framework is enough for the product, so that no framework package is needed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The checker program and its configuration among the embedded resources.
inline constexpr int kDotNetCheckerExeId = 105;
inline constexpr int kDotNetCheckerConfigId = 109;

struct DotNetCheckServices {
    // Whether a registered framework reaches the minimum version.
    std::function<bool(std::u16string_view minimumVersion)> registryAnswer = IsDotNetVersionInstalledDefault;
    // The embedded resource (type, id); a null data pointer when missing.
    std::function<std::string_view(std::u16string_view type, int id)> findResource = FindResourceDefault;
    // Runs the command line hidden and waits (bounded): true when it ended with exit code 0.
    std::function<bool(std::u16string_view commandLine)> runHidden = RunHiddenDefault;

    static bool IsDotNetVersionInstalledDefault(std::u16string_view minimumVersion);
    static std::string_view FindResourceDefault(std::u16string_view type, int id);
    static bool RunHiddenDefault(std::u16string_view commandLine);
};

// True when the installed framework is enough: no minimum, or the registry names a version that reaches
// it. For the minimum "2.0" the embedded checker decides instead: it is written into workFolder as
// "NFWCHK.exe" with "NFWCHK.exe.config", run, and deleted; a checker that cannot be written or run counts
// as "not enough". Without the checker resource the registry's answer stands.
bool InstalledDotNetIsEnough(std::u16string_view minimumVersion, std::u16string_view workFolder,
                             const DotNetCheckServices& services = {});
