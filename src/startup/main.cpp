// The installer's executable.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "install/kiv_mgr.h"
#include "platform/folders.h"
#include "platform/process_log.h"
#include "startup/crash_handler.h"
#include "startup/elevation.h"
#include "startup/entry.h"

int main(int argc, char** argv) {
    // Before any thread starts: each gets its own signal stack, so that a stack overflow of any thread is
    // handled once the handler is installed.
    GiveThreadsAlternateSignalStacks();
    ForgetCallerFolders();
    const CommandLineArgs args = ParseArguments(argc, argv);
    const bool forkMode = IsForkMode(args);
    FrontEndOptions options;
    std::string problem;
    // The fork instance's command line is written by the normal instance; it has no front-end options.
    if (!forkMode && !ReadFrontEndOptions(args, options, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(FrontEndHelp(argc > 0 ? argv[0] : "kiv").c_str(), stdout);
        return 0;
    }

    // Without its private temporary folder the installer would run with no log and write its files
    // wherever it was started: the log has said why (on the standard output), and the start ends here.
    if (!InitLog(LogFileName(forkMode)) && TempFolder().empty()) {
        return kStartupFailed;
    }
    LogInfo("start, fork=[%d].", forkMode ? 1 : 0);
    int code = kStartupFailed;
    {
        KivMgr manager;
        // Declared after the manager: the handler stops using it before it ends.
        const CrashHandlerInstallation crashHandler = InstallCrashHandler(manager);
        code = RunInstaller(manager, args, options,
                            std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    }
    ShutdownLog();
    return code;
}
