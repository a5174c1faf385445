/*
 * Decides whether the installed .NET Framework is enough, with every outside effect (registry
 * query, resource lookup, hidden run) going through DotNetCheckServices so each can be replaced.
 * The Default statics forward to the platform queries. InstalledDotNetIsEnough asks the registry
 * first. Only for the minimum "2.0" does it write the embedded checker and its configuration as
 * fresh files, run the checker hidden, and delete both files.
 */
#include "install/dotnet_check.h"

#include <unistd.h>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "install/fresh_file.h"
#include "platform/resources.h"
#include "platform/system_queries.h"

bool DotNetCheckServices::IsDotNetVersionInstalledDefault(std::u16string_view minimumVersion) {
    return IsDotNetVersionInstalled(minimumVersion);
}

std::string_view DotNetCheckServices::FindResourceDefault(std::u16string_view type, int id) {
    return FindEmbeddedResource(type, id);
}

bool DotNetCheckServices::RunHiddenDefault(std::u16string_view commandLine) {
    return RunHiddenAndWait(commandLine);
}

bool InstalledDotNetIsEnough(std::u16string_view minimumVersion, std::u16string_view workFolder,
                             const DotNetCheckServices& services) {
    if (minimumVersion.empty()) {
        return true;
    }
    const bool registryAnswer = services.registryAnswer(minimumVersion);
    // Any minimum other than "2.0" takes the registry's answer and never touches the checker.
    if (minimumVersion != u"2.0") {
        return registryAnswer;
    }
    const std::string_view checker = services.findResource(u"EXE", kDotNetCheckerExeId);
    if (checker.data() == nullptr) {
        return registryAnswer;
    }
    const std::string_view config = services.findResource(u"XML", kDotNetCheckerConfigId);
    const std::string folder = WideToUtf8(workFolder);
    const std::string exePath = folder + "NFWCHK.exe";
    const std::string configPath = exePath + ".config";
    // enough stays false when either file cannot be written, so from here on the registry's answer
    // is discarded.
    bool enough = false;
    // The && means the configuration is not written when writing the executable fails.
    if (WriteFreshFile(exePath, checker, 0700) && WriteFreshFile(configPath, config, 0600)) {
        enough = services.runHidden(u"\"" + Utf8ToWide(exePath) + u"\"");
    } else {
        LogWarn("dotnet checker not written, dir=[%s].", folder.c_str());
    }
    ::unlink(exePath.c_str());
    ::unlink(configPath.c_str());
    // Both names were unlinked just above on every path past the resource check, whether or not
    // the checker ran.
    return enough;
}
