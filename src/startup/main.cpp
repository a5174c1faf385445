// The installer's executable.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/printable_text.h"
#include "foundation/text_convert.h"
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
    // The program's path is no option, whatever it begins with.
    if (!forkMode && !ReadFrontEndOptions(ParseArguments(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0)),
                                          options, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(FrontEndHelp(argc > 0 ? argv[0] : "kiv").c_str(), stdout);
        return 0;
    }

    UniqueFd logCopy;
    if (!options.logFile.empty()) {
        logCopy = OpenLogCopy(WideToUtf8(options.logFile), problem);
        if (!logCopy.valid()) {
            std::fprintf(stderr, "--log: %s\n", problem.c_str());
            return 2;
        }
    }

    // Without its private temporary folder the installer would run with no log and write its files
    // wherever it was started: the log has said why (on the standard output), and the start ends here.
    if (!InitLog(LogFileName(forkMode)) && TempFolder().empty()) {
        return kStartupFailed;
    }
    if (logCopy.valid()) {
        CopyProcessLogTo(std::move(logCopy));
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
    // A failed run says last where its log is, so that whoever reads the failure can find out why.
    if (code != 0 && code != kAnotherInstanceRuns && !forkMode) {
        const std::string log = options.logFile.empty() ? ProcessLogFolder() : WideToUtf8(options.logFile);
        if (!log.empty()) {
            std::fprintf(stderr, "The run's log: %s\n", PrintableText(log).c_str());
        }
    }
    return code;
}
